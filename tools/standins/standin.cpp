#include "standin.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"
#include "base/utf16.hpp"
#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace installer::standin {

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool is_option(std::string_view arg, std::string_view name) {
  // A lone "/" or "-" is never an option; otherwise the prefix is dropped before comparing with
  // name.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return equals_ignore_ascii_case(arg.substr(1), name);
}

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing after every write keeps the text in order when stdout and stderr share one pipe.
  std::fflush(stdout);
}

void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::int32_t> fault(std::string_view operation) {
  return platform::faults::take(operation);
}

int finish(std::int32_t code) { return platform::report_exit_code(code); }

std::vector<std::uint8_t> reg_sz(std::string_view text) {
  std::u16string units = utf16_from_utf8(text);
  // The NUL is added before conversion, so "ab" becomes three units, six bytes.
  units.push_back(u'\0');
  return utf16le_bytes(units);
}

std::string reg_sz_text(const std::vector<std::uint8_t>& data) {
  std::u16string units = utf16_from_le_bytes(data);
  // Everything from the first NUL on is dropped; data without a NUL is kept whole.
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  return utf8_from_utf16_lossy(units);
}

}  // namespace installer::standin
