/*
 * Turns an HRESULT, or a plain Win32 error number passed as one, into its message text by looking
 * it up in two fixed tables built at compile time. The COM table is searched first with the full
 * 32-bit value. Failing that, a value of the HRESULT_FROM_WIN32 form, or any value up to 0xFFFF,
 * is reduced to a Win32 number and searched in the Win32 table. Every text keeps its trailing
 * "\r\n", and a code found in neither table gives nothing.
 */
#include "platform/system_messages.hpp"

#include <array>
#include <utility>

namespace installer::platform {

namespace {

// One table entry: a code and its message. The text is a string literal with static lifetime, so
// the tables own no memory and are copied into a std::string only when a match is returned.
struct Row {
  // In kHresultTexts this field holds full HRESULT bit patterns such as 0x80004005u rather than
  // Win32 numbers; both tables compare it as unsigned.
  std::uint32_t code;  // Win32 error number
  // The message as FormatMessage gives it, ending in "\r\n"; some rows are split into adjacent
  // literals that the compiler joins.
  const char* text;
};

// Texts of the Win32 errors that the stand-ins return: files and processes,
// the registry and its transactions, the Restart Manager, the mutex, the
// Windows Installer and the system programs.
constexpr std::array kWin32Texts = {
    Row{1, "Incorrect function.\r\n"},
    Row{2, "The system cannot find the file specified.\r\n"},
    Row{3, "The system cannot find the path specified.\r\n"},
    Row{4, "The system cannot open the file.\r\n"},
    Row{5, "Access is denied.\r\n"},
    Row{6, "The handle is invalid.\r\n"},
    Row{8, "Not enough memory resources are available to process this command.\r\n"},
    Row{13, "The data is invalid.\r\n"},
    Row{14, "Not enough memory resources are available to complete this operation.\r\n"},
    Row{17, "The system cannot move the file to a different disk drive.\r\n"},
    Row{19, "The media is write protected.\r\n"},
    Row{29, "The system cannot write to the specified device.\r\n"},
    Row{31, "A device attached to the system is not functioning.\r\n"},
    Row{32, "The process cannot access the file because it is being used by another process.\r\n"},
    Row{33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    Row{50, "The request is not supported.\r\n"},
    Row{80, "The file exists.\r\n"},
    Row{87, "The parameter is incorrect.\r\n"},
    Row{109, "The pipe has been ended.\r\n"},
    Row{112, "There is not enough space on the disk.\r\n"},
    Row{121, "The semaphore timeout period has expired.\r\n"},
    Row{122, "The data area passed to a system call is too small.\r\n"},
    Row{123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    Row{145, "The directory is not empty.\r\n"},
    Row{160, "One or more arguments are not correct.\r\n"},
    Row{161, "The specified path is invalid.\r\n"},
    Row{170, "The requested resource is in use.\r\n"},
    Row{183, "Cannot create a file when that file already exists.\r\n"},
    Row{193, "%1 is not a valid Win32 application.\r\n"},
    Row{206, "The filename or extension is too long.\r\n"},
    Row{222, "The file type being saved or retrieved has been blocked.\r\n"},
    Row{234, "More data is available.\r\n"},
    Row{259, "No more data is available.\r\n"},
    Row{267, "The directory name is invalid.\r\n"},
    Row{350, "No action was taken as a system reboot is required.\r\n"},
    Row{351, "The shutdown operation failed.\r\n"},
    Row{352, "The restart operation failed.\r\n"},
    Row{353, "The maximum number of sessions has been reached.\r\n"},
    Row{1008, "An attempt was made to reference a token that does not exist.\r\n"},
    Row{1009, "The configuration registry database is corrupt.\r\n"},
    Row{1010, "The configuration registry key is invalid.\r\n"},
    Row{1011, "The configuration registry key could not be opened.\r\n"},
    Row{1012, "The configuration registry key could not be read.\r\n"},
    Row{1013, "The configuration registry key could not be written.\r\n"},
    Row{1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could "
              "not read in, or write out, or flush, one of the files that contain the system's "
              "image of the registry.\r\n"},
    Row{1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    Row{1067, "The process terminated unexpectedly.\r\n"},
    Row{1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    Row{1117, "The request could not be performed because of an I/O device error.\r\n"},
    Row{1168, "Element not found.\r\n"},
    Row{1223, "The operation was canceled by the user.\r\n"},
    Row{1460, "This operation returned because the timeout period expired.\r\n"},
    Row{1602, "User cancelled installation.\r\n"},
    Row{1603, "Fatal error during installation.\r\n"},
    Row{1605, "This action is only valid for products that are currently installed.\r\n"},
    Row{1618, "Another installation is already in progress. Complete that installation before "
              "proceeding with this install.\r\n"},
    Row{1619, "This installation package could not be opened. Verify that the package exists and "
              "that you can access it, or contact the application vendor to verify that this is a "
              "valid Windows Installer package.\r\n"},
    Row{1620, "This installation package could not be opened. Contact the application vendor to "
              "verify that this is a valid Windows Installer package.\r\n"},
    Row{1638, "Another version of this product is already installed. Installation of this version "
              "cannot continue. To configure or remove the existing version of this product, use "
              "Add/Remove Programs on the Control Panel.\r\n"},
    Row{1639, "Invalid command line argument. Consult the Windows Installer SDK for detailed "
              "command line help.\r\n"},
    Row{1641, "The requested operation completed successfully. The system will be restarted so "
              "the changes can take effect.\r\n"},
    Row{3010, "The requested operation is successful. Changes will not be effective until the "
              "system is rebooted.\r\n"},
    Row{6700, "The transaction handle associated with this operation is not valid.\r\n"},
    Row{6701, "The requested operation was made in the context of a transaction that is no longer "
              "active.\r\n"},
    Row{6848, "The operation could not be completed due to a transactional conflict.\r\n"},
};

// Texts of HRESULTs that are not Win32 errors (COM).
constexpr std::array kHresultTexts = {
    Row{0x80004001u, "Not implemented\r\n"},
    Row{0x80004002u, "No such interface supported\r\n"},
    Row{0x80004003u, "Invalid pointer\r\n"},
    Row{0x80004005u, "Unspecified error\r\n"},
    Row{0x80010106u, "Cannot change thread mode after it is set.\r\n"},
    Row{0x80010119u, "Security must be initialized before any interfaces are marshalled or "
                     "unmarshalled. It cannot be changed once initialized.\r\n"},
    Row{0x80040154u, "Class not registered\r\n"},
    Row{0x800401F0u, "CoInitialize has not been called.\r\n"},
};

}  // namespace

// Both lookups are linear scans. The tables are small and unsorted, so row order does not matter
// as long as no code appears twice in a table.
std::optional<std::string> system_message(std::int32_t hresult) {
  // Reinterpreting the signed value as unsigned makes the bit masks and the comparisons with the
  // unsigned table codes exact. For example, E_FAIL arrives as a negative int32 and becomes
  // 0x80004005.
  const auto h = static_cast<std::uint32_t>(hresult);
  // COM codes such as 0x80040154 fit neither Win32 form below, so they can only be found here.
  for (const auto& row : kHresultTexts) {
    if (row.code == h) return std::string(row.text);
  }
  std::uint32_t code;
  // The form that hresult_from_win32 builds: the low 16 bits are the Win32 number. For example,
  // 0x80070005 gives code 5, "Access is denied.", and 0x80070057 (E_INVALIDARG) gives 87, "The
  // parameter is incorrect.".
  if ((h & 0xFFFF0000u) == 0x80070000u) {
    code = h & 0xFFFFu;
  } else if (h <= 0xFFFFu) {
    code = h;  // a plain Win32 number
  } else {
    return std::nullopt;
  }
  // This is reached both for unwrapped HRESULTs and for plain numbers, so 0x80070002 and 2 return
  // the same text.
  for (const auto& row : kWin32Texts) {
    if (row.code == code) return std::string(row.text);
  }
  return std::nullopt;
}

}  // namespace installer::platform
