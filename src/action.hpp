// The mode of a run, chosen once at start-up from the single-instance result,
// --uninstall and the installed state of the release (its uninstall entry and
// the installation record in its directory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/paths.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "install_config_file.hpp"

namespace installer {

// Why the installed state refuses this installer.
struct ActionError {
  struct NewerVersionInstalled {};
  // The error of opening the uninstall entry (not part of the text).
  struct NotInstalled { Error error; };
  struct DifferentPatch {};

  using Variant = std::variant<NewerVersionInstalled, NotInstalled, DifferentPatch>;
  Variant value;

  template <class T>
  ActionError(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  template <class T> bool is() const { return std::holds_alternative<T>(value); }
};

// "a newer version is already installed", "the installation for this
// uninstaller is not installed", "the installation has a different patch than
// this uninstaller".
std::string action_error_text(const ActionError& error);

// The mode of a run; it owns the installed record it carries.
struct Action {
  struct Install {};
  struct Uninstall { InstallConfig config; };
  struct Patch { InstallConfig config; };
  struct Invalid { ActionError error; };
  struct Clean {
    std::optional<Path> install_location;  // canonical, when it could be read
    std::optional<InstallConfig> config;   // when it could be read and was sound
  };
  struct Plugin {};
  struct AlreadyRunning {};
  struct Modify { InstallConfig config; };

  using Variant = std::variant<Install, Uninstall, Patch, Invalid, Clean, Plugin, AlreadyRunning, Modify>;
  Variant value;

  template <class T>
  Action(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> T* get() { return std::get_if<T>(&value); }
  template <class T> const T* get() const { return std::get_if<T>(&value); }
};

// The variant's name ("Install", "AlreadyRunning").
std::string_view action_name(const Action& action);

// Chooses the mode. Never fails: every failure of reading the installed state
// becomes a variant (and an error event). A second instance touches nothing.
// `installer_patch` is the patch number this installer carries.
Action choose_action(bool is_first_instance, bool uninstall,
                     std::uint32_t installer_patch);
// The same with this release's patch number.
Action choose_action(bool is_first_instance, bool uninstall);

}  // namespace installer
