/*
 * Turns Windows codes into text for display. hresult_hex writes any code as 0x and eight
 * upper-case hex digits. windows_error_text and WindowsError::from_hresult both look up the system
 * message and drop its trailing white space; without a message they fall back to the bare code or
 * an empty message. from_win32 first wraps the Win32 number as an HRESULT, so it shares that
 * lookup.
 */
#include "windows_error.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/system_messages.hpp"
#include "platform/win32_codes.hpp"

namespace installer {

namespace {
std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\t')) {
    s.pop_back();
  }
  return s;
}
}  // namespace

std::int32_t hresult_from_win32(std::uint32_t error) {
  return platform::win32::hresult_from_win32(error);
}

std::string hresult_hex(std::int32_t hresult) {
  // The cast keeps a negative code as eight digits: -2147024891 prints as 0x80070005.
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hresult));
}

std::string windows_error_text(std::int32_t hresult) {
  auto message = platform::system_message(hresult);
  if (!message) return hresult_hex(hresult);
  return fmt::format("{} ({})", trim_end(*message), hresult_hex(hresult));
}

WindowsError WindowsError::from_hresult(std::int32_t hresult) {
  auto message = platform::system_message(hresult);
  return WindowsError{hresult, message ? trim_end(*message) : std::string()};
}

WindowsError WindowsError::from_win32(std::uint32_t error) {
  return from_hresult(hresult_from_win32(error));
}

WindowsError WindowsError::with_message(std::int32_t hresult, std::string message) {
  return WindowsError{hresult, std::move(message)};
}

std::string windows_error_debug(const WindowsError& e) {
  return fmt::format("Error {{ code: HRESULT({}), message: {} }}", hresult_hex(e.code),
                     debug_quote(e.message));
}

}  // namespace installer
