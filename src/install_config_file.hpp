// The file install_config.json in the installation directory: writing it in
// the install step without ever losing the record it replaces, and reading it
// back from a directory.
#pragma once

#include <string>
#include <variant>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "error.hpp"
#include "install_config.hpp"
#include "json_error.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace installer {

// The failure of reading install_config.json from a directory. Each variant
// holds the path as text and the error that caused it.
struct InstallConfigError {
  // The directory could not be made canonical.
  struct CanonicalizeDir {
    std::string path;
    platform::OsError source;
    bool operator==(const CanonicalizeDir&) const = default;
  };
  // The file could not be opened.
  struct OpenFile {
    std::string path;
    platform::OsError source;
    bool operator==(const OpenFile&) const = default;
  };
  // The file could not be read as an InstallConfig.
  struct Deserialize {
    std::string path;
    JsonError source;
    bool operator==(const Deserialize&) const = default;
  };

  using Variant = std::variant<CanonicalizeDir, OpenFile, Deserialize>;
  Variant value;

  template <class T>
  InstallConfigError(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const InstallConfigError&) const = default;
};

// "installation configuration dir `P` can not be canonicalized: `E`",
// "installation configuration file `P` can not be opened: `E`",
// "installation configuration file `P` can not be deserialized: `E`".
std::string install_config_error_text(const InstallConfigError& e);

// The install step's writer: writes the record as install_dir/install_config.json.
// The document goes into a new file beside the old one, which is flushed to the
// disk and then renamed over it, so the old record stays whole until the new one
// is complete; on any failure the new file is removed and the old record stays.
// Failures: creating the new file or putting it in place gives `FileCreate` with
// the path of install_config.json; a record that cannot be written (a path that
// is not Unicode) or a failing write gives `JsonError`. The caller logs
// "Writing installation info file" before it.
// The record written is remembered as this run's own (see below).
Result<void> write_install_config_json(const Path& install_dir, const InstallConfig& config);

// Reads install_config.json from a directory: the directory is made canonical,
// the file name joined onto it, the file opened and read with visit_install_config.
Expected<InstallConfig, InstallConfigError> read_install_config(const Path& dir);

// This run's own records. The clean-up script of a removal must never start
// for a folder that a later installation took (another run that installed
// there after this one chose its mode), yet the record that stood in the
// folder when this run chose its mode, or that this run wrote itself, is no
// later installation's, whatever it reads back as. So the run remembers, for
// each canonical folder, its record's identity and last write as it found it
// and after each write of its own; a record replaced since (a new file renamed
// over it) or written to since is no longer the run's own.
// A run is one process, so the memory is the process's; a mutex guards it, as
// the window runs its work on threads of its own.

// Remembers the record of `install_dir` (canonical) as it stands now, reached
// without following a link: a regular file there is this run's own, and
// anything else or nothing leaves the folder without one. Nothing is
// remembered when the folder cannot be looked at.
void remember_found_install_config(const Path& install_dir);
// Whether `record`, the metadata of the record of `install_dir` (canonical)
// with a link not followed, is the one this run remembered for that folder,
// unchanged.
bool is_own_install_config(const Path& install_dir, const platform::Metadata& record);
// Forgets every record remembered: for tests that play several runs in one
// process.
void forget_own_install_configs();

}  // namespace installer
