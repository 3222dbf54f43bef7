// The release's build-time configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"
#include "product.hpp"

namespace installer {

// One text of a licence agreement; no language means any language.
struct EulaText {
  std::string_view text;
  std::optional<Language> language;
};

// One licence agreement that a user can accept.
struct EulaEntry {
  std::string_view key;  // the value of --accept-eula and --print-eula that selects it
  std::vector<EulaText> (*texts)();
  MessageId title;
  MessageId description;
};

// The licence texts of this release: one text for every language.
std::vector<EulaText> eula_texts();

extern const std::span<const EulaEntry> EULA_ENTRIES;

}  // namespace installer
