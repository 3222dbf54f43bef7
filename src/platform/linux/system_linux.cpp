// Machine facts: known folders and the temporary folder as directories of the
// machine root, the UTC clock, and the preferred languages from the locale
// environment.
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/faults.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/system.hpp"

namespace installer::platform {

namespace {

std::mutex g_overrides_mutex;
// Optional clock and language values. When set, system_time_utc and preferred_languages return
// them in place of the real ones; g_overrides_mutex guards them.
std::optional<SystemOverrides> g_overrides;

// The Win32 error for a failed directory creation.
std::uint32_t win32_from_errno(const OsError& e) {
  if (!e.code) return 3;  // ERROR_PATH_NOT_FOUND
  switch (*e.code) {
    case ENOENT:
    case ENOTDIR:
    // EEXIST means a non-directory already sits on the path, so it is treated as a path that
    // cannot be reached.
    case EEXIST: return 3;       // ERROR_PATH_NOT_FOUND: something else is in the way
    case EACCES:
    case EPERM: return 5;        // ERROR_ACCESS_DENIED
    case ENOSPC: return 112;     // ERROR_DISK_FULL
    case EROFS: return 19;       // ERROR_WRITE_PROTECT
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    default: return 1117;        // ERROR_IO_DEVICE
  }
}

// Puts the low 16 bits of the Win32 code under facility 7 with the failure bit set: 5 gives
// 0x80070005.
std::int32_t hresult_from(std::uint32_t win32) {
  return static_cast<std::int32_t>(0x80070000u | (win32 & 0xFFFFu));
}

Path folder_path(KnownFolder folder) {
  const Path root = machine_root();
  switch (folder) {
    case KnownFolder::ProgramFilesX64: return root / "Program Files";
    case KnownFolder::Windows: return root / "Windows";
    case KnownFolder::ProgramData: return root / "ProgramData";
    case KnownFolder::CommonPrograms:
      return root / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    case KnownFolder::CommonStartup:
      return root / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
    case KnownFolder::PublicDesktop: return root / "Users" / "Public" / "Desktop";
  }
  // Reached only for a value outside the enumerators listed above.
  return root;
}

// "de_CH.UTF-8@euro" as a BCP-47 tag ("de-CH"); nothing for the C locale.
std::optional<std::string> tag_from_locale(std::string_view name) {
  std::string_view modifier;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  // With no '_', find gives npos and the whole name becomes the language: "en" gives "en".
  std::string language(name.substr(0, name.find('_')));
  std::string region;
  if (auto us = name.find('_'); us != std::string_view::npos) region = std::string(name.substr(us + 1));
  for (char c : language) {
    // The language must be ASCII letters only; the region is taken unchecked.
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return std::nullopt;
  }
  if (language.empty()) return std::nullopt;
  std::string script;
  // "sr_RS@latin" gives language sr, region RS and script Latn, so the tag is "sr-Latn-RS".
  // "zh_TW.UTF-8" gives "zh-Hant-TW".
  if (modifier == "latin") script = "Latn";
  else if (modifier == "cyrillic") script = "Cyrl";
  else if (language == "zh" && (region == "CN" || region == "SG")) script = "Hans";
  else if (language == "zh" && (region == "TW" || region == "HK" || region == "MO")) script = "Hant";
  std::string tag = language;
  if (!script.empty()) tag += "-" + script;
  if (!region.empty()) tag += "-" + region;
  return tag;
}

// A variable set to the empty string counts as unset, so LC_ALL="" falls through to LC_MESSAGES.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

// Creates the folder on each call, so a returned path names an existing directory. A creation
// failure comes back as an HRESULT built from the Win32 code.
Expected<Path, std::int32_t> known_folder(KnownFolder folder) {
  if (auto code = faults::take("system.known_folder")) return fail(*code);
  const Path path = folder_path(folder);
  if (auto made = platform::create_directories(path); !made) {
    return fail(hresult_from(win32_from_errno(made.error())));
  }
  return path;
}

Expected<Path, std::uint32_t> temp_path() {
  // Unlike known_folder, failures here are plain Win32 codes, so the injected code is passed on as
  // unsigned.
  if (auto code = faults::take("system.temp_path")) return fail(static_cast<std::uint32_t>(*code));
  const Path path = machine_root() / "Users" / "User" / "AppData" / "Local" / "Temp";
  if (auto made = platform::create_directories(path); !made) {
    return fail(win32_from_errno(made.error()));
  }
  return path / "";  // with the trailing separator
}

SystemTime system_time_utc() {
  {
    std::lock_guard lock(g_overrides_mutex);
    // An overridden time is returned as stored; the lock is released before the real clock is
    // read.
    if (g_overrides && g_overrides->time) return *g_overrides->time;
  }
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  gmtime_r(&seconds, &tm);
  SystemTime t;
  // tm_year counts from 1900 and tm_mon from 0; tm_wday counts from Sunday as 0.
  t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  t.day = static_cast<std::uint16_t>(tm.tm_mday);
  t.hour = static_cast<std::uint16_t>(tm.tm_hour);
  t.minute = static_cast<std::uint16_t>(tm.tm_min);
  t.second = static_cast<std::uint16_t>(tm.tm_sec);
  t.day_of_week = static_cast<std::uint16_t>(tm.tm_wday);
  // The sub-second part of the epoch count: 5123 ms since the epoch gives 123.
  t.milliseconds = static_cast<std::uint16_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  return t;
}

Expected<std::vector<std::string>, std::int32_t> preferred_languages() {
  // The fault check comes before the overrides, so an injected failure wins even when languages
  // are overridden.
  if (auto code = faults::take("system.preferred_languages")) return fail(*code);
  {
    std::lock_guard lock(g_overrides_mutex);
    if (g_overrides && g_overrides->languages) return *g_overrides->languages;
  }
  // The locale of messages, as the C library chooses it.
  const char* locale = env("LC_ALL");
  // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG.
  if (!locale) locale = env("LC_MESSAGES");
  if (!locale) locale = env("LANG");
  const std::optional<std::string> locale_tag =
      locale ? tag_from_locale(locale) : std::optional<std::string>();

  std::vector<std::string> tags;
  // Drops empty results and duplicates, keeping the order in which tags were first seen.
  const auto add = [&](const std::optional<std::string>& tag) {
    if (!tag) return;
    for (const auto& t : tags) {
      if (t == *tag) return;
    }
    tags.push_back(*tag);
  };
  // LANGUAGE lists the user's languages in order; the C library ignores it in the C locale.
  if (const char* list = env("LANGUAGE"); list && locale_tag) {
    // With LANGUAGE=fr:de_DE and LANG=en_US.UTF-8 the result is fr, de-DE, en-US. With LANG=C,
    // locale_tag is empty, LANGUAGE is skipped and the list comes back empty.
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(tag_from_locale(rest.substr(0, colon)));
      // An empty item, as in "fr::de", yields no tag and is skipped by add.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // The locale's own tag comes last and is left out when LANGUAGE already named it.
  add(locale_tag);
  return tags;
}

void set_system_overrides(std::optional<SystemOverrides> overrides) {
  std::lock_guard lock(g_overrides_mutex);
  // Passing nothing clears every override at once.
  g_overrides = std::move(overrides);
}

std::optional<std::string> environment_variable(std::string_view name) {
  // Unlike env, a variable set to the empty string comes back as an empty string, not nothing.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace installer::platform
