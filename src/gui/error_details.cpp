/*
 * Turns each Error alternative into the details a failure view shows by visiting the error's
 * variant, with one lambda per alternative. Most kinds become a catalogue heading over one line of
 * technical text built by the helpers below. Kinds that carry lists pass those lines through
 * whole, a bad exit status becomes a Command and an Action becomes Corrupted. Kinds whose payload
 * is not read fall back to the error's general formatted text.
 */
#include "gui/error_details.hpp"
#include "base/overloaded.hpp"

#include <fmt/format.h>

namespace installer {

namespace {


// Catalogue headings of the failure kinds.
constexpr MessageId kMissingInstallerData = 5;
// Catalogue ids of the headings; kinds with no heading use kNoMessage instead.
constexpr MessageId kRegistryKey = 21;
constexpr MessageId kReadWrite = 24;
constexpr MessageId kRestartManager = 45;
constexpr MessageId kCorrupted = 46;
constexpr MessageId kExplorerSelection = 56;
constexpr MessageId kNotDeleted = 89;
constexpr MessageId kNotProcessed = 93;
constexpr MessageId kNotCreated = 98;
constexpr MessageId kCloseProcesses = 105;
constexpr MessageId kNotModified = 106;

// The lines are moved into the Message unchanged, in order.
ErrorDetails message(MessageId id, std::vector<std::string> lines) {
  return ErrorDetails::Message{std::move(lines), id};
}

// Wraps a single technical line under a heading.
ErrorDetails one_line(MessageId id, std::string line) {
  std::vector<std::string> lines;
  lines.push_back(std::move(line));
  return message(id, std::move(lines));
}

// The path in its display form, a blank and the system error's text.
std::string path_line(const Path& path, const OsError& error) {
  // The path text is lossy: characters that can't be shown in the display form don't stop the line
  // from being built.
  return path_text_lossy(path) + " " + platform::os_error_text(error);
}

// A Windows error in its plain form: "message (0x8007XXXX)", or the code alone.
std::string windows_plain(const WindowsError& e) {
  // An empty message leaves only the hexadecimal code, without parentheses.
  if (e.message.empty()) return hresult_hex(e.code);
  return fmt::format("{} ({})", e.message, hresult_hex(e.code));
}

}  // namespace

ErrorDetails error_detail_lines(const Error& error) {
  using E = Error;
  // std::visit with Overloaded needs a lambda for every alternative, so a new Error kind does not
  // compile until it is mapped here.
  return std::visit(
      Overloaded{
          [](const E::Action& v) -> ErrorDetails {
            // An Action's text becomes the only line under the corrupted heading, kept as its own
            // alternative.
            return ErrorDetails::Corrupted{{v.text}, kCorrupted};
          },
          [](const E::ConfigurationError& v) { return one_line(kNoMessage, v.text); },
          [](const E::UnexpectedReturnCode& v) -> ErrorDetails {
            // The status is written in decimal, so -1 becomes "-1".
            return ErrorDetails::Command{v.command, std::to_string(v.status_code)};
          },
          [](const E::Io& v) { return one_line(kReadWrite, platform::os_error_text(v.error)); },
          [&](const E::InstallerAlreadyRunning&) { return one_line(kNoMessage, fmt_error(error)); },
          [](const E::DirectoryCreate& v) { return one_line(kNotCreated, path_line(v.path, v.source)); },
          [](const E::DirectoryDelete& v) { return one_line(kNotDeleted, path_line(v.path, v.source)); },
          [](const E::FileCreate& v) { return one_line(kNotCreated, path_line(v.path, v.source)); },
          [](const E::FileDecompression& v) {
            return one_line(kNotProcessed, path_line(v.path, v.source));
          },
          [](const E::FileDeletion& v) { return one_line(kNotDeleted, path_line(v.path, v.source)); },
          [](const E::FileCanonicalize& v) {
            return one_line(kNotProcessed, path_line(v.path, v.source));
          },
          [](const E::MsiProduct& v) { return one_line(kNoMessage, v.message); },
          [](const E::MutexError& v) { return one_line(kNoMessage, v.text); },
          [](const E::ParseInt& v) { return one_line(kNoMessage, parse_int_error_text(v.error)); },
          [](const E::PathCreationErrors& v) { return message(kNotCreated, v.errors); },
          [](const E::PathModificationErrors& v) { return message(kNotModified, v.errors); },
          [](const E::PathDeletionErrors& v) { return message(kNotModified, v.errors); },
          [](const E::ProductNotFound&) {
            // A fixed English line, not taken from the catalogue.
            return one_line(kNoMessage, "Could not detect product in the installation directory");
          },
          [](const E::JoinError& v) { return one_line(kNoMessage, v.error.text); },
          [](const E::Resource& v) { return one_line(kNotProcessed, v.text); },
          [](const E::RestartManager& v) { return one_line(kRestartManager, v.message); },
          [](const E::RegistryEncodeError& v) { return one_line(kRegistryKey, v.text); },
          [](const E::RunningProcesses& v) { return message(kCloseProcesses, v.processes); },
          [](const E::JsonError& v) { return one_line(kNoMessage, json_error_text(v.error)); },
          [](const E::InstallerDataError& v) {
            return one_line(kNotProcessed, fmt_file_error(v.error));
          },
          [](const E::MissingInstallerData& v) { return message(kMissingInstallerData, v.files); },
          [](const E::Windows& v) { return one_line(kReadWrite, windows_plain(v.error)); },
          [](const E::WindowsExplorer&) { return message(kExplorerSelection, {}); },
          [&](const E::MissingTermAndCondition&) { return one_line(kNoMessage, fmt_error(error)); },
          [&](const E::PreInstallationScriptError&) {
            return one_line(kNoMessage, fmt_error(error));
          },
      },
      error.value);
}

}  // namespace installer
