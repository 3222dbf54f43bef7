// A fresh machine root for one test: the platform layer points at it while the
// test runs; faults and system overrides are cleared before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/faults.hpp"
#include "platform/machine.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace installer::testing {

class MachineRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("INSTALLER_MACHINE_ROOT")) previous_ = old;
    platform::set_machine_root(root());
    platform::faults::clear();
    platform::set_system_overrides(std::nullopt);
  }
  void TearDown() override {
    platform::faults::clear();
    platform::set_system_overrides(std::nullopt);
    if (previous_) {
      ::setenv("INSTALLER_MACHINE_ROOT", previous_->c_str(), 1);
    } else {
      ::unsetenv("INSTALLER_MACHINE_ROOT");
    }
  }

  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace installer::testing
