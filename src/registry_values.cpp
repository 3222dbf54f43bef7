/*
 * Turns Win32 registry failures into installer errors and texts, decodes text and 32-bit values
 * read from keys, encodes values as little-endian bytes, and writes a record's values through a
 * key reopened inside a transaction. RecordWriter::open must succeed before any field is written;
 * every typed writer goes through set, which turns a Win32 failure into a message naming the
 * value.
 */
#include "registry_values.hpp"

#include <fmt/format.h>

#include "base/utf16.hpp"
#include "platform/os_error.hpp"

namespace installer {

Error registry_io_error(reg::Win32Error code) {
  return Error::Io{platform::os_error_from_win32(code)};
}

Error registry_encode_error(std::string text) {
  return Error::RegistryEncodeError{std::move(text)};
}

std::string system_error_text(reg::Win32Error code) {
  return platform::os_error_text(platform::os_error_from_win32(code));
}

bool is_missing_key_error(reg::Win32Error code) {
  // Both codes count as an absent key, so callers can treat a missing key apart from other
  // failures.
  return code == platform::win32::kErrorFileNotFound ||
         code == platform::win32::kErrorPathNotFound;
}

Expected<std::string, reg::Win32Error> read_text_value(const reg::Key& key,
                                                       std::string_view name) {
  auto value = reg::query_value(key, name);
  if (!value) return fail(value.error());
  switch (value->type) {
    case reg::ValueType::Sz:
    case reg::ValueType::ExpandSz:
    case reg::ValueType::MultiSz: break;
    // REG_DWORD and binary types are refused here rather than decoded as text.
    default: return fail(platform::win32::kErrorBadFileType);
  }
  std::u16string units = utf16_from_le_bytes(value->data);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  for (char16_t& unit : units) {
    if (unit == u'\0') unit = u'\n';
  }
  return utf8_from_utf16_lossy(units);
}

Expected<std::uint32_t, reg::Win32Error> read_u32_value(const reg::Key& key,
                                                        std::string_view name) {
  auto value = reg::query_value(key, name);
  if (!value) return fail(value.error());
  if (value->type != reg::ValueType::Dword && value->type != reg::ValueType::DwordBigEndian) {
    return fail(platform::win32::kErrorBadFileType);
  }
  const auto& d = value->data;
  // The size check comes before indexing, so d[3] is always in range.
  if (d.size() != 4) return fail(platform::win32::kErrorInvalidData);
  if (value->type == reg::ValueType::Dword) {
    // Little-endian: bytes 01 02 03 04 give 0x04030201; the big-endian branch below gives
    // 0x01020304 from the same bytes.
    return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
           (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
  }
  return static_cast<std::uint32_t>(d[3]) | (static_cast<std::uint32_t>(d[2]) << 8) |
         (static_cast<std::uint32_t>(d[1]) << 16) | (static_cast<std::uint32_t>(d[0]) << 24);
}

std::vector<std::uint8_t> sz_bytes(std::string_view text) {
  std::u16string units = utf16_from_utf8(text);
  // REG_SZ data carries its terminating NUL, so "ab" becomes six bytes.
  units.push_back(u'\0');
  return utf16le_bytes(units);
}

std::vector<std::uint8_t> dword_bytes(std::uint32_t value) {
  // Least significant byte first, matching how read_u32_value decodes REG_DWORD.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> qword_bytes(std::uint64_t value) {
  std::vector<std::uint8_t> out(8);
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

Expected<RecordWriter, std::string> RecordWriter::open(const reg::Key& key,
                                                       reg::Transaction& transaction) {
  // An empty subkey name reopens the given key itself, now bound to the transaction with write
  // rights.
  auto reopened = reg::open_key_transacted(key, "", reg::kKeySetValue | reg::kKeyCreateSubKey,
                                           transaction);
  if (!reopened) {
    return fail(fmt::format("Could not open the key for writing: {}",
                            system_error_text(reopened.error())));
  }
  return RecordWriter(std::move(*reopened));
}

Expected<void, std::string> RecordWriter::set(std::string_view name, reg::ValueType type,
                                              const std::vector<std::uint8_t>& data) {
  if (auto set = reg::set_value(key_, name, type, data); !set) {
    return fail(fmt::format("Could not write value {}: {}", name, system_error_text(set.error())));
  }
  return {};
}

Expected<void, std::string> RecordWriter::text(std::string_view name, std::string_view value) {
  return set(name, reg::ValueType::Sz, sz_bytes(value));
}

Expected<void, std::string> RecordWriter::path(std::string_view name, const Path& value) {
  auto text_form = path_text(value);
  if (!text_form) {
    // A path with no UTF-8 text form is refused before anything is written.
    return fail(fmt::format("Could not write value {}: path contains invalid UTF-8 characters",
                            name));
  }
  return text(name, *text_form);
}

Expected<void, std::string> RecordWriter::u32(std::string_view name, std::uint32_t value) {
  return set(name, reg::ValueType::Dword, dword_bytes(value));
}

Expected<void, std::string> RecordWriter::boolean(std::string_view name, bool value) {
  // Booleans are stored as the DWORD 1 or 0.
  return u32(name, value ? 1 : 0);
}

}  // namespace installer
