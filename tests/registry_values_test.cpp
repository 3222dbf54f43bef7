/*
 * Checks how the registry value helpers turn stored data into text and 32-bit numbers, how the
 * transacted record writer words its failures, and how Win32 error codes become OS error text.
 * Each fixture test writes raw typed values or opens a transaction under the machine root, then
 * compares the helpers' results or error codes.
 */
#include "registry_values.hpp"

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

namespace reg = platform::registry;

class RegistryValues : public testing::MachineRootTest {};

TEST_F(RegistryValues, ReadsTextsAndNumbersByTheirRules) {
  auto key = reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\T", reg::kKeyAllAccess);
  ASSERT_TRUE(key);
  const auto set = [&](std::string_view name, reg::ValueType type, std::vector<std::uint8_t> data) {
    // Streams the value name into the failure message so a failed write shows which one it was.
    ASSERT_TRUE(reg::set_value(key->key, name, type, data)) << name;
  };
  set("sz", reg::ValueType::Sz, sz_bytes("Quindle"));
  set("expand", reg::ValueType::ExpandSz, sz_bytes("%TEMP%"));
  set("multi", reg::ValueType::MultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  set("bad", reg::ValueType::Sz, {0x00, 0xD8, 'x', 0});  // a lone surrogate
  set("binary", reg::ValueType::Binary, {1, 2});
  set("dword", reg::ValueType::Dword, dword_bytes(20261));
  set("big", reg::ValueType::DwordBigEndian, {0, 0, 0x4F, 0x25});
  set("short", reg::ValueType::Dword, {1, 2});
  set("qword", reg::ValueType::Qword, qword_bytes(7));

  EXPECT_EQ(read_text_value(key->key, "sz").value_or("?"), "Quindle");
  // An expandable string comes back as written, with the variable left unexpanded.
  EXPECT_EQ(read_text_value(key->key, "expand").value_or("?"), "%TEMP%");
  // The UTF-16 units a, NUL, b, NUL, NUL read as a multi-string whose entries are joined by a
  // newline, with the empty terminator entry dropped.
  EXPECT_EQ(read_text_value(key->key, "multi").value_or("?"), "a\nb");
  // The unpaired surrogate becomes a replacement character instead of failing the whole read.
  EXPECT_EQ(read_text_value(key->key, "bad").value_or("?"), "\xEF\xBF\xBDx");
  EXPECT_EQ(read_text_value(key->key, "binary").error(), platform::win32::kErrorBadFileType);
  EXPECT_EQ(read_text_value(key->key, "missing").error(), platform::win32::kErrorFileNotFound);
  EXPECT_EQ(read_u32_value(key->key, "dword").value_or(0), 20261u);
  // The big-endian bytes 0x00 0x00 0x4F 0x25 give 0x4F25 = 20261, the same number as the
  // little-endian DWORD.
  EXPECT_EQ(read_u32_value(key->key, "big").value_or(0), 20261u);
  // Two bytes are too short for a DWORD, so the read fails with invalid data instead of padding
  // them.
  EXPECT_EQ(read_u32_value(key->key, "short").error(), platform::win32::kErrorInvalidData);
  // A QWORD is refused by its type even though the number it holds fits in 32 bits.
  EXPECT_EQ(read_u32_value(key->key, "qword").error(), platform::win32::kErrorBadFileType);
}

TEST_F(RegistryValues, WriterDescribesItsFailures) {
  auto transaction = reg::create_transaction();
  ASSERT_TRUE(transaction);
  auto key = reg::create_key_transacted(reg::Hive::LocalMachine, "SOFTWARE\\W", reg::kKeyAllAccess,
                                        *transaction);
  ASSERT_TRUE(key);
  auto writer = RecordWriter::open(key->key, *transaction);
  ASSERT_TRUE(writer);
  // Invalid UTF-8 in the path is rejected before any write, and the message names the value.
  EXPECT_EQ(writer->path("Dir", Path(std::string("/opt/\xff"))).error(),
            "Could not write value Dir: path contains invalid UTF-8 characters");
  EXPECT_TRUE(writer->boolean("Flag", true));
  // Once rolled back, the transaction is no longer active, so the next write reports the system's
  // own text for that error.
  transaction->rollback();
  EXPECT_EQ(writer->u32("n", 1).error(),
            "Could not write value n: " + system_error_text(reg::kErrorTransactionNotActive));
}

TEST(Win32OsError, ReadsAsTheSystemSaysIt) {
  // The text is the system's message for code 2, wrapped with the IO Error prefix and the code.
  EXPECT_EQ(fmt_error(registry_io_error(2)),
            "IO Error: The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(platform::os_error_from_win32(5).kind, platform::OsErrorKind::PermissionDenied);
  // A code with no system message falls back to a generic text that still shows the number.
  EXPECT_EQ(platform::os_error_text(platform::os_error_from_win32(59999)),
            "Unknown error (os error 59999)");
}

}  // namespace
}  // namespace installer
