#include "messages.hpp"

#include <array>
#include <cstdint>

namespace installer {
namespace {

// One slot per language from DE to ZH (language value - 1).
inline constexpr std::size_t kSlotCount = 12;
using MessageRow = std::array<std::string_view, kSlotCount>;

// Slots that hold texts: DE, EN, ES, FR, IT, JA, KO (bits 0-6), RU (9), ZH (11).
inline constexpr std::uint32_t kTextSlots = 0xA7F;

#include "messages_table.inc"

}  // namespace

std::string_view message_text(MessageId id, Language language) {
  // CS (0) wraps to 255 and falls out with ZHT (12).
  const auto slot = static_cast<std::uint8_t>(static_cast<std::uint8_t>(language) - 1u);
  if (slot >= kSlotCount || ((kTextSlots >> slot) & 1u) == 0) {
    return {};
  }
  // Callers test for kNoMessage first; an id past the table still gets no text.
  if (id >= kMessageCount) {
    return {};
  }
  return kMessageRows[id][slot];
}

}  // namespace installer
