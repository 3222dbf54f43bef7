/*
 * Computes the values the installer falls back on, and none of them fails outward: a failure is
 * logged and replaced by an empty path, EN, or another folder. Every known-folder lookup goes
 * through known_folder_text, which also counts a folder name that cannot become text as a failure.
 * The temporary folder feeds the default log file, whose name comes from the release constants and
 * the current UTC time.
 */
#include "defaults.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "windows_error.hpp"

namespace installer {

namespace {

constexpr std::string_view kTarget = "installer::defaults";
constexpr std::string_view kTempFolderName = "Temp";
// ERROR_NO_UNICODE_TRANSLATION: a folder name that is not valid Unicode.
constexpr std::uint32_t kNoUnicodeTranslation = 1113;

// The known folder, or the HRESULT of the failure; a name that is not valid
// Unicode counts as a failure.
Expected<Path, std::int32_t> known_folder_text(platform::KnownFolder folder) {
  auto path = platform::known_folder(folder);
  if (!path) return fail(path.error());
  // A folder whose name cannot be turned into text fails with the HRESULT of
  // ERROR_NO_UNICODE_TRANSLATION, so callers handle it exactly like a folder the system cannot
  // find.
  if (!path_text(*path)) return fail(hresult_from_win32(kNoUnicodeTranslation));
  return std::move(*path);
}

}  // namespace

Path default_install_dir() {
  auto folder = known_folder_text(platform::KnownFolder::ProgramFilesX64);
  if (!folder) {
    LOG_ERROR(kTarget, "Error while retrieving default installation dir: {}",
              windows_error_text(folder.error()));
    // An empty path, not an error, goes back to the caller.
    return Path();
  }
  return *folder / std::string(kMakerName) / std::string(kReleaseName);
}

Language language_from_preferred(std::span<const std::string> tags) {
  static constexpr std::array<std::pair<std::string_view, Language>, 9> kPrefixes = {{
      {"de-", Language::DE},
      {"en-", Language::EN},
      {"es-", Language::ES},
      {"fr-", Language::FR},
      {"it-", Language::IT},
      {"ja-", Language::JA},
      {"ko-", Language::KO},
      {"ru-", Language::RU},
      {"zh-Hans", Language::ZH},
  }};
  // Tags are tried in the user's order and each is checked against every prefix, so the first
  // matching tag wins: ["pt-BR", "fr-CA", "de-DE"] gives FR. A bare "en", or "zh-Hant", matches
  // nothing.
  for (const auto& tag : tags) {
    for (const auto& [prefix, language] : kPrefixes) {
      if (std::string_view(tag).starts_with(prefix)) return language;
    }
  }
  return Language::EN;
}

Language system_ui_language() {
  auto tags = platform::preferred_languages();
  if (!tags) {
    LOG_ERROR(kTarget, "Error while retrieving system languages: {}",
              windows_error_text(tags.error()));
    return Language::EN;
  }
  return language_from_preferred(*tags);
}

std::string file_time_stamp(const platform::SystemTime& t) {
  // Day, month, year, hour, minute, second in that order; only the year has no fixed width.
  return fmt::format("{:02}{:02}{}{:02}{:02}{:02}", t.day, t.month, t.year, t.hour, t.minute,
                     t.second);
}

std::string log_file_name(const platform::SystemTime& time) {
  std::string name;
  // Spaces are dropped from the display name before the version numbers are appended.
  for (char c : kProductDisplayName) {
    if (c != ' ') name.push_back(c);
  }
  return fmt::format("{}{}{}-{}.log", name, kMajorVersion, kMinorVersion, file_time_stamp(time));
}

Path default_log_file() {
  return windows_temp_dir() / log_file_name(platform::system_time_utc());
}

Path windows_temp_dir() {
  if (auto windows = known_folder_text(platform::KnownFolder::Windows)) {
    Path temp = *windows / std::string(kTempFolderName);
    // The Windows Temp folder is used only when its metadata can be read; otherwise the process's
    // temporary path is tried.
    if (platform::metadata(temp)) return temp;
  }
  if (auto temp = platform::temp_path()) return std::move(*temp);
  // The system gives no temporary folder either: the current directory.
  return Path();
}

Path program_data_dir() {
  if (auto folder = known_folder_text(platform::KnownFolder::ProgramData)) {
    // Any failure of the lookup, including an unreadable name, falls through to the folder below
    // the machine root.
    return std::move(*folder);
  }
  // C:\ProgramData: the system drive is the machine root on this build.
  return platform::machine_root() / "ProgramData";
}

}  // namespace installer
