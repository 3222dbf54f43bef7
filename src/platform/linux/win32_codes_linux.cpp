/*
 * Turns errno values into Win32 error codes, folding several into one: permission, directory and
 * read-only errors all become access denied.
 */
#include <cerrno>

#include "platform/win32_codes.hpp"

namespace installer::platform::win32 {

std::uint32_t from_errno(int code) {
  switch (code) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorOutOfMemory;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EEXIST: return kErrorAlreadyExists;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EINVAL: return kErrorInvalidParameter;
    // Any errno not listed, such as EIO, becomes the general failure code.
    default: return kErrorGenFailure;
  }
}

}  // namespace installer::platform::win32
