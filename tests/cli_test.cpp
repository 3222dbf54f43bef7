/*
 * Tests parse_command_line and the licence helpers. The parser returns a variant: InstallerArgs
 * when the line is accepted, or a CliExit with an exit code and stdout and stderr text when the
 * program must stop at once. Refusals use code 2 with an error line and the usage line on stderr,
 * while --version uses code 0 and writes to stdout. The EULA tests check key matching, printing of
 * the text and acceptance, through events captured at the cli log target.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

using Args = std::vector<std::string>;

// The machine-root fixture gives each test its own system state, which the defaults read, such as
// the clock used for the default log file name.
class CliTest : public testing::MachineRootTest {
 protected:
  // accepted and refused each record a test failure when the other alternative comes back, then
  // return a default-constructed value so the test can go on.
  InstallerArgs accepted(const Args& args) {
    auto outcome = parse_command_line(args);
    if (auto* exit = std::get_if<CliExit>(&outcome)) {
      ADD_FAILURE() << "refused: " << exit->err;
      return {};
    }
    return std::get<InstallerArgs>(outcome);
  }
  CliExit refused(const Args& args) {
    auto outcome = parse_command_line(args);
    if (auto* exit = std::get_if<CliExit>(&outcome)) return *exit;
    ADD_FAILURE() << "accepted";
    return {};
  }
};

TEST_F(CliTest, NoArgumentsGiveTheDefaults) {
  // The default log file name joins the release name with two-digit day, month, hour, minute and
  // second and the four-digit year of this clock, in the order day, month, year, time. The
  // remaining clock fields do not appear in the name.
  platform::set_system_overrides(platform::SystemOverrides{
      platform::SystemTime{2026, 3, 5, 14, 7, 9, 42, 4}, std::vector<std::string>{}});
  const auto args = accepted({});
  EXPECT_FALSE(args.silent);
  EXPECT_FALSE(args.uninstall);
  EXPECT_FALSE(args.extract);
  EXPECT_EQ(args.log_level, LogLevel::Info);
  EXPECT_FALSE(args.log_file_given);
  EXPECT_EQ(args.log_file.filename(), "Pellora20261-05032026140709.log");
  EXPECT_FALSE(args.dir);
  EXPECT_FALSE(args.installed_product);
  EXPECT_FALSE(args.display_name);
  EXPECT_FALSE(args.accept_eula);
  EXPECT_FALSE(args.print_eula);
  EXPECT_TRUE(args.products.empty());
}

TEST_F(CliTest, AcceptedCommandLinesAreStoredAsGiven) {
  auto a = accepted({"-s", "-u"});
  EXPECT_TRUE(a.silent);
  EXPECT_TRUE(a.uninstall);
  a = accepted({"--silent", "--uninstall", "--log-file", "x/y.json", "--log-level", "trace"});
  EXPECT_TRUE(a.silent && a.uninstall && a.log_file_given);
  EXPECT_EQ(a.log_file, Path("x/y.json"));
  EXPECT_EQ(a.log_level, LogLevel::Trace);
  EXPECT_EQ(accepted({"--language", "pt-br"}).language, Language::PTBR);
  EXPECT_EQ(accepted({"--language", "zh-hant"}).language, Language::ZHT);
  a = accepted({"--extract", "--dir", "X"});
  EXPECT_TRUE(a.extract);
  EXPECT_EQ(a.dir, Path("X"));
  a = accepted({"-u", "--installed-product", "x", "--display-name", "y"});
  EXPECT_EQ(a.installed_product, "x");
  EXPECT_EQ(a.display_name, "y");
  // The --dir=value form takes a value that starts with a dash, which the separate form refuses
  // (see {"--dir", "-x"} among the refusals).
  a = accepted({"--dir=-x", "--accept-eula", "Y"});
  EXPECT_EQ(a.dir, Path("-x"));
  EXPECT_EQ(a.accept_eula, "Y");
  EXPECT_EQ(accepted({"--print-eula", "yes"}).print_eula, "yes");
  // Paths are taken as the system gives them, whatever their bytes.
  EXPECT_EQ(accepted({"--dir", "a\xff"}).dir, Path("a\xff"));
  // A lone dash is an ordinary value for --log-file.
  EXPECT_EQ(accepted({"--log-file", "-"}).log_file, Path("-"));
}

TEST_F(CliTest, ProductsAreCollectedInOrderOverOccurrences) {
  // --products takes several values per occurrence, and repeated occurrences add up in
  // command-line order.
  const auto a = accepted({"--products", "qd.orbika", "qd.calipra", "--products", "qd-all"});
  EXPECT_EQ(a.products,
            (std::vector<Product>{Product::QDOrbika, Product::QDCalipra, Product::QDAll}));
}

TEST_F(CliTest, RefusalsGiveAnErrorAndTheUsageLine) {
  // The refused lines include: uninstall combined with install-only options in either order;
  // --extract without --dir; --installed-product or --display-name without -u; print and accept of
  // the EULA together; values in the wrong case or not UTF-8; empty values; flags repeated in long
  // or short form; a value given to a flag; help; unknown options; and stray arguments.
  const std::vector<Args> cases = {
      {"-u", "--dir", "X"},
      {"--dir", "X", "-u"},
      {"-u", "--language", "de"},
      {"--language", "de", "--uninstall"},
      {"-u", "--products", "qd.pellora"},
      {"--products", "qd.pellora", "-u"},
      {"-u", "--extract", "--dir", "X"},
      {"-u", "--accept-eula", "y"},
      {"--accept-eula", "y", "-u"},
      {"--extract"},
      {"--installed-product", "x"},
      {"--display-name", "x"},
      {"--print-eula", "y", "--accept-eula", "y"},
      {"--language", "DE"},
      {"--log-level", "INFO"},
      {"--products", "QDAll"},
      {"--products"},
      {"--dir", "--silent"},
      {"--dir", "-x"},
      {"--dir", ""},
      {"--dir="},
      {"--log-file="},
      {"--language", "\xff"},
      {"--accept-eula", "\xff"},
      {"--silent", "--silent"},
      {"-s", "--silent"},
      {"--silent=false"},
      {"--extract=true", "--dir", "X"},
      {"--dir", "a", "--dir", "b"},
      {"-h"},
      {"--help"},
      {"--no-such"},
      {"stray"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto exit = refused(args);
    // Each refusal writes nothing to stdout and exits with code 2.
    EXPECT_EQ(exit.code, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
    EXPECT_TRUE(exit.err.ends_with("\n\nUsage: installer [OPTIONS]\n")) << exit.err;
  }
}

TEST_F(CliTest, RefusalsNameWhatIsWrong) {
  struct Case {
    Args args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"--extract"}, "--dir"},
      {{"--dir", "--silent"}, "'--dir <DIR>'"},
      {{"--language", "DE"}, "'DE'"},
      {{"--language", "DE"}, "cs, de, en, es, fr, it, ja, ko, pl, pt-br, ru, tr, zh, zh-hant"},
      {{"--log-level", "INFO"}, "trace, debug, info, warn, error"},
      {{"--products", "QDAll"}, "qd.trainer, qd-all"},
      {{"--language", "\xff"}, "'\xEF\xBF\xBD'"},
      {{"--accept-eula", "a\xff"}, "'a\xEF\xBF\xBD'"},
      {{"--silent", "--silent"}, "--silent"},
      {{"--help"}, "--help"},
      {{"-u", "--dir", "X"}, "--dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The message quotes the bad value, with lossy decoding when it is not UTF-8, and lists the
    // allowed values where there are some.
    EXPECT_NE(refused(c.args).err.find(c.text), std::string::npos) << refused(c.args).err;
  }
}

TEST_F(CliTest, VersionPrintsTheReleaseVersion) {
  // --version wins even after another option, and exits with code 0 and the version on stdout.
  for (const Args& args : {Args{"--version"}, Args{"-V"}, Args{"-s", "-V"}}) {
    const auto exit = refused(args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.out, installer_version() + "\n");
    EXPECT_TRUE(exit.err.empty());
  }
}

// ---------------------------------------------------------------------------
// Licence options

InstallerArgs eula_args(std::optional<std::string> print, std::optional<std::string> accept) {
  // Builds args with only the two licence options set; every other field keeps its default.
  InstallerArgs args;
  args.print_eula = std::move(print);
  args.accept_eula = std::move(accept);
  return args;
}

TEST(EulaTest, KeysCompareAfterFullLowerCasing) {
  // Keys are compared after both sides are lowercased, so only case may differ: a leading space or
  // extra letters do not match.
  EXPECT_TRUE(eula_key_matches("Y", "y"));
  EXPECT_TRUE(eula_key_matches("y", "Y"));
  EXPECT_FALSE(eula_key_matches(" y", "y"));
  EXPECT_FALSE(eula_key_matches("yes", "y"));
  // Full mapping: not ASCII only.
  EXPECT_TRUE(eula_key_matches("\xC3\x84" "B", "\xC3\xA4" "b"));   // "ÄB" / "äb"
  EXPECT_TRUE(eula_key_matches("\xCE\xA3", "\xCF\x83"));            // "Σ" / "σ"
}

TEST(EulaTest, PrintEulaLogsTheTextOnceOrTheValidKeys) {
  const std::string text(EULA_ENTRIES.front().texts().front().text);
  // Both case forms of the key log the EULA text once at Info under installer::cli. The true
  // return tells the caller that printing was requested.
  for (const char* key : {"y", "Y"}) {
    LogCapture capture;
    EXPECT_TRUE(print_eula_if_requested(eula_args(key, std::nullopt)));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, LogLevel::Info);
    EXPECT_EQ(events[0].target, "installer::cli");
    EXPECT_EQ(events[0].message, text);
  }
  LogCapture capture;
  // An unknown key still returns true, but it logs a warning that lists the valid keys with their
  // descriptions instead of the text.
  EXPECT_TRUE(print_eula_if_requested(eula_args("yes", std::nullopt)));
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, LogLevel::Warn);
  EXPECT_EQ(events[0].message,
            "Invalid value. Please use one of the following: \r\n'y' for QD Germany");
  // Without --print-eula the function returns false.
  EXPECT_FALSE(print_eula_if_requested(eula_args(std::nullopt, "y")));
}

TEST(EulaTest, AcceptEulaNeedsAKnownKey) {
  {
    LogCapture capture;
    // A known key is accepted without any log event.
    EXPECT_TRUE(eula_accepted(eula_args(std::nullopt, "Y")));
    EXPECT_TRUE(capture.events().empty());
  }
  // A missing, unknown or padded key gives false and one warning that says how to accept the EULA
  // or print it.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("n"),
        std::optional<std::string>(" y")}) {
    LogCapture capture;
    EXPECT_FALSE(eula_accepted(eula_args(std::nullopt, value)));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, LogLevel::Warn);
    EXPECT_EQ(events[0].message,
              "Please accept the license agreement using --accept-eula with one of the following "
              "values: \r\n'y' for QD Germany\r\nOr print the EULA text using --print-eula {value}");
  }
}

}  // namespace
}  // namespace installer
