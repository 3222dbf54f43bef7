// The clean run and the headless clean on fresh machine roots: the uninstall
// entry goes, and the post-uninstall script is started only after it went.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/log.hpp"
#include "clean.hpp"
#include "defaults.hpp"
#include "platform/faults.hpp"
#include "platform/shell_execute.hpp"
#include "support/machine_root.hpp"
#include "support/registry_seed.hpp"
#include "uninstall_key.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// No system programs in the root: a started script is recorded, and its start
// fails (no cmd), so nothing runs on after the test.
class CleanRun : public testing::MachineRootTest {
 protected:
  fs::path install_dir() const { return root() / "Program Files" / "Quindle" / "Pellora 2026.1"; }
  void seed_entry() const {
    ASSERT_TRUE(write_uninstall_key(install_dir(), install_dir() / "installer" / "pellora2026.1.exe",
                                    kReleaseName, kReleaseName, std::nullopt, 1, true));
  }
  bool entry_exists() const {
    return testing::key_exists(reg::Hive::LocalMachine, uninstall_entry_path(kReleaseName));
  }
};

TEST_F(CleanRun, DeletesTheEntryInsideItsSpan) {
  seed_entry();
  LogCapture log;
  auto result = clean::run();
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(result->empty());
  EXPECT_FALSE(entry_exists());
  std::vector<std::string> messages;
  for (const auto& event : log.events()) {
    if (event.target != "installer::clean") continue;
    messages.push_back(event.message);
    ASSERT_EQ(event.spans.size(), 1u) << event.message;
    EXPECT_EQ(event.spans[0].name, "run");
  }
  EXPECT_EQ(messages, std::vector<std::string>{"Delete uninstall key from windows registry"});
}

TEST_F(CleanRun, AnEntryAlreadyGoneIsLoggedAndCountsAsDone) {
  LogCapture log;
  auto result = clean::run();
  ASSERT_TRUE(result) << fmt_error(result.error());
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(log.messages("installer::clean"),
            (std::vector<std::string>{"Delete uninstall key from windows registry",
                                      "Could not clean uninstall key: IO Error: The system cannot find "
                                      "the file specified. (os error 2)"}));
}

TEST_F(CleanRun, AnEntryThatCannotBeDeletedIsAFailureAndStartsNoScript) {
  seed_entry();
  platform::faults::ScopedFault denied("registry.delete_tree", 5);
  LogCapture log;
  auto result = clean::run();
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_error(result.error()), "IO Error: Access is denied. (os error 5)");
  EXPECT_TRUE(log.contains("Could not clean uninstall key: IO Error: Access is denied. (os error 5)"));

  auto silent = silent_clean(install_dir());
  ASSERT_FALSE(silent);
  EXPECT_EQ(fmt_error(silent.error()), "IO Error: Access is denied. (os error 5)");
  EXPECT_TRUE(entry_exists());
  EXPECT_TRUE(platform::shell_execute_requests().empty());
}

TEST_F(CleanRun, SilentCleanStartsTheScriptForAKnownLocationOnly) {
  seed_entry();
  ASSERT_TRUE(silent_clean(std::nullopt));
  EXPECT_FALSE(entry_exists());
  EXPECT_TRUE(platform::shell_execute_requests().empty());

  // The entry is gone already: the script is still started for the location,
  // and a script that does not start is only logged.
  fs::create_directories(install_dir() / "installer");
  LogCapture log;
  ASSERT_TRUE(silent_clean(install_dir()));
  const auto requests = platform::shell_execute_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].file.ends_with("/pellora-2026.1.0.bat"));
  EXPECT_EQ(requests[0].parameters.find("\"" + fs::canonical(install_dir()).string() + "\""), 0u)
      << requests[0].parameters;
  const auto messages = log.messages("installer::clean");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[2].starts_with("Could not execute post uninstall ")) << messages[2];
}

}  // namespace
}  // namespace installer
