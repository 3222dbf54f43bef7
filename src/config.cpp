#include "config.hpp"

namespace installer {

namespace {

#include "licence_agreement.inc"

constexpr EulaEntry kEulaEntries[] = {
    {"y", &eula_texts, 115, 72},
};

}  // namespace

std::vector<EulaText> eula_texts() { return {EulaText{kLicenceAgreement, std::nullopt}}; }

const std::span<const EulaEntry> EULA_ENTRIES{kEulaEntries};

}  // namespace installer
