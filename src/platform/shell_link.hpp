// Shell links (the ShellLink object with its persist-file interface): a small
// text file of our own that names a target, its arguments and the working
// directory. Saving writes a new file beside the link and renames it over the
// old one, so a link is always either the old one or the new one, whole.
//
// File format (UTF-8, lines ending in "\n"):
//   [ShellLink]
//   Version=1
//   Target=<text>
//   Arguments=<text>
//   WorkingDirectory=<text>
// Values escape "\\" as "\\\\", tab as "\\t", line feed as "\\n" and carriage
// return as "\\r" (escape_record_field, base/text.hpp).
// Unknown keys are skipped when loading, so later versions can add settings.
//
// Every call returns an HRESULT (0 = S_OK). Fault injection
// (platform/faults.hpp), codes are HRESULTs:
//   "shell_link.create", "shell_link.set_working_directory", "shell_link.set_path",
//   "shell_link.set_arguments", "shell_link.save", "shell_link.load"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "base/result.hpp"

namespace installer::platform {

struct ShellLinkData {
  std::string target;
  std::string arguments;
  std::string working_directory;

  bool operator==(const ShellLinkData&) const = default;
};

class ShellLink {
 public:
  // CoCreateInstance(CLSID_ShellLink): an empty link.
  static Expected<ShellLink, std::int32_t> create();

  std::int32_t set_working_directory(std::string_view directory);
  std::int32_t set_path(std::string_view target);
  std::int32_t set_arguments(std::string_view arguments);
  const ShellLinkData& data() const { return data_; }

  // IPersistFile::Save(link, TRUE): writes the link, replacing a file of that
  // name. HRESULT_FROM_WIN32 of the failure: ERROR_PATH_NOT_FOUND when the
  // folder does not exist, ERROR_ACCESS_DENIED when it cannot be written, ...
  std::int32_t save(const Path& link) const;

  // IPersistFile::Load: reads a link back. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
  // for a missing file, STG_E_INVALIDHEADER for a file that is not a link.
  static Expected<ShellLinkData, std::int32_t> load(const Path& link);

 private:
  ShellLink() = default;
  ShellLinkData data_;
};

}  // namespace installer::platform
