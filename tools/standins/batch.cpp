/*
 * Interprets a small subset of Windows batch files on this build. run_batch_file builds a Batch,
 * which rereads the file before each line, expands % references in the whole line, splits it at
 * "&" and dispatches each command by its upper-cased first word. Handlers share the variable map
 * (keys upper-cased), the last exit code (returned when the run stops), the byte offset of the
 * next line (moved by GOTO), and the end flag (set by EXIT, GOTO :EOF and fatal syntax errors).
 * Windows paths are turned into local paths by turning "\" into "/".
 */
#include "batch.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "standin.hpp"

namespace installer::standin {

namespace {

constexpr std::string_view kUnknownTail =
    "' is not recognized as an internal or external command,\r\noperable program or batch file.\r\n";

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes a matched pair of quotes, or only a leading quote when there is no closing one. For
// example, "\"a b" gives "a b".
std::string unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  else if (!s.empty() && s.front() == '"') s.remove_prefix(1);
  return std::string(s);
}

// A Windows path as a path of this build: "\" separates folders.
Path local_path(std::string_view text) {
  std::string p(text);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return Path(p);
}

// The first word of a command and the rest after it.
std::pair<std::string_view, std::string_view> split_word(std::string_view line) {
  line = trim(line);
  std::size_t end = 0;
  // "echo.hi" yields the word "echo.hi", which execute matches as the "ECHO." form. "set/a" yields
  // the word "set".
  while (end < line.size() && !blank(line[end]) && line[end] != '(' && line[end] != '"' &&
         line[end] != '/' && line[end] != '=') {
    ++end;
  }
  // When the line starts with a stop character, such as "(" or "/", the word runs to the first
  // blank instead, so non-blank input never gives an empty word.
  if (end == 0) {
    while (end < line.size() && !blank(line[end])) ++end;
  }
  return {line.substr(0, end), trim(line.substr(end))};
}

// Splits off one token: quotes group blanks; stops at a blank, or at "==" when `at_equals`.
std::string_view take_token(std::string_view& rest, bool at_equals) {
  // Quotes stay in the token, and an unmatched quote takes the rest of the text. With `at_equals`,
  // `"a b"==x` yields `"a b"` and leaves `==x`.
  rest = trim(rest);
  bool quoted = false;
  std::size_t i = 0;
  for (; i < rest.size(); ++i) {
    if (rest[i] == '"') quoted = !quoted;
    else if (!quoted && blank(rest[i])) break;
    else if (!quoted && at_equals && rest.substr(i).starts_with("==")) break;
  }
  std::string_view token = rest.substr(0, i);
  rest = rest.substr(i);
  return token;
}

class Batch {
 public:
  // `full_path_` feeds %~f0 and %~dp0. It falls back to the path as given when canonicalizing
  // fails.
  Batch(std::string path, std::vector<std::string> arguments)
      : path_(std::move(path)), arguments_(std::move(arguments)) {
    auto full = platform::canonicalize(local_path(path_));
    full_path_ = full ? full->string() : path_;
  }

  // The file is read again before every line, so changes or deletion during the run take effect at
  // the next line. A missing file ends the run with code 1. Reaching the end of the text returns
  // the last command's code.
  std::int32_t run() {
    for (;;) {
      auto text = platform::read_file(local_path(path_));
      if (!text) {
        err("The batch file cannot be found.\r\n");
        return 1;
      }
      if (offset_ >= text->size()) return code_;
      const auto lf = text->find('\n', offset_);
      std::string line = text->substr(offset_, lf == std::string::npos ? std::string::npos : lf - offset_);
      offset_ = lf == std::string::npos ? text->size() : lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      execute_line(expand(line));
      if (ended_) return code_;
    }
  }

 private:
  // n = 0 is the script's own path, and numbers beyond the argument count give an empty string.
  // For an argument `my dir`, %1 gives "my dir" with quotes and %~1 gives my dir without them.
  std::string argument(std::size_t n, bool strip) const {
    if (n == 0) return strip ? unquote(path_) : path_;
    if (n > arguments_.size()) return "";
    const std::string& a = arguments_[n - 1];
    if (strip) return a;
    // The argument as it stood on the command line: quoted when it holds
    // blanks or characters the command processor would act on.
    const bool needs_quotes = a.empty() || a.find_first_of(" \t&|<>^()") != std::string::npos;
    return needs_quotes ? "\"" + a + "\"" : a;
  }

  // %-expansion of one line, as the command processor does before running it.
  std::string expand(std::string_view line) const {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '%') {
        out += line[i];
        continue;
      }
      if (i + 1 >= line.size()) break;  // a lone % at the end disappears
      const char next = line[i + 1];
      if (next == '%') {
        out += '%';
        ++i;
      } else if (std::isdigit(static_cast<unsigned char>(next))) {
        // Only one digit is read, so "%10" expands to %1 followed by "0".
        out += argument(static_cast<std::size_t>(next - '0'), false);
        ++i;
      } else if (next == '~' && i + 2 < line.size() &&
                 std::isdigit(static_cast<unsigned char>(line[i + 2]))) {
        out += argument(static_cast<std::size_t>(line[i + 2] - '0'), true);
        i += 2;
      } else if (line.substr(i + 1).starts_with("~f0")) {
        out += full_path_;
        i += 3;
      } else if (line.substr(i + 1).starts_with("~dp0")) {
        // The trailing "/" is kept, so "/x/y/run.bat" gives "/x/y/". A path with no "/" gives an
        // empty string, because npos + 1 wraps to 0.
        out += full_path_.substr(0, full_path_.rfind('/') + 1);
        i += 4;
      } else {
        const auto close = line.find('%', i + 1);
        if (close == std::string_view::npos) break;  // the rest of the line is dropped
        // Names are looked up upper-cased, so %Path% and %PATH% match. An unset variable expands
        // to nothing: "%A% x" with A unset gives " x".
        const auto found = vars_.find(upper(line.substr(i + 1, close - i - 1)));
        if (found != vars_.end()) out += found->second;
        i = close;
      }
    }
    return out;
  }

  void execute_line(std::string_view line) {
    line = trim(line);
    // The whole line was expanded before this, so a SET earlier on the line does not change a
    // %name% later on the same line.
    if (line.empty() || line.front() == ':') return;  // labels and "::" comments
    if (line.front() == '@') line = trim(line.substr(1));
    // "a & b" runs a, then b: the whole line was read before either runs, so
    // b runs even when a deleted the batch file.
    for (const std::string_view command : split_commands(line)) {
      execute(command);
      if (ended_) return;
    }
  }

  // The commands of a line joined with "&" outside quotes and parentheses.
  static std::vector<std::string_view> split_commands(std::string_view line) {
    std::vector<std::string_view> commands;
    bool quoted = false;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') quoted = !quoted;
      else if (quoted) continue;
      else if (c == '(') ++depth;
      else if (c == ')' && depth > 0) --depth;
      else if (c == '&' && depth == 0) {
        commands.push_back(trim(line.substr(start, i - start)));
        start = i + 1;
      }
    }
    commands.push_back(trim(line.substr(start)));
    return commands;
  }

  // Takes a trailing "> nul" (or "2> nul", ">nul") off the command.
  static std::string_view strip_null_redirection(std::string_view command, bool& quiet) {
    std::string_view t = trim(command);
    std::string u = upper(t);
    if (u.ends_with("NUL")) {
      std::string_view head = trim(t.substr(0, t.size() - 3));
      if (!head.empty() && head.back() == '>') {
        head.remove_suffix(1);
        if (!head.empty() && (head.back() == '1' || head.back() == '2')) head.remove_suffix(1);
        quiet = true;
        return trim(head);
      }
    }
    return t;
  }

  void execute(std::string_view command) {
    bool quiet = false;
    const std::string_view line = strip_null_redirection(command, quiet);
    auto [word, rest] = split_word(line);
    const std::string name = upper(word);
    if (name == "REM") return;
    // "ECHO ON" and "ECHO OFF" are ignored. The "ECHO." form prints everything after its first
    // five characters, so "echo." prints an empty line.
    if (name == "ECHO" || name.starts_with("ECHO.")) {
      if (name == "ECHO") {
        const std::string arg = upper(trim(rest));
        if (arg == "OFF" || arg == "ON") return;
        if (!quiet) out(std::string(rest) + "\r\n");
      } else if (!quiet) {
        out(std::string(line.substr(5)) + "\r\n");
      }
      code_ = 0;
    } else if (name == "SET") {
      set(rest);
    } else if (name == "GOTO") {
      go_to(unquote(rest));
    } else if (name == "IF") {
      if_command(rest);
    } else if (name == "TIMEOUT") {
      timeout(rest);
    } else if (name == "DEL" || name == "ERASE") {
      del(rest, quiet);
    } else if (name == "RMDIR" || name == "RD") {
      rmdir(rest, quiet);
    } else if (name == "EXIT") {
      exit_command(rest);
    } else {
      if (!quiet) err("'" + std::string(word) + std::string(kUnknownTail));
      code_ = 9009;
    }
  }

  // In the quoted form, `set "A=b c"  ` keeps the text between the first and the last quote, which
  // drops the trailing blanks. An empty value removes the variable, and a missing name or "=" is a
  // syntax error with code 1. The key is upper-cased; the value keeps its case.
  void set(std::string_view rest) {
    rest = trim(rest);
    if (rest.size() >= 2 && rest[0] == '/' && (rest[1] == 'a' || rest[1] == 'A')) {
      set_arithmetic(trim(rest.substr(2)));
      return;
    }
    std::string assignment;
    if (!rest.empty() && rest.front() == '"') {
      const auto close = rest.rfind('"');
      assignment = std::string(rest.substr(1, close == 0 ? std::string_view::npos : close - 1));
    } else {
      assignment = std::string(rest);
    }
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
      err("The syntax of the command is incorrect.\r\n");
      code_ = 1;
      return;
    }
    const std::string key = upper(assignment.substr(0, eq));
    const std::string value = assignment.substr(eq + 1);
    if (value.empty()) vars_.erase(key);
    else vars_[key] = value;
    code_ = 0;
  }

  // set /a name=expression, with whole numbers.
  void set_arithmetic(std::string_view text) {
    // Precedence is handled by nesting: sum calls product, and product calls factor. Without "=",
    // the expression is checked but nothing is stored. For example, "N=7/2*3" works left to right
    // as 7/2 = 3, then 3*3 = 9. Any text left over after the expression fails it.
    const std::string expression = unquote(text);
    const auto eq = expression.find('=');
    std::string_view expr = expression;
    std::string key;
    if (eq != std::string::npos) {
      key = upper(trim(std::string_view(expression).substr(0, eq)));
      expr = std::string_view(expression).substr(eq + 1);
    }
    std::size_t pos = 0;
    auto value = sum(expr, pos);
    while (pos < expr.size() && blank(expr[pos])) ++pos;
    if (!value || pos != expr.size()) {
      err("Missing operand.\r\n");
      code_ = 1073750988;
      return;
    }
    if (!key.empty()) vars_[key] = std::to_string(*value);
    code_ = 0;
  }

  std::optional<std::int64_t> sum(std::string_view e, std::size_t& pos) const {
    auto left = product(e, pos);
    while (left) {
      while (pos < e.size() && blank(e[pos])) ++pos;
      if (pos >= e.size() || (e[pos] != '+' && e[pos] != '-')) break;
      const char op = e[pos++];
      auto right = product(e, pos);
      if (!right) return std::nullopt;
      // Each result is cut to 32 bits, so 2147483647+1 wraps to -2147483648.
      left = static_cast<std::int32_t>(op == '+' ? *left + *right : *left - *right);
    }
    return left;
  }

  std::optional<std::int64_t> product(std::string_view e, std::size_t& pos) const {
    auto left = factor(e, pos);
    while (left) {
      while (pos < e.size() && blank(e[pos])) ++pos;
      if (pos >= e.size() || (e[pos] != '*' && e[pos] != '/' && e[pos] != '%')) break;
      const char op = e[pos++];
      auto right = factor(e, pos);
      // Division or modulo by zero fails the whole expression, which reports "Missing operand".
      if (!right || (op != '*' && *right == 0)) return std::nullopt;
      left = static_cast<std::int32_t>(op == '*' ? *left * *right : op == '/' ? *left / *right : *left % *right);
    }
    return left;
  }

  std::optional<std::int64_t> factor(std::string_view e, std::size_t& pos) const {
    while (pos < e.size() && blank(e[pos])) ++pos;
    if (pos >= e.size()) return std::nullopt;
    if (e[pos] == '-') {
      ++pos;
      auto v = factor(e, pos);
      return v ? std::optional<std::int64_t>(-*v) : std::nullopt;
    }
    if (e[pos] == '(') {
      ++pos;
      auto v = sum(e, pos);
      while (pos < e.size() && blank(e[pos])) ++pos;
      if (!v || pos >= e.size() || e[pos] != ')') return std::nullopt;
      ++pos;
      return v;
    }
    const std::size_t start = pos;
    if (std::isdigit(static_cast<unsigned char>(e[pos]))) {
      while (pos < e.size() && std::isdigit(static_cast<unsigned char>(e[pos]))) ++pos;
      // Digits are always read as decimal, so "010" is 10.
      return std::strtoll(std::string(e.substr(start, pos - start)).c_str(), nullptr, 10);
    }
    while (pos < e.size() && (std::isalnum(static_cast<unsigned char>(e[pos])) || e[pos] == '_')) ++pos;
    if (pos == start) return std::nullopt;
    // A name stands for its variable's number (0 when unset or not a number).
    const auto found = vars_.find(upper(e.substr(start, pos - start)));
    // Only the leading number of the value counts: "12abc" gives 12, and "abc" gives 0.
    return found == vars_.end() ? 0 : std::strtoll(found->second.c_str(), nullptr, 10);
  }

  // The label is compared case-insensitively against the first word after a line's colon, so
  // ":loop extra" matches "loop". A label before the current line is found only when none follows
  // it. When no label matches, the run ends with code 1.
  void go_to(std::string label) {
    if (!label.empty() && label.front() == ':') label.erase(0, 1);
    if (upper(label) == "EOF") {
      ended_ = true;
      return;
    }
    auto text = platform::read_file(local_path(path_));
    if (!text) return;  // the next read reports the missing file
    // Forward from here, then from the top, as the command processor searches.
    for (std::size_t from : {offset_, std::size_t{0}}) {
      std::size_t pos = from;
      while (pos < text->size()) {
        const auto lf = text->find('\n', pos);
        std::string_view line(text->data() + pos,
                              (lf == std::string::npos ? text->size() : lf) - pos);
        pos = lf == std::string::npos ? text->size() : lf + 1;
        line = trim(line);
        if (!line.empty() && line.back() == '\r') line = trim(line.substr(0, line.size() - 1));
        if (line.size() > 1 && line.front() == ':' &&
            upper(split_word(line.substr(1)).first) == upper(label)) {
          offset_ = pos;
          return;
        }
      }
    }
    err("The system cannot find the batch label specified - " + label + "\r\n");
    code_ = 1;
    ended_ = true;
  }

  // NOT and /I may come in any order before the test. EXIST is true for any existing path. A
  // comparison matches the tokens with their quotes, so `"%~1"==""` holds for an empty argument. A
  // missing "==" ends the run.
  void if_command(std::string_view rest) {
    bool negate = false;
    bool ignore_case = false;
    std::string_view cursor = rest;
    for (;;) {
      std::string_view probe = cursor;
      const std::string word = upper(take_token(probe, false));
      if (word == "NOT") negate = true;
      else if (word == "/I") ignore_case = true;
      else break;
      cursor = probe;
    }
    bool holds = false;
    std::string_view probe = cursor;
    if (upper(take_token(probe, false)) == "EXIST") {
      const std::string target = unquote(take_token(probe, false));
      holds = static_cast<bool>(platform::metadata(local_path(target)));
      cursor = probe;
    } else {
      std::string left(take_token(cursor, true));
      cursor = trim(cursor);
      if (!cursor.starts_with("==")) {
        err("The syntax of the command is incorrect.\r\n");
        code_ = 1;
        ended_ = true;
        return;
      }
      cursor.remove_prefix(2);
      std::string right(take_token(cursor, false));
      if (ignore_case) {
        left = upper(left);
        right = upper(right);
      }
      holds = left == right;
    }
    if (holds == negate) return;
    // The body is taken from the first "(" to the last ")". A command joined with "&" outside
    // parentheses was already split off by execute_line, so it is not part of the IF and runs
    // whatever the test gives.
    std::string_view then = trim(cursor);
    if (!then.empty() && then.front() == '(') {
      const auto close = then.rfind(')');
      then = then.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    for (const std::string_view command : split_commands(then)) {
      execute(command);
      if (ended_) return;
    }
  }

  // Only the /T value counts, and other tokens such as /NOBREAK are skipped: "timeout /t 5
  // /nobreak" blocks this thread for 5 seconds. A missing value, a non-numeric value, or one
  // outside 0 to 99999 gives code 1.
  void timeout(std::string_view rest) {
    std::optional<long> seconds;
    while (!rest.empty()) {
      const std::string word = upper(take_token(rest, false));
      if (word.empty()) break;
      if (word == "/T") {
        const std::string value(take_token(rest, false));
        char* end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        if (!value.empty() && *end == '\0') seconds = v;
      }
    }
    if (!seconds || *seconds < 0 || *seconds > 99999) {
      err("ERROR: Invalid syntax. Default option is not allowed more than '1' time(s).\r\n");
      code_ = 1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    code_ = 0;
  }

  // Tokens of two or more characters that start with "/" are dropped as switches, so "/Q" and "/S"
  // never become names; a lone "/" is kept.
  std::vector<std::string> names(std::string_view rest) const {
    std::vector<std::string> out;
    while (!trim(rest).empty()) {
      const std::string_view token = take_token(rest, false);
      if (token.size() >= 2 && token.front() == '/') continue;  // switches
      out.push_back(unquote(token));
    }
    return out;
  }

  // A directory is refused with "Access is denied". The code is 0 even when some names failed.
  void del(std::string_view rest, bool quiet) {
    for (const std::string& name : names(rest)) {
      const Path path = local_path(name);
      auto meta = platform::metadata(path);
      if (!meta) {
        if (!quiet) err("Could Not Find " + name + "\r\n");
        continue;
      }
      if (meta->type == platform::FileType::Directory || !platform::remove_file(path)) {
        if (!quiet) err(name + "\r\nAccess is denied.\r\n");
      }
    }
    code_ = 0;
  }

  // The code comes from the last name handled: 2 when it is missing, 145 when removing it fails,
  // and 0 otherwise.
  void rmdir(std::string_view rest, bool quiet) {
    for (const std::string& name : names(rest)) {
      const Path path = local_path(name);
      if (!platform::metadata(path)) {
        if (!quiet) err("The system cannot find the file specified.\r\n");
        code_ = 2;
      } else if (!platform::remove_directory(path)) {
        if (!quiet) err("The directory is not empty.\r\n");
        code_ = 145;
      } else {
        code_ = 0;
      }
    }
  }

  // "/B" is optional. Without a number the current code stands, and a non-numeric value gives 0
  // through strtol. For example, "exit /b 3" ends the run with code 3.
  void exit_command(std::string_view rest) {
    std::string_view probe = rest;
    if (upper(take_token(probe, false)) == "/B") rest = probe;
    const std::string value(trim(rest));
    if (!value.empty()) code_ = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    ended_ = true;
  }

  std::string path_;
  std::string full_path_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::string> vars_;
  // This is the byte offset of the next line in the file's current text. Since the file is reread,
  // it then refers to whatever the file holds at that point.
  std::size_t offset_ = 0;
  std::int32_t code_ = 0;
  bool ended_ = false;
};

}  // namespace

// The quotes are removed and the match ignores case, so "\"Setup.CMD\"" counts as a batch name.
bool is_batch_name(const std::string& name) {
  const std::string u = upper(unquote(name));
  return u.ends_with(".BAT") || u.ends_with(".CMD");
}

std::int32_t run_batch_file(const std::string& path, const std::vector<std::string>& arguments) {
  Batch batch(unquote(path), arguments);
  return batch.run();
}

}  // namespace installer::standin
