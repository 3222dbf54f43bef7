#include "platform/system_messages.hpp"

#include <array>
#include <utility>

namespace installer::platform {

namespace {

struct Row {
  std::uint32_t code;  // Win32 error number
  const char* text;
};

// Texts of the Win32 errors that the stand-ins return.
constexpr std::array<Row, 20> kWin32Texts = {{
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {1008, "An attempt was made to reference a token that does not exist.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1603, "Fatal error during installation.\r\n"},
    {3010, "The requested operation is successful. Changes will not be effective until the system is rebooted.\r\n"},
    {6700, "The transaction handle associated with this operation is not valid.\r\n"},
    {6701, "The requested operation was made in the context of a transaction that is no longer active.\r\n"},
    {6848, "The operation could not be completed due to a transactional conflict.\r\n"},
}};

}  // namespace

std::optional<std::string> system_message(std::int32_t hresult) {
  const auto h = static_cast<std::uint32_t>(hresult);
  std::uint32_t code;
  if ((h & 0xFFFF0000u) == 0x80070000u) {
    code = h & 0xFFFFu;
  } else if (h <= 0xFFFFu) {
    code = h;  // a plain Win32 number
  } else {
    return std::nullopt;
  }
  for (const auto& row : kWin32Texts) {
    if (row.code == code) return std::string(row.text);
  }
  return std::nullopt;
}

}  // namespace installer::platform
