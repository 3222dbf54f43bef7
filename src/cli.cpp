/*
 * Parses the installer's command line into InstallerArgs, or into an exit to report, and answers
 * the licence-agreement options. parse_command_line first runs a pre-pass that refuses missing or
 * misplaced values. It then builds the CLI11 command with its checks and exclusions, parses, and
 * refuses any option given twice before converting the raw strings into the record.
 * parse_installer_args writes a refusal or the version text to the streams and returns the exit
 * code. The EULA helpers match keys case-insensitively with full Unicode lowering and pick a text
 * by language.
 */
#include "cli.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>

#include "base/text.hpp"
#include "config.hpp"
#include "defaults.hpp"
#include "messages.hpp"
#include "release_identity.hpp"

namespace installer {

namespace {

constexpr std::string_view kCliTarget = "installer::cli";
constexpr std::string_view kUsage = "Usage: installer [OPTIONS]";

// The --language default: the user's interface language, looked up once per process.
Language default_language() {
  // call_once makes concurrent first calls wait for a single lookup; every later call reads the
  // stored value.
  static std::once_flag once;
  static Language language = Language::EN;
  std::call_once(once, [] { language = system_ui_language(); });
  return language;
}

// A refusal: the error line, a blank line and the usage line.
CliExit refusal(std::string_view message) {
  // The text goes to standard error while standard output stays empty. utf8_lossy keeps invalid
  // bytes from a user's argument out of the message.
  return CliExit{kCliUsageExitCode, {},
                 fmt::format("error: {}\n\n{}\n", utf8_lossy(message), kUsage)};
}

// One option that takes a value, as the command declares it.
struct ValueOption {
  std::string_view name;
  std::string_view value_name;
};

// Every option that takes a value, as the pre-pass checks them; --products is listed here although
// it is declared separately.
constexpr ValueOption kValueOptions[] = {
    {"--log-file", "LOG_FILE"},
    {"--log-level", "LOG_LEVEL"},
    {"--language", "LANGUAGE"},
    {"--dir", "DIR"},
    {"--products", "PRODUCTS"},
    {"--installed-product", "INSTALLED_PRODUCT"},
    {"--display-name", "DISPLAY_NAME"},
    {"--accept-eula", "ACCEPT_EULA"},
    {"--print-eula", "PRINT_EULA"},
};

// Path options: an empty path names nothing.
bool is_path_option(std::string_view name) { return name == "--log-file" || name == "--dir"; }

// A separate value token that looks like an option ("-x", "--silent") is not
// taken as a value: the option then has none. A lone "-" is a value, and so is
// anything after "=" ("--dir=-x"). An empty path is no value either.
std::optional<CliExit> refuse_missing_values(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Tokens after "--" are not options, so the pre-pass stops there.
    if (args[i] == "--") break;
    // Flags take no value, not even after "=".
    for (std::string_view flag : {"--silent", "--uninstall", "--extract", "--version"}) {
      const std::string_view arg = args[i];
      // "--silent=x" is refused here; a token such as "--silentx" is left to the parser.
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=') {
        return refusal(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                   arg.substr(flag.size() + 1), flag));
      }
    }
    for (const auto& option : kValueOptions) {
      bool missing = false;
      if (args[i] == option.name) {
        // Example: "--dir --silent" and a final "--dir" lack a value, but "--log-level -" does
        // not, because a lone "-" has size one. An empty separate value counts as missing only for
        // the path options.
        missing = i + 1 >= args.size() ||
                  (args[i + 1].size() > 1 && args[i + 1].front() == '-') ||
                  (args[i + 1].empty() && is_path_option(option.name));
      } else if (is_path_option(option.name)) {
        // "--dir=" is missing a value; "--language=" is left to the parser and its check.
        missing = args[i] == fmt::format("{}=", option.name);
      }
      if (missing) {
        return refusal(fmt::format("a value is required for '{} <{}>' but none was supplied",
                                   option.name, option.value_name));
      }
    }
  }
  return std::nullopt;
}

// A check of one value: the error text, or empty when the value is accepted.
using ValueCheck = std::function<std::string(const std::string&)>;

// Text values must be valid UTF-8 (shown lossily when they are not).
std::string check_text(const std::string& value) {
  if (check_utf8(value)) return fmt::format("invalid UTF-8 in value '{}'", utf8_lossy(value));
  return {};
}

// An enumerated value: valid UTF-8 and exactly one of the possible values.
ValueCheck check_one_of(std::vector<std::string> possible) {
  return [possible = std::move(possible)](const std::string& value) -> std::string {
    // A value is accepted only if it is both valid UTF-8 and exactly one of the listed strings;
    // the comparison is case-sensitive.
    if (!check_utf8(value) &&
        std::find(possible.begin(), possible.end(), value) != possible.end()) {
      return {};
    }
    return fmt::format("invalid value '{}' [possible values: {}]", utf8_lossy(value),
                       fmt::join(possible, ", "));
  };
}

CLI::Validator validator(ValueCheck check) {
  // CLI11 treats the returned string as the error and an empty string as acceptance.
  return CLI::Validator([check = std::move(check)](std::string& value) { return check(value); },
                        "", "");
}

// Values as the parser collects them, before they become the record.
struct RawArgs {
  bool silent = false;
  bool uninstall = false;
  std::string log_file;
  std::string log_level;
  std::string language;
  std::string dir;
  std::vector<std::string> products;
  bool extract = false;
  std::string installed_product;
  std::string display_name;
  std::string accept_eula;
  std::string print_eula;
};

struct Command {
  CLI::App app{"", "installer"};
  RawArgs raw;
  // Only options made through the flag and value helpers are listed, so repeated --products
  // occurrences are never refused here.
  std::vector<CLI::Option*> single;  // flags and options that may appear once
  CLI::Option* log_file = nullptr;
  CLI::Option* log_level = nullptr;
  CLI::Option* language = nullptr;
  CLI::Option* dir = nullptr;
  CLI::Option* products = nullptr;
  CLI::Option* installed_product = nullptr;
  CLI::Option* display_name = nullptr;
  CLI::Option* accept_eula = nullptr;
  CLI::Option* print_eula = nullptr;
};

// Declares the options of the installer on the command.
void installer_command(Command& c) {
  auto& app = c.app;
  // With no names given, these calls leave the command without any help option.
  app.set_help_flag();
  app.set_help_all_flag();
  // A --version request makes the parser throw CallForVersion, which parse_command_line answers.
  app.set_version_flag("-V,--version", installer_version());
  app.allow_extras(false);
  app.option_defaults()->always_capture_default(false);

  auto flag = [&](const std::string& names, bool& target, const std::string& help) {
    // A flag takes no value: "--silent=false" is refused, not read.
    auto* option = app.add_flag(names, target, help)->disable_flag_override();
    c.single.push_back(option);
    return option;
  };
  auto value = [&](const std::string& name, std::string& target, std::string_view value_name,
                   const std::string& help, ValueCheck check) {
    auto* option = app.add_option(name, target, help)->type_name(std::string(value_name));
    if (check) option->check(validator(std::move(check)));
    c.single.push_back(option);
    return option;
  };

  auto* silent = flag("-s,--silent", c.raw.silent, "Run without user interaction");
  (void)silent;
  auto* uninstall = flag("-u,--uninstall", c.raw.uninstall, "Perform uninstallation");
  c.log_file = value("--log-file", c.raw.log_file, "LOG_FILE", "Path to log file", nullptr);
  c.log_level = value("--log-level", c.raw.log_level, "LOG_LEVEL", "Log level",
                      check_one_of(log_level_names()));
  c.language = value("--language", c.raw.language, "LANGUAGE", "Installation language",
                     check_one_of(language_codes()));
  c.dir = value("--dir", c.raw.dir, "DIR", "Installation directory", nullptr);
  // Each occurrence takes one or more values, all occurrences are kept, and every value must be a
  // product id.
  c.products = app.add_option("--products", c.raw.products,
                              "Installation products - please select from: 'qd.orbikaplus', "
                              "'qd.orbika', 'qd.calipra', 'qd.pellora'")
                   ->type_name("PRODUCTS")
                   ->expected(1, CLI::detail::expected_max_vector_size)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                   ->check(validator(check_one_of(product_ids())));
  auto* extract = flag("--extract", c.raw.extract, "Installation directory");
  c.installed_product =
      value("--installed-product", c.raw.installed_product, "INSTALLED_PRODUCT",
            "Optional parameter for Deep Learning Plugin Installer, used especially for "
            "cleaning and uninstall",
            check_text);
  c.display_name = value("--display-name", c.raw.display_name, "DISPLAY_NAME",
                         "Optional parameter for Deep Learning Plugin Installer, used "
                         "especially for cleaning and uninstall and all build",
                         check_text);
  c.accept_eula = value("--accept-eula", c.raw.accept_eula, "ACCEPT_EULA",
                        "force and accept eula for silent installation", check_text);
  c.print_eula = value("--print-eula", c.raw.print_eula, "PRINT_EULA",
                       "print eula text in silent installation only", check_text);

  // A combination that breaks one of these rules makes the parser throw a ParseError, which
  // becomes a refusal.
  for (auto* option : {c.language, c.dir, c.products, extract, c.accept_eula}) {
    option->excludes(uninstall);
  }
  extract->needs(c.dir);
  c.installed_product->needs(uninstall);
  c.display_name->needs(uninstall);
  // --print-eula and --accept-eula cannot be given together.
  c.print_eula->excludes(c.accept_eula);
}

// The parser's report of an option given more than once.
std::optional<CliExit> refuse_repeated(const Command& c) {
  for (const auto* option : c.single) {
    // A count above one means the option appeared more than once on the command line.
    if (option->count() > 1) {
      return refusal(fmt::format("the argument '{}' cannot be used multiple times",
                                 option->get_name(false, false)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
  // This separates an option given with an empty value from one that is absent.
  if (option->count() == 0) return std::nullopt;
  return value;
}

InstallerArgs to_installer_args(const Command& c) {
  const auto& raw = c.raw;
  InstallerArgs args;
  args.silent = raw.silent;
  args.uninstall = raw.uninstall;
  args.log_file_given = c.log_file->count() > 0;
  args.log_file = args.log_file_given ? Path(raw.log_file) : default_log_file();
  // The dereference relies on the validator: only listed names reach this point, so the lookup
  // cannot come back empty. The same holds for the language and the products.
  args.log_level = c.log_level->count() > 0 ? *log_level_from_name(raw.log_level) : LogLevel::Info;
  args.language = c.language->count() > 0 ? *language_from_code(raw.language) : default_language();
  if (c.dir->count() > 0) args.dir = Path(raw.dir);
  // Products keep the order in which they were given.
  for (const auto& id : raw.products) args.products.push_back(*product_from_cli_id(id));
  args.extract = raw.extract;
  args.installed_product = given(c.installed_product, raw.installed_product);
  args.display_name = given(c.display_name, raw.display_name);
  args.accept_eula = given(c.accept_eula, raw.accept_eula);
  args.print_eula = given(c.print_eula, raw.print_eula);
  return args;
}

}  // namespace

std::string installer_version() { return version_text(); }

CliOutcome parse_command_line(std::span<const std::string> args) {
  if (auto refused = refuse_missing_values(args)) return std::move(*refused);
  Command command;
  installer_command(command);
  // The parser takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    command.app.parse(reversed);
  } catch (const CLI::CallForVersion&) {
    // The version goes to standard output with exit code 0.
    return CliExit{0, installer_version() + "\n", {}};
  } catch (const CLI::ParseError& e) {
    // The repeated-option report is clearer than the parser's own on counts.
    if (auto refused = refuse_repeated(command)) return std::move(*refused);
    return refusal(e.what());
  }
  // Repeats are checked again after a successful parse, so they are refused whether or not the
  // parser itself objects.
  if (auto refused = refuse_repeated(command)) return std::move(*refused);
  return to_installer_args(command);
}

std::variant<InstallerArgs, int> parse_installer_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // argv[0], the program's name, is skipped.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto outcome = parse_command_line(args);
  if (auto* parsed = std::get_if<InstallerArgs>(&outcome)) return std::move(*parsed);
  const auto& exit = std::get<CliExit>(outcome);
  // Output is written and flushed before the error text; either one may be empty.
  std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
  std::fflush(stderr);
  return exit.code;
}

// ---------------------------------------------------------------------------
// Licence agreement

namespace {

std::string full_lower(std::string_view text) {
  // Lowering uses ICU's root locale and full case mapping, so the lowered text can differ in
  // length from the input.
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(),
                                                               static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

const EulaEntry* find_eula(std::string_view value) {
  // The first entry whose key matches wins.
  for (const auto& entry : EULA_ENTRIES) {
    if (eula_key_matches(value, entry.key)) return &entry;
  }
  return nullptr;
}

// For each agreement: CR LF, then "'<key>' for <English title>".
std::string eula_choices() {
  std::string out;
  for (const auto& entry : EULA_ENTRIES) {
    // Titles are always shown in English, whatever language was chosen.
    out += fmt::format("\r\n'{}' for {}", entry.key, message_text(entry.title, Language::EN));
  }
  return out;
}

std::string_view choose_eula_text(const std::vector<EulaText>& texts, Language language) {
  // A single text is used whatever its language. Otherwise the text in the chosen language is
  // used, then one with no language, and failing both the result is empty.
  if (texts.size() == 1) return texts.front().text;
  for (const auto& t : texts) {
    if (t.language == language) return t.text;
  }
  for (const auto& t : texts) {
    if (!t.language) return t.text;
  }
  return {};
}

}  // namespace

bool eula_key_matches(std::string_view value, std::string_view key) {
  return full_lower(value) == full_lower(key);
}

bool print_eula_if_requested(const InstallerArgs& args) {
  if (!args.print_eula) return false;
  if (const auto* entry = find_eula(*args.print_eula)) {
    // The agreement is printed through the log at info level.
    LOG_INFO(kCliTarget, "{}", choose_eula_text(entry->texts(), args.language));
    return true;
  }
  // The result is still true for an unknown key, because the option was given and a warning
  // listing the valid keys has been logged.
  LOG_WARN(kCliTarget, "Invalid value. Please use one of the following: {}", eula_choices());
  return true;
}

bool eula_accepted(const InstallerArgs& args) {
  // Acceptance requires a value that matches a known key; a missing or unknown value logs how to
  // accept the agreement.
  if (args.accept_eula && find_eula(*args.accept_eula)) return true;
  LOG_WARN(kCliTarget,
           "Please accept the license agreement using --accept-eula with one of the following "
           "values: {}\r\nOr print the EULA text using --print-eula {{value}}",
           eula_choices());
  return false;
}

}  // namespace installer
