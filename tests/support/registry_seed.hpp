// Seeding and reading registry values in tests of the Windows integration.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "registry_values.hpp"

namespace installer::testing {

namespace reg = platform::registry;

// Creates the key (at once, outside any transaction) and sets a text value.
inline void seed_text(reg::Hive hive, std::string_view path, std::string_view name,
                      std::string_view text) {
  auto key = reg::create_key(hive, path, reg::kKeyAllAccess);
  ASSERT_TRUE(key) << path;
  ASSERT_TRUE(reg::set_value(key->key, name, reg::ValueType::Sz, sz_bytes(text))) << name;
}

inline void seed_u32(reg::Hive hive, std::string_view path, std::string_view name,
                     std::uint32_t value) {
  auto key = reg::create_key(hive, path, reg::kKeyAllAccess);
  ASSERT_TRUE(key) << path;
  ASSERT_TRUE(reg::set_value(key->key, name, reg::ValueType::Dword, dword_bytes(value))) << name;
}

inline bool key_exists(reg::Hive hive, std::string_view path) {
  return reg::open_key(hive, path, reg::kKeyRead).has_value();
}

// A text value, or "<missing>".
inline std::string text_of(reg::Hive hive, std::string_view path, std::string_view name) {
  auto key = reg::open_key(hive, path, reg::kKeyRead);
  if (!key) return "<missing>";
  return read_text_value(*key, name).value_or("<missing>");
}

}  // namespace installer::testing
