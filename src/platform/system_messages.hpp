// The system's message texts for the Windows error codes that the platform
// layer produces (what FormatMessage gives on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace installer::platform {

// The message for an HRESULT, with its trailing line break as the system gives
// it; nothing when the system has no text for the code.
std::optional<std::string> system_message(std::int32_t hresult);

}  // namespace installer::platform
