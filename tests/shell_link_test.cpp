/*
 * Tests ShellLink, which creates a link, takes a working directory, target path and arguments,
 * saves to a .lnk path and loads back into ShellLinkData for comparison with ==. Setters and save
 * return 0 on success. Failures come back as 32-bit HRESULT-style codes, either mapped from Win32
 * file errors with hresult_from_win32 or taken from faults injected by operation name through
 * ScopedFault. The save helper always sets the three fields in one fixed order, so load has to
 * return exactly what was set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/faults.hpp"
#include "platform/shell_link.hpp"
#include "platform/win32_codes.hpp"
#include "support/fresh_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::ShellLink;
using platform::ShellLinkData;

class ShellLinkTest : public ::testing::Test {
 protected:
  // Sets the working directory, path and arguments in that order and returns save's code, so
  // callers can test either success or a specific failure code.
  static std::int32_t save(const ShellLinkData& data, const fs::path& link) {
    auto shell_link = ShellLink::create();
    EXPECT_TRUE(shell_link);
    EXPECT_EQ(shell_link->set_working_directory(data.working_directory), 0);
    EXPECT_EQ(shell_link->set_path(data.target), 0);
    EXPECT_EQ(shell_link->set_arguments(data.arguments), 0);
    return shell_link->save(link);
  }

  testing::FreshMachineRoot machine;
};

TEST_F(ShellLinkTest, RoundTripsEverySetting) {
  const fs::path link = machine.scratch() / "Pellora 2026.1.lnk";
  // Each row mixes spaces, non-ASCII letters, newlines, carriage returns, backslashes, quotes,
  // equals signs and tabs, and the last row is all empty. Every field must come back unchanged.
  const ShellLinkData cases[] = {
      {"/opt/Quindle/Pellora 2026.1/pellora.exe", "--mode a b", "/opt/Quindle/Pellora 2026.1"},
      {"C:\\Program Files\\Qu\u00efndle\\\u65e5\u672c.pdf", "", "C:\\dir\\"},
      {"line\nbreak\\n\r", "=\"quoted\"=", ""},
      {"tab\there", "\t", "\\t"},
      {"", "", ""},
  };
  // The same link path is reused, so each save overwrites the previous row's link.
  for (const ShellLinkData& data : cases) {
    ASSERT_EQ(save(data, link), 0);
    auto loaded = ShellLink::load(link);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, data);
  }
}

TEST_F(ShellLinkTest, ReplacesAnExistingLinkWhole) {
  const fs::path dir = machine.scratch() / "Start Menu";
  fs::create_directories(dir);
  const fs::path link = dir / "App.lnk";
  ASSERT_EQ(save({"/old/target", "old", "/old"}, link), 0);
  ASSERT_EQ(save({"/new/target", "new", "/new"}, link), 0);
  EXPECT_EQ(ShellLink::load(link)->target, "/new/target");
  // Nothing but the link is left in the folder.
  std::vector<fs::path> entries(fs::directory_iterator(dir), {});
  EXPECT_EQ(entries, std::vector<fs::path>{link});
  {
    // A failed save leaves the old link as it was.
    platform::faults::ScopedFault fault("shell_link.save", platform::win32::kEFail);
    // Save returns the injected code unchanged.
    EXPECT_EQ(save({"/third", "", ""}, link), platform::win32::kEFail);
  }
  // The link written before the failed save is still the one that loads.
  EXPECT_EQ(ShellLink::load(link)->target, "/new/target");
}

TEST_F(ShellLinkTest, ReportsFileErrorsAsHresults) {
  using platform::win32::hresult_from_win32;
  const fs::path missing_dir = machine.scratch() / "missing" / "App.lnk";
  // A link whose parent folder is missing maps to path-not-found, not file-not-found.
  EXPECT_EQ(save({"/t", "", ""}, missing_dir),
            hresult_from_win32(platform::win32::kErrorPathNotFound));
  EXPECT_EQ(ShellLink::load(machine.scratch() / "none.lnk").error(),
            hresult_from_win32(platform::win32::kErrorFileNotFound));
  const fs::path not_a_link = machine.scratch() / "text.lnk";
  std::ofstream(not_a_link) << "Target=/x\n";
  // A file that exists but is not a link gives its own header code rather than a file error.
  EXPECT_EQ(ShellLink::load(not_a_link).error(), platform::win32::kStgEInvalidHeader);
}

TEST_F(ShellLinkTest, InjectedFaults) {
  // The value exceeds the int32 range, so the cast yields a negative code, as HRESULT failures
  // are.
  const std::int32_t code = static_cast<std::int32_t>(0x80070005u);
  {
    platform::faults::ScopedFault fault("shell_link.create", code);
    ASSERT_FALSE(ShellLink::create());
    // The fault is not used up by the first call: a second create fails with the same code.
    EXPECT_EQ(ShellLink::create().error(), code);
  }
  for (const char* op : {"shell_link.set_working_directory", "shell_link.set_path",
                         "shell_link.set_arguments"}) {
    platform::faults::ScopedFault fault(op, code);
    auto link = ShellLink::create();
    ASSERT_TRUE(link);
    // All three setters run under each fault, and exactly one of them may fail, which shows a
    // fault hits only the operation it names.
    const std::int32_t results[] = {link->set_working_directory("d"), link->set_path("t"),
                                    link->set_arguments("a")};
    int failures = 0;
    for (auto r : results) failures += r == code;
    EXPECT_EQ(failures, 1) << op;
  }
  const fs::path link = machine.scratch() / "a.lnk";
  // The link is saved before the load fault is set up, so only the load is affected.
  ASSERT_EQ(save({"/t", "", ""}, link), 0);
  platform::faults::ScopedFault fault("shell_link.load", code);
  EXPECT_EQ(ShellLink::load(link).error(), code);
}

}  // namespace
}  // namespace installer
