// cmd: runs the one built-in command that the installer uses, and batch
// files in the part of the batch language that the installer's scripts use
// (batch.hpp); never a shell.
//
//   cmd /c file.bat [arguments]  runs the batch file with its arguments
//   cmd /c assoc .ext=ProgId    associates the extension: the default value of
//                               the class key .ext
//   cmd /c assoc .ext           shows the association
//   cmd /c assoc .ext=          removes it
//
// assoc works on the merged classes view as Windows keeps it: a class key that
// exists in HKEY_CURRENT_USER\SOFTWARE\Classes is read and written there, any
// other in HKEY_LOCAL_MACHINE\SOFTWARE\Classes (created there when missing);
// a value is read from the user's key first.
//
// The command may come as one argument or as several (joined with blanks).
// Exit codes: 0 success, 1 for an unknown command, a missing association or a
// registry failure, or an injected fault's code (cmd.assoc).
#include "base/text.hpp"
#include "batch.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "standin.hpp"

namespace installer::standin {
namespace {

namespace reg = platform::registry;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::int32_t assoc(std::string_view rest) {
  if (auto code = fault("cmd.assoc")) return *code;
  const auto eq = rest.find('=');
  const std::string ext(trim(rest.substr(0, eq)));
  if (ext.empty() || ext.find('\\') != std::string::npos) {
    err("The syntax of the command is incorrect.\r\n");
    return 1;
  }
  const std::string key = "SOFTWARE\\Classes\\" + ext;
  // Where writes to the class key go.
  const reg::Hive hive = reg::open_key(reg::Hive::CurrentUser, key, reg::kKeyRead)
                             ? reg::Hive::CurrentUser
                             : reg::Hive::LocalMachine;

  if (eq == std::string_view::npos) {
    reg::RegResult<reg::Value> value = fail(reg::kErrorFileNotFound);
    for (reg::Hive from : {reg::Hive::CurrentUser, reg::Hive::LocalMachine}) {
      auto opened = reg::open_key(from, key, reg::kKeyRead);
      if (opened) value = reg::query_value(*opened, "");
      if (value) break;
    }
    if (!value || (value->type != reg::ValueType::Sz && value->type != reg::ValueType::ExpandSz)) {
      err("File association not found for extension " + ext + "\r\n");
      return 1;
    }
    out(ext + "=" + reg_sz_text(value->data) + "\r\n");
    return 0;
  }

  const std::string prog_id(trim(rest.substr(eq + 1)));
  if (prog_id.empty()) {
    auto opened = reg::open_key(hive, key, reg::kKeyAllAccess);
    if (!opened || !reg::delete_value(*opened, "")) {
      err("File association not found for extension " + ext + "\r\n");
      return 1;
    }
    return 0;
  }
  auto set = [&]() -> reg::RegResult<void> {
    auto created = TRY(reg::create_key(hive, key, reg::kKeyAllAccess));
    const auto bytes = reg_sz(prog_id);
    TRY(reg::set_value(created.key, "", reg::ValueType::Sz, bytes));
    return {};
  }();
  if (!set) {
    err("Error occurred while processing: " + ext + ".\r\n");
    return 1;
  }
  out(ext + "=" + prog_id + "\r\n");
  return 0;
}

std::int32_t run(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && !is_option(args[i], "c")) {
    const std::string& a = args[i];
    // Switches of cmd itself that change nothing for one built-in command.
    if (!(is_option(a, "d") || is_option(a, "q") || is_option(a, "s") ||
          is_option(a, "e:on") || is_option(a, "v:off"))) {
      err("This cmd runs only a command given with /c.\r\n");
      return 1;
    }
    ++i;
  }
  if (i >= args.size()) {
    err("This cmd runs only a command given with /c.\r\n");
    return 1;
  }
  if (i + 1 < args.size() && is_batch_name(args[i + 1]) && platform::metadata(args[i + 1])) {
    return run_batch_file(args[i + 1], std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end()));
  }
  std::string line;
  for (++i; i < args.size(); ++i) {
    if (!line.empty()) line += ' ';
    line += args[i];
  }
  std::string_view command = trim(line);
  if (command.size() >= 2 && command.front() == '"' && command.back() == '"') {
    command = trim(command.substr(1, command.size() - 2));
  }
  const auto blank = command.find_first_of(" \t");
  const std::string_view word = command.substr(0, blank);
  if (equals_ignore_ascii_case(word, "assoc")) {
    if (blank == std::string_view::npos) {
      err("The syntax of the command is incorrect.\r\n");
      return 1;
    }
    return assoc(trim(command.substr(blank)));
  }
  err("'" + std::string(word) +
      "' is not recognized as an internal or external command,\r\noperable program or batch file.\r\n");
  return 1;
}

}  // namespace
}  // namespace installer::standin

int main(int argc, char** argv) {
  using namespace installer::standin;
  return finish(run(arguments(argc, argv)));
}
