// What the Windows integration's registry code shares: Win32 failures as
// `Error` values and texts, value readers with the rules for texts and 32-bit
// numbers read back from entries, the byte forms of written values, and the
// record writer that stores a record's fields as the values of one key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "platform/registry.hpp"

namespace installer {

namespace reg = platform::registry;

// `Io` carrying the system error of a Win32 number ("IO Error: The system
// cannot find the file specified. (os error 2)").
Error registry_io_error(reg::Win32Error code);
// `RegistryEncodeError` with a writer's description (an adapter for TRY).
Error registry_encode_error(std::string text);
// The system error text of a Win32 number: its message and " (os error N)".
std::string system_error_text(reg::Win32Error code);
// Whether a failure says that the key is not there.
bool is_missing_key_error(reg::Win32Error code);

// A text value: REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ; trailing
// NULs are dropped, the NULs between texts of a list become line feeds and
// ill-formed UTF-16 becomes U+FFFD. Another type is ERROR_BAD_FILE_TYPE.
Expected<std::string, reg::Win32Error> read_text_value(const reg::Key& key, std::string_view name);
// A 32-bit value: REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly 4 bytes. Another
// type is ERROR_BAD_FILE_TYPE, another length ERROR_INVALID_DATA.
Expected<std::uint32_t, reg::Win32Error> read_u32_value(const reg::Key& key, std::string_view name);

// UTF-16LE bytes of the text with its terminating NUL (REG_SZ).
std::vector<std::uint8_t> sz_bytes(std::string_view text);
std::vector<std::uint8_t> dword_bytes(std::uint32_t value);
std::vector<std::uint8_t> qword_bytes(std::uint64_t value);

// Writes the fields of a record as the values of one key inside a transaction:
// texts and paths as REG_SZ, booleans and unsigned 32-bit numbers as REG_DWORD.
// Failures are described in words (the text of a `RegistryEncodeError`).
class RecordWriter {
 public:
  // Reopens the key in the transaction with KEY_SET_VALUE | KEY_CREATE_SUB_KEY.
  static Expected<RecordWriter, std::string> open(const reg::Key& key,
                                                  reg::Transaction& transaction);

  Expected<void, std::string> text(std::string_view name, std::string_view value);
  // Fails with "... path contains invalid UTF-8 characters" for a path that is not text.
  Expected<void, std::string> path(std::string_view name, const Path& value);
  Expected<void, std::string> u32(std::string_view name, std::uint32_t value);
  Expected<void, std::string> boolean(std::string_view name, bool value);

 private:
  explicit RecordWriter(reg::Key key) : key_(std::move(key)) {}
  Expected<void, std::string> set(std::string_view name, reg::ValueType type,
                                  const std::vector<std::uint8_t>& data);
  reg::Key key_;
};

}  // namespace installer
