// The command line of the installer, and the licence-agreement options that
// silent runs read from it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "product.hpp"

namespace installer {

// A group of options for the inputs of product settings; none exist, so it
// holds nothing.
struct UserInputArgs {};

// The parsed command line.
struct InstallerArgs {
  bool silent = false;
  bool uninstall = false;
  Path log_file;  // --log-file, or the default log file
  LogLevel log_level = LogLevel::Info;
  Language language = Language::EN;
  std::optional<Path> dir;
  std::vector<Product> products;
  bool extract = false;
  std::optional<std::string> installed_product;
  std::optional<std::string> display_name;
  UserInputArgs user_inputs;
  std::optional<std::string> accept_eula;
  std::optional<std::string> print_eula;
  // True when --log-file was given; the default name may be replaced by a
  // fresh one when the log file is created.
  bool log_file_given = false;
};

// Parsing ended the run: the exit code, and what goes to standard output and
// standard error.
struct CliExit {
  int code = 0;
  std::string out;
  std::string err;
};

using CliOutcome = std::variant<InstallerArgs, CliExit>;

// Exit code of a refused command line.
inline constexpr int kCliUsageExitCode = 2;

// The version that --version prints: major.minor.patch of this release.
std::string installer_version();

// Parses the arguments after the program name. Refusals (exit code 2) carry an
// error line and the usage line for standard error; --version (exit code 0)
// carries the version line for standard output.
CliOutcome parse_command_line(std::span<const std::string> args);

// parse_command_line over the process's arguments (argv[0] names the program).
// On a refusal or a version request the texts are written to the process's
// outputs and the exit code is returned in place of the record.
std::variant<InstallerArgs, int> parse_installer_args(int argc, const char* const* argv);

// Licence agreement: keys are compared after full Unicode lower-casing.
bool eula_key_matches(std::string_view value, std::string_view key);

// --print-eula: logs the chosen agreement text (info) or the list of valid keys
// (warn); true whenever the option was given.
bool print_eula_if_requested(const InstallerArgs& args);

// --accept-eula: true when it names an agreement; otherwise logs how to accept.
bool eula_accepted(const InstallerArgs& args);

}  // namespace installer
