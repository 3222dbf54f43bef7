// Scripted programs: a small generic program of the project that tests plant
// where the installer expects another program (a system program such as
// msiexec.exe or icacls.exe in the machine root, an additional installer, the
// shell's opener, a process that holds files, ...), and that does what a script
// tells it.
//
// Planting: plant_scripted_program(path, script) copies the program to `path`
// and writes the script beside it as "<path>.script";
// plant_system_program("icacls.exe", script) plants it in the machine root's
// system folder, where platform::system_program finds it. A copy of the program
// that has no script beside it reads the script named by the environment
// variable INSTALLER_SCRIPTED_PROGRAM_SCRIPT (for programs that the installer
// writes itself, such as the redistributable); without any script it ends at
// once with exit code 0.
//
// Script: one command per line; blank lines and lines starting with "#" are
// skipped. TEXT operands take C escapes (\n \r \t \\ \" \0 \xHH; script_text()
// writes them); FILE operands are paths, relative ones taken from the script's
// folder.
//   stdout TEXT              write TEXT to standard output (no line end added)
//   stderr TEXT              write TEXT to standard error
//   stdout-repeat N TEXT     write TEXT N times to standard output
//   stderr-repeat N TEXT     write TEXT N times to standard error
//   stdout-env NAME          write the environment variable's value (nothing when unset)
//   record FILE              append this call to FILE: its working directory and
//                            its arguments (recorded_calls() reads them back)
//   hold FILE                open FILE for reading and keep it open until the end
//   touch FILE               create FILE (to tell a test that the program got here)
//   mutex NAME               create the named mutex (platform::create_mutex), keep
//                            the handle, and write "mutex created\n",
//                            "mutex exists\n" or "mutex failed <error>\n"
//   ignore-sigterm           ignore termination requests from here on
//   sleep MS                 wait MS milliseconds
//   wait-for FILE            wait until FILE exists (at most 10 minutes)
//   run FILE                 run the program FILE with the same arguments (this
//                            program's own path first), wait for it and end with
//                            its exit status (so a process with this command
//                            line lives until FILE has ended)
//   abort                    end abnormally (killed by SIGABRT; a core dump, where
//                            the system writes them, goes to the working directory)
//   exit CODE                end with CODE: a 32-bit number, decimal or 0x
//                            hexadecimal, negative allowed; through the exit-code
//                            side channel of platform/process.hpp
//   when-arg TEXT            the lines up to the next when-arg or always run only
//                            when one of the arguments equals TEXT
//   always                   the lines that follow run for every call again
// A script that ends without exit ends with exit code 0. An unknown command
// writes an error to standard error and ends with exit code 125.
//
// Example: an icacls.exe that records its calls and fails for one path:
//   record calls.txt
//   when-arg C:\\missing.ini
//   stderr C:\\missing.ini: The system cannot find the file specified.\n
//   exit 2
//   always
//   stdout processed file: ok\n
//   exit 0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

#ifdef INSTALLER_SCRIPTED_PROGRAM
#include <filesystem>
#include <fstream>

#include "platform/machine.hpp"
#include "support/files.hpp"
#endif

namespace installer::testing {

inline constexpr std::string_view kScriptVariable = "INSTALLER_SCRIPTED_PROGRAM_SCRIPT";

// A TEXT operand for a script line: every byte that the line could not hold
// as it is (line ends, backslashes, quotes, control bytes) escaped.
inline std::string script_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// The text of a TEXT operand.
inline std::string script_unescape(std::string_view text) {
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x':
        if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
          out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

struct RecordedCall {
  std::string working_directory;
  std::vector<std::string> arguments;

  bool operator==(const RecordedCall&) const = default;
};

// The calls of a record file: a line a call, its fields separated by tabs and
// escaped with escape_record_field (base/text.hpp), the working directory first.
inline std::vector<RecordedCall> parse_recorded_calls(std::string_view text) {
  std::vector<RecordedCall> calls;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
      const auto tab = line.find('\t', start);
      fields.push_back(unescape_record_field(line.substr(start, tab - start)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    RecordedCall call;
    call.working_directory = fields.front();
    call.arguments.assign(fields.begin() + 1, fields.end());
    calls.push_back(std::move(call));
  }
  return calls;
}

#ifdef INSTALLER_SCRIPTED_PROGRAM

// The built program.
inline std::filesystem::path scripted_program_binary() { return INSTALLER_SCRIPTED_PROGRAM; }

// Copies the program to `path` (creating its folder; a program already there,
// even a running one, is replaced) and writes the script as "<path>.script".
inline void plant_scripted_program(const std::filesystem::path& path, std::string_view script) {
  namespace fs = std::filesystem;
  fs::create_directories(path.parent_path());
  const fs::path tmp = path.string() + ".planting";
  fs::copy_file(scripted_program_binary(), tmp, fs::copy_options::overwrite_existing);
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::rename(tmp, path);
  std::ofstream(path.string() + ".script", std::ios::binary | std::ios::trunc) << script;
}

// Plants the program in the machine root's system folder under `name`
// ("icacls.exe", "taskkill.exe", ...) and returns its path.
inline std::filesystem::path plant_system_program(std::string_view name, std::string_view script) {
  const auto path = platform::machine_root() / "Windows" / "System32" / std::string(name);
  plant_scripted_program(path, script);
  return path;
}

// The calls that `record FILE` wrote, oldest first.
inline std::vector<RecordedCall> recorded_calls(const std::filesystem::path& file) {
  return parse_recorded_calls(read_all(file));
}

#endif

}  // namespace installer::testing
