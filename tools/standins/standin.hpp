// What the stand-ins of the system programs share: their arguments, their
// output, faults and the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer::standin {

// The program's arguments, without the program itself.
std::vector<std::string> arguments(int argc, char** argv);

// Windows options are case-insensitive and start with "/" or "-": true when
// `arg` is the option `name` (given without its prefix, in lower case).
bool is_option(std::string_view arg, std::string_view name);

void out(std::string_view text);
void err(std::string_view text);

// The code of a fault injected into this program's operation, if any.
std::optional<std::int32_t> fault(std::string_view operation);

// Ends the program's work with a 32-bit exit code: reports it through the
// side channel of the starter (INSTALLER_EXIT_CODE_FILE, when set) and returns
// the status for main() to return.
int finish(std::int32_t code);

// A text as a REG_SZ value: UTF-16LE with its terminating NUL.
std::vector<std::uint8_t> reg_sz(std::string_view text);
// A REG_SZ value's text (up to the first NUL).
std::string reg_sz_text(const std::vector<std::uint8_t>& data);

}  // namespace installer::standin
