// One warning of a run: the element of every run's success list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace installer {

struct InstallerWarning {
  std::string text;  // the warning as shown to the user, in the record's language
  // 1: an additional installer failed with an exit code the release neither
  // accepts nor explains; 0: every other warning.
  std::uint8_t kind = 0;
  // The same warning with the English catalogue texts, where the record's
  // language has none of its own (its `text` then lacks them): what the
  // window shows, as it shows English for every text of such a language.
  // Empty for every other warning.
  std::string english_text{};
  bool operator==(const InstallerWarning&) const = default;
};

using InstallerWarnings = std::vector<InstallerWarning>;

}  // namespace installer
