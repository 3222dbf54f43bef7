// Windows error numbers and HRESULTs that the stand-ins of the platform layer
// return, so that callers decide on the same codes as they would on Windows.
#pragma once

#include <cstdint>

namespace installer::platform::win32 {

// Win32 error numbers.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidData = 13;
inline constexpr std::uint32_t kErrorOutOfMemory = 14;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorBusy = 170;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorBadFileType = 222;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorFailShutdown = 351;
inline constexpr std::uint32_t kErrorFailRestart = 352;
inline constexpr std::uint32_t kErrorRequestOutOfSequence = 776;
inline constexpr std::uint32_t kErrorBadDb = 1009;
inline constexpr std::uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;
inline constexpr std::uint32_t kErrorNoAssociation = 1155;
inline constexpr std::uint32_t kErrorCancelled = 1223;
inline constexpr std::uint32_t kErrorInvalidTransaction = 6700;
inline constexpr std::uint32_t kErrorTransactionNotActive = 6701;
inline constexpr std::uint32_t kErrorTransactionalConflict = 6848;

// HRESULTs.
inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kSFalse = 1;
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kEOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t kRegdbEClassNotReg = static_cast<std::int32_t>(0x80040154u);
inline constexpr std::int32_t kRpcEChangedMode = static_cast<std::int32_t>(0x80010106u);
inline constexpr std::int32_t kRpcETooLate = static_cast<std::int32_t>(0x80010119u);
inline constexpr std::int32_t kStgEInvalidHeader = static_cast<std::int32_t>(0x80030FFBu);

// 0x80070000 with the low 16 bits of a Win32 error number (0 stays 0).
constexpr std::int32_t hresult_from_win32(std::uint32_t error) {
  if (static_cast<std::int32_t>(error) <= 0) return static_cast<std::int32_t>(error);
  return static_cast<std::int32_t>((error & 0xFFFFu) | 0x80070000u);
}

// The Win32 error number closest to a system error code of this build (errno).
std::uint32_t from_errno(int code);

}  // namespace installer::platform::win32
