// One warning of a run: the element of every run's success list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace installer {

struct InstallerWarning {
  std::string text;  // the warning as shown to the user
  // 1: an additional installer failed with an exit code the release neither
  // accepts nor explains; 0: every other warning.
  std::uint8_t kind = 0;
  bool operator==(const InstallerWarning&) const = default;
};

using InstallerWarnings = std::vector<InstallerWarning>;

}  // namespace installer
