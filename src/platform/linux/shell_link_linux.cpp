/*
 * ShellLink keeps a target, arguments and working directory in data_, and save writes them as a
 * text record: the header line, a Version line, then one escaped Key=Value line each, written
 * atomically. load parses such a record back into a ShellLinkData. Each method first asks injected
 * for a code under its own name and, when one is set, returns it without doing the work. File
 * errors become HRESULTs through the errno to Win32 mapping.
 */
#include <cerrno>
#include <string>

#include "base/text.hpp"
#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/shell_link.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform {

namespace {

constexpr std::string_view kHeader = "[ShellLink]";

// An error that carries no errno counts as EIO, so it maps through from_errno to the general
// failure code.
std::int32_t hresult_of(const OsError& e) {
  return win32::hresult_from_win32(win32::from_errno(e.code.value_or(EIO)));
}

constexpr auto injected = faults::take_as<std::int32_t>;

}  // namespace

Expected<ShellLink, std::int32_t> ShellLink::create() {
  if (auto code = injected("shell_link.create")) return fail(*code);
  return ShellLink();
}

std::int32_t ShellLink::set_working_directory(std::string_view directory) {
  if (auto code = injected("shell_link.set_working_directory")) return *code;
  data_.working_directory = directory;
  return win32::kSOk;
}

std::int32_t ShellLink::set_path(std::string_view target) {
  if (auto code = injected("shell_link.set_path")) return *code;
  data_.target = target;
  return win32::kSOk;
}

std::int32_t ShellLink::set_arguments(std::string_view arguments) {
  if (auto code = injected("shell_link.set_arguments")) return *code;
  data_.arguments = arguments;
  return win32::kSOk;
}

std::int32_t ShellLink::save(const Path& link) const {
  if (auto code = injected("shell_link.save")) return *code;
  // Rejects an empty path and one with no file name part before any text is built.
  if (link.empty() || !link.has_filename()) return win32::kEInvalidArg;
  std::string text(kHeader);
  text += "\nVersion=1\n";
  text += "Target=" + escape_record_field(data_.target) + "\n";
  text += "Arguments=" + escape_record_field(data_.arguments) + "\n";
  text += "WorkingDirectory=" + escape_record_field(data_.working_directory) + "\n";
  if (auto r = platform::write_file_atomic(link, text); !r) {
    // A missing parent directory is reported as path-not-found, where hresult_of would give
    // file-not-found for ENOENT.
    if (r.error().code == ENOENT) return win32::hresult_from_win32(win32::kErrorPathNotFound);
    return hresult_of(r.error());
  }
  return win32::kSOk;
}

Expected<ShellLinkData, std::int32_t> ShellLink::load(const Path& link) {
  if (auto code = injected("shell_link.load")) return fail(*code);
  auto text = platform::read_file(link);
  if (!text) return fail(hresult_of(text.error()));
  std::string_view rest = *text;
  bool header = false;
  ShellLinkData data;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line with no newline is still read; rest then becomes empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!header) {
      // The first line must match the header exactly, so a trailing '\r' or a leading blank line
      // fails the load.
      if (line != kHeader) return fail(win32::kStgEInvalidHeader);
      header = true;
      continue;
    }
    const auto eq = line.find('=');
    // Lines without '=' are skipped. Version and unknown keys fall through the chain below, and a
    // repeated key keeps its last value.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    // The split is at the first '=', so "Arguments=a=b" gives the raw value "a=b" before
    // unescaping.
    const std::string value = unescape_record_field(line.substr(eq + 1));
    if (key == "Target") data.target = value;
    else if (key == "Arguments") data.arguments = value;
    else if (key == "WorkingDirectory") data.working_directory = value;
  }
  // Reached for an empty file, where no header line was ever read.
  if (!header) return fail(win32::kStgEInvalidHeader);
  return data;
}

}  // namespace installer::platform
