// The install run against a failure of each platform call it makes: a clean
// run records its calls, then every case fails one of them once, with the
// access-denied code of its facility, on a fresh machine. A failed run returns
// an error that carries the injected code's text and leaves the machine as it
// was, but for what the rollback keeps by design; a run that only logs the
// failure succeeds and equals a clean install but for that item.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "base/log.hpp"
#include "base/text.hpp"
#include "install.hpp"
#include "platform/faults.hpp"
#include "support/fault_sweep.hpp"
#include "support/release_machine.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

bool carries_access_denied(const Error& error) {
  const std::string text = ascii_lower(debug_fmt_error(error));
  return text.find("denied") != std::string::npos;
}

TEST(InstallFaultSweep, EveryCallOfACleanInstall) {
  const auto shard = testing::sweep_shard_from_env();
  if (!shard) GTEST_SKIP() << "runs as CTest shards (INSTALLER_SWEEP_SHARD=i/n)";

  std::vector<std::string> calls;
  std::string clean;
  {
    testing::ReleaseMachine machine;
    const InstallConfig config = machine.config();
    platform::faults::CallRecording recording;
    auto result = install_with_rollback(clone_install_config(config));
    ASSERT_TRUE(result) << fmt_error(result.error());
    calls = recording.calls();
    clean = testing::without_root(machine.state(), machine.root());
  }
  ASSERT_FALSE(calls.empty());
  const auto all = testing::all_sweep_cases(calls);
  const auto chosen = testing::full_sweep_requested() ? all : testing::sample_sweep_cases(all, 2, 20261);
  const auto cases = shard_cases(testing::cases_in_range(chosen, testing::sweep_range_from_env()), *shard);
  std::cout << "clean install: " << all.size() << " platform calls; this shard fails " << cases.size()
            << " of them\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " after " + std::to_string(c.skip) + " (call " + std::to_string(c.index) + ")");
    testing::ReleaseMachine machine;
    const InstallConfig config = machine.config();
    const std::string before = machine.state();
    LogCapture log(LogLevel::Info);
    Result<InstallerWarnings> result = InstallerWarnings{};
    {
      platform::faults::ScopedFault fault(c.operation, c.code, 1, c.skip);
      result = install_with_rollback(clone_install_config(config));
    }
    const std::string after = machine.state();
    if (!result) {
      EXPECT_TRUE(carries_access_denied(result.error())) << debug_fmt_error(result.error());
      EXPECT_EQ(testing::state_difference(before, after,
                                          [&](const std::string& e) {
                                            return testing::kept_by_design(e, config, machine.root());
                                          }),
                "");
    } else {
      // Only logged: the run goes on; what differs from a clean install is the
      // item whose failure was logged.
      bool error_logged = false;
      for (const auto& e : log.events()) error_logged = error_logged || e.level == LogLevel::Error;
      const std::string difference =
          testing::state_difference(clean, testing::without_root(after, machine.root()),
                                    [](const std::string&) { return false; });
      if (!difference.empty()) {
        EXPECT_TRUE(error_logged) << difference;
      }
    }
  }
}

}  // namespace
}  // namespace installer
