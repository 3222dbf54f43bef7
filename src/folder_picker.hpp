// The system's folder picker for the "Browse" buttons: the common file dialog
// in folder mode, opened at the folder a field names or the nearest one above
// it that exists.
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"
#include "windows_error.hpp"

namespace installer {

// The folder the user chose, or the dialog's error. The user's cancelling is
// the error HRESULT_FROM_WIN32(ERROR_CANCELLED) (0x800704C7); callers leave
// their field unchanged on any error.
Expected<Path, WindowsError> pick_folder(const Path& start);

}  // namespace installer
