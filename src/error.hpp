// The program's one error enumeration, its display and debug texts, and the
// small file operations that turn system failures into the right variant.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "json_error.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/os_error.hpp"
#include "windows_error.hpp"

namespace installer {

using platform::OsError;

// The standard failures of integer parsing.
enum class ParseIntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
struct ParseIntError {
  ParseIntErrorKind kind = ParseIntErrorKind::InvalidDigit;
  bool operator==(const ParseIntError&) const = default;
};
std::string parse_int_error_text(const ParseIntError& e);

// The failure of a run on the task runtime (cancelled or ended by a fault).
struct TaskJoinError {
  std::string text;
  bool operator==(const TaskJoinError&) const = default;
};

// Failures around the embedded installer data.
struct FileError {
  struct FileCreation { std::string text; bool operator==(const FileCreation&) const = default; };
  struct FileDeletion { std::string text; bool operator==(const FileDeletion&) const = default; };
  struct DirectoryCreation { std::string text; bool operator==(const DirectoryCreation&) const = default; };
  struct FileDecompress { OsError source; Path path; bool operator==(const FileDecompress&) const = default; };
  struct FileCompress { OsError source; Path path; bool operator==(const FileCompress&) const = default; };
  struct FileNotWritten { bool operator==(const FileNotWritten&) const = default; };
  struct EmptySource { Path path; bool operator==(const EmptySource&) const = default; };
  struct Io { OsError error; bool operator==(const Io&) const = default; };
  struct StripPrefix { bool operator==(const StripPrefix&) const = default; };  // "prefix not found"
  struct Utf8 { Utf8Failure error; };

  using Variant = std::variant<FileCreation, FileDeletion, DirectoryCreation, FileDecompress,
                               FileCompress, FileNotWritten, EmptySource, Io, StripPrefix, Utf8>;
  Variant value;

  template <class T>
  FileError(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  std::size_t index() const { return value.index(); }
  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> const T* get() const { return std::get_if<T>(&value); }
};

struct Error {
  struct Action { std::string text; };
  struct ConfigurationError { std::string text; };
  struct UnexpectedReturnCode { std::string command; std::int32_t status_code = 0; };
  struct Io { OsError error; };
  struct InstallerAlreadyRunning {};
  struct DirectoryCreate { OsError source; Path path; };
  struct DirectoryDelete { OsError source; Path path; };
  struct FileCreate { OsError source; Path path; };
  struct FileDecompression { OsError source; Path path; };
  struct FileDeletion { OsError source; Path path; };
  struct FileCanonicalize { OsError source; Path path; };
  struct MsiProduct { std::uint32_t return_code = 0; std::string message; };
  struct MutexError { std::string text; };
  struct ParseInt { ParseIntError error; };
  struct PathCreationErrors { std::vector<std::string> errors; };
  struct PathModificationErrors { std::vector<std::string> errors; };
  struct PathDeletionErrors { std::vector<std::string> errors; };
  struct ProductNotFound {};
  struct JoinError { TaskJoinError error; };
  struct Resource { std::string text; };
  struct RestartManager { std::int32_t code = 0; std::string message; };
  struct RegistryEncodeError { std::string text; };
  struct RunningProcesses { std::vector<std::string> processes; };
  struct JsonError { ::installer::JsonError error; };
  struct InstallerDataError { FileError error; };
  struct MissingInstallerData { std::vector<std::string> files; };
  struct Windows { WindowsError error; };
  struct WindowsExplorer {};
  struct MissingTermAndCondition {};
  struct PreInstallationScriptError {};

  using Variant =
      std::variant<Action, ConfigurationError, UnexpectedReturnCode, Io, InstallerAlreadyRunning,
                   DirectoryCreate, DirectoryDelete, FileCreate, FileDecompression, FileDeletion,
                   FileCanonicalize, MsiProduct, MutexError, ParseInt, PathCreationErrors,
                   PathModificationErrors, PathDeletionErrors, ProductNotFound, JoinError,
                   Resource, RestartManager, RegistryEncodeError, RunningProcesses, JsonError,
                   InstallerDataError, MissingInstallerData, Windows, WindowsExplorer,
                   MissingTermAndCondition, PreInstallationScriptError>;
  Variant value;

  template <class T>
  Error(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  // The variant's number in the enumeration (0..29).
  std::size_t index() const { return value.index(); }
  template <class T> bool is() const { return std::holds_alternative<T>(value); }
  template <class T> const T* get() const { return std::get_if<T>(&value); }
};

inline constexpr std::size_t kErrorVariantCount = std::variant_size_v<Error::Variant>;
inline constexpr std::size_t kFileErrorVariantCount = std::variant_size_v<FileError::Variant>;

template <class T>
using Result = Expected<T, Error>;

// The inner error that a variant reports as its cause.
using ErrorSource = std::variant<OsError, ParseIntError, TaskJoinError, ::installer::JsonError,
                                 FileError, Utf8Failure>;

std::string fmt_error(const Error& e);
std::string fmt_file_error(const FileError& e);
std::string debug_fmt_error(const Error& e);
std::string debug_fmt_file_error(const FileError& e);
// The variant's name ("FileCreate").
std::string_view error_variant_name(const Error& e);

std::optional<ErrorSource> error_source(const Error& e);
std::optional<ErrorSource> file_error_source(const FileError& e);
// The display text of an inner error.
std::string error_source_text(const ErrorSource& s);

// A TRY adapter for operations on a file or directory: the OsError becomes the
// variant `V` (FileCreate, DirectoryCreate, ...) with the path.
//   auto file = TRY(platform::File::create(path), with_path<Error::FileCreate>(path));
template <class V>
auto with_path(const Path& path) {
  return [&path](OsError error) -> Error { return V{std::move(error), path}; };
}

// Creates the file for writing (created when missing, emptied when present).
Result<platform::File> create_file_checked(Path path);
// Creates the directory with every missing parent; an existing directory is success.
Result<void> create_dir_checked(Path path);
// Decompresses the Zstandard frames in data into the file at path. The frames
// are decoded into a new file beside it, which replaces the name only when
// decoding ended whole (and, when `expected_size` is given, gave exactly that
// many bytes): a frame cut short ("incomplete frame"), a damaged frame or a
// wrong length fails and keeps whatever stood at the name before.
Result<void> decompress_to_file(const Path& path, std::span<const std::uint8_t> data,
                                std::optional<std::uint64_t> expected_size = std::nullopt);

// Decompresses frames into files one after the other, keeping its decoder and
// buffer between files (as extracting a whole table does). One decoder serves
// one thread; each worker of a parallel extraction has its own.
class FrameDecoder {
 public:
  FrameDecoder();
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // The memory a decoder holds while it decodes `frame` (its window, its
  // buffers and the part of the frame read but not yet given back), for
  // callers that bound the memory of several decoders at work together.
  static std::uint64_t memory_for(std::span<const std::uint8_t> frame);

  // As the function `decompress_to_file`.
  Result<void> decompress_to_file(const Path& path, std::span<const std::uint8_t> data,
                                  std::optional<std::uint64_t> expected_size = std::nullopt);

  // The same for the entry `name` of an opened directory (a plain name);
  // `path` names the file in errors. When `source` holds the frames, they are
  // read from its file rather than from memory.
  Result<void> decompress_into(const platform::Directory& dir, std::string_view name,
                               std::span<const std::uint8_t> data,
                               std::optional<std::uint64_t> expected_size, const Path& path,
                               const platform::MappedFile* source = nullptr);

 private:
  // Decodes into an open file; the number of bytes written.
  Result<std::uint64_t> decode(platform::File& file, std::span<const std::uint8_t> data,
                               const Path& path, const platform::MappedFile* source);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace installer
