/*
 * Renders the installer's Error and FileError values as display and debug text, exposes their
 * inner causes, and decodes zstd data into files. The formatters and the source functions each
 * visit the alternatives of a variant, so the variant declarations, the name table in
 * error_variant_name and these visitors have to change together. FrameDecoder keeps one zstd
 * context and output buffer across calls. decompress_to_file opens the target's folder and hands
 * over to decompress_into, which writes a temporary file through decode and then renames it into
 * place. decode takes frames either from memory, giving back consumed pages in 1 MiB steps, or in
 * 256 KiB parts read from a mapped file.
 */
#include "error.hpp"
#include "base/overloaded.hpp"

#include "platform/memory.hpp"

// The decoder's memory estimates are in the part of the library's interface
// that is still marked experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include <fmt/format.h>

namespace installer {

namespace {


// Helpers used by the formatters below: a path as lossy text, a path quoted in debug form, and an
// OS error in its display and its debug form.
std::string disp(const Path& p) { return path_text_lossy(p); }
std::string dbg(const Path& p) { return debug_quote(path_text_lossy(p)); }
std::string os(const OsError& e) { return platform::os_error_text(e); }
std::string os_dbg(const OsError& e) { return platform::os_error_debug(e); }

// kNames is indexed by the kind's numeric value, so its order has to follow the enumerators of
// ParseIntErrorKind. For example, PosOverflow gives "ParseIntError { kind: PosOverflow }".
std::string parse_int_debug(const ParseIntError& e) {
  static constexpr const char* kNames[] = {"Empty", "InvalidDigit", "PosOverflow",
                                           "NegOverflow"};
  return fmt::format("ParseIntError {{ kind: {} }}", kNames[static_cast<int>(e.kind)]);
}

// An absent error length prints as None and a present one as Some(n). For example, valid_up_to 5
// with a length of 2 gives "Utf8Error { valid_up_to: 5, error_len: Some(2) }".
std::string utf8_debug(const Utf8Failure& f) {
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", f.valid_up_to,
                     f.error_len ? fmt::format("Some({})", *f.error_len) : std::string("None"));
}

// Shared debug form for every alternative that carries a `source` OS error and a `path`, used by
// alternatives of both FileError and Error.
template <class V>
std::string src_path(std::string_view name, const V& v) {
  return fmt::format("{} {{ source: {}, path: {} }}", name, os_dbg(v.source), dbg(v.path));
}

}  // namespace

// Gives a user-facing sentence for each parse kind. The return after the switch is reached only
// for a kind value outside the four enumerators.
std::string parse_int_error_text(const ParseIntError& e) {
  switch (e.kind) {
    case ParseIntErrorKind::Empty: return "cannot parse integer from empty string";
    case ParseIntErrorKind::InvalidDigit: return "invalid digit found in string";
    case ParseIntErrorKind::PosOverflow: return "number too large to fit in target type";
    case ParseIntErrorKind::NegOverflow: return "number too small to fit in target type";
  }
  return "invalid digit found in string";
}

// Builds the display text of a FileError: a fixed sentence per alternative, with the path and OS
// cause where the alternative has them. The Utf8 text comes from utf8_failure_text.
std::string fmt_file_error(const FileError& e) {
  using F = FileError;
  return std::visit(
      Overloaded{
          [](const F::FileCreation& v) { return "Could not create file: " + v.text; },
          [](const F::FileDeletion& v) { return "Could not delete file: " + v.text; },
          [](const F::DirectoryCreation& v) { return "Could not create directory: " + v.text; },
          [](const F::FileDecompress& v) {
            return fmt::format("Could not decompress {}: {}", disp(v.path), os(v.source));
          },
          [](const F::FileCompress& v) {
            return fmt::format("Could not compress {}: {}", disp(v.path), os(v.source));
          },
          [](const F::FileNotWritten&) { return std::string("File is not created/opened"); },
          [](const F::EmptySource& v) { return dbg(v.path) + " is empty"; },
          [](const F::Io& v) { return "IO Error: " + os(v.error); },
          [](const F::StripPrefix&) { return std::string("StripPrefix Error: prefix not found"); },
          [](const F::Utf8& v) { return "UTF8 Conversion Error: " + utf8_failure_text(v.error); },
      },
      e.value);
}

// Builds the debug text of a FileError: the alternative's name followed by its payload in quoted
// debug form. debug_fmt_error nests this form inside InstallerDataError(...).
std::string debug_fmt_file_error(const FileError& e) {
  using F = FileError;
  return std::visit(
      Overloaded{
          [](const F::FileCreation& v) { return "FileCreation(" + debug_quote(v.text) + ")"; },
          [](const F::FileDeletion& v) { return "FileDeletion(" + debug_quote(v.text) + ")"; },
          [](const F::DirectoryCreation& v) {
            return "DirectoryCreation(" + debug_quote(v.text) + ")";
          },
          [](const F::FileDecompress& v) { return src_path("FileDecompress", v); },
          [](const F::FileCompress& v) { return src_path("FileCompress", v); },
          [](const F::FileNotWritten&) { return std::string("FileNotWritten"); },
          [](const F::EmptySource& v) { return "EmptySource(" + dbg(v.path) + ")"; },
          [](const F::Io& v) { return "Io(" + os_dbg(v.error) + ")"; },
          [](const F::StripPrefix&) { return std::string("StripPrefix(StripPrefixError(()))"); },
          [](const F::Utf8& v) { return "Utf8(" + utf8_debug(v.error) + ")"; },
      },
      e.value);
}

// Builds the display text of an Error: a fixed prefix per alternative plus its payload. Nested
// payloads use their own display formatter (InstallerDataError goes through fmt_file_error), but
// Windows prints the debug form of its error. Process and file lists print in debug list form.
std::string fmt_error(const Error& e) {
  using E = Error;
  return std::visit(
      Overloaded{
          [](const E::Action& v) { return "Corrupted uninstall key encountered: " + v.text; },
          [](const E::ConfigurationError& v) {
            return "Wrong configuration encountered: " + v.text;
          },
          [](const E::UnexpectedReturnCode& v) {
            return fmt::format("Executed command {} returned non-zero: {}", v.command,
                               v.status_code);
          },
          [](const E::Io& v) { return "IO Error: " + os(v.error); },
          [](const E::InstallerAlreadyRunning&) {
            return std::string("Another installer is running");
          },
          [](const E::DirectoryCreate& v) {
            return fmt::format("Error while creating directory {}: {}", disp(v.path),
                               os(v.source));
          },
          [](const E::DirectoryDelete& v) {
            return fmt::format("Error while deleting directory {}: {}", disp(v.path),
                               os(v.source));
          },
          [](const E::FileCreate& v) {
            return fmt::format("Could not create file {}: {}", disp(v.path), os(v.source));
          },
          [](const E::FileDecompression& v) {
            return fmt::format("Could not decompress {}: {}", disp(v.path), os(v.source));
          },
          [](const E::FileDeletion& v) {
            return fmt::format("Could not delete {}: {}", disp(v.path), os(v.source));
          },
          [](const E::FileCanonicalize& v) {
            return fmt::format("Could not canonicalize {}: {}", disp(v.path), os(v.source));
          },
          [](const E::MsiProduct& v) {
            return fmt::format("Problem with retrieving installed product: {}, code: {}",
                               v.message, v.return_code);
          },
          [](const E::MutexError& v) { return "CreateMutex failed with error: " + v.text; },
          [](const E::ParseInt& v) { return "Parse Int Error: " + parse_int_error_text(v.error); },
          [](const E::PathCreationErrors&) { return std::string("Error while creating paths"); },
          [](const E::PathModificationErrors&) {
            return std::string("Error while modifying paths");
          },
          [](const E::PathDeletionErrors&) { return std::string("Error while deleting paths"); },
          [](const E::ProductNotFound&) { return std::string("Could not find product executable"); },
          [](const E::JoinError& v) { return "Async Join Error: " + v.error.text; },
          [](const E::Resource& v) { return "Problem with resource: " + v.text; },
          [](const E::RestartManager& v) {
            return fmt::format("Problem with restart manager: {}, code: {}", v.message, v.code);
          },
          [](const E::RegistryEncodeError& v) {
            return "Problem encoding registry data: " + v.text;
          },
          [](const E::RunningProcesses& v) {
            return "The following process(es) are still running: " + debug_list(v.processes);
          },
          [](const E::JsonError& v) {
            return "Problem generating or reading JSON structure: " + json_error_text(v.error);
          },
          [](const E::InstallerDataError& v) {
            return "Error while reading installer data: " + fmt_file_error(v.error);
          },
          [](const E::MissingInstallerData& v) {
            return "The following installer data are missing: " + debug_list(v.files);
          },
          [](const E::Windows& v) { return "Windows API: " + windows_error_debug(v.error); },
          [](const E::WindowsExplorer&) {
            return std::string("Windows Explorer found in running processes");
          },
          [](const E::MissingTermAndCondition&) {
            return std::string("Missing term and condition for silent installer");
          },
          [](const E::PreInstallationScriptError&) {
            return std::string("Pre installer script returned error");
          },
      },
      e.value);
}

std::string debug_fmt_error(const Error& e) {
  using E = Error;
  // `one` wraps a payload as Name(payload), and `list` renders a named vector field as Name {
  // field: [...] }. For example: PathDeletionErrors { errors: [...] }.
  auto one = [](std::string_view name, const std::string& payload) {
    return fmt::format("{}({})", name, payload);
  };
  auto list = [](std::string_view name, std::string_view field,
                 const std::vector<std::string>& v) {
    return fmt::format("{} {{ {}: {} }}", name, field, debug_list(v));
  };
  return std::visit(
      Overloaded{
          [&](const E::Action& v) { return one("Action", debug_quote(v.text)); },
          [&](const E::ConfigurationError& v) {
            return one("ConfigurationError", debug_quote(v.text));
          },
          [](const E::UnexpectedReturnCode& v) {
            return fmt::format("UnexpectedReturnCode {{ command: {}, status_code: {} }}",
                               debug_quote(v.command), v.status_code);
          },
          [&](const E::Io& v) { return one("Io", os_dbg(v.error)); },
          [](const E::InstallerAlreadyRunning&) { return std::string("InstallerAlreadyRunning"); },
          [](const E::DirectoryCreate& v) { return src_path("DirectoryCreate", v); },
          [](const E::DirectoryDelete& v) { return src_path("DirectoryDelete", v); },
          [](const E::FileCreate& v) { return src_path("FileCreate", v); },
          [](const E::FileDecompression& v) { return src_path("FileDecompression", v); },
          [](const E::FileDeletion& v) { return src_path("FileDeletion", v); },
          [](const E::FileCanonicalize& v) { return src_path("FileCanonicalize", v); },
          [](const E::MsiProduct& v) {
            return fmt::format("MsiProduct {{ return_code: {}, message: {} }}", v.return_code,
                               debug_quote(v.message));
          },
          [&](const E::MutexError& v) { return one("MutexError", debug_quote(v.text)); },
          [&](const E::ParseInt& v) { return one("ParseInt", parse_int_debug(v.error)); },
          [&](const E::PathCreationErrors& v) {
            return list("PathCreationErrors", "errors", v.errors);
          },
          [&](const E::PathModificationErrors& v) {
            return list("PathModificationErrors", "errors", v.errors);
          },
          [&](const E::PathDeletionErrors& v) {
            return list("PathDeletionErrors", "errors", v.errors);
          },
          [](const E::ProductNotFound&) { return std::string("ProductNotFound"); },
          [&](const E::JoinError& v) {
            // The payload is itself wrapped, so the result reads JoinError(JoinError("text")).
            return one("JoinError", fmt::format("JoinError({})", debug_quote(v.error.text)));
          },
          [&](const E::Resource& v) { return one("Resource", debug_quote(v.text)); },
          [](const E::RestartManager& v) {
            return fmt::format("RestartManager {{ code: {}, message: {} }}", v.code,
                               debug_quote(v.message));
          },
          [&](const E::RegistryEncodeError& v) {
            return one("RegistryEncodeError", debug_quote(v.text));
          },
          [&](const E::RunningProcesses& v) {
            return list("RunningProcesses", "processes", v.processes);
          },
          [&](const E::JsonError& v) { return one("JsonError", json_error_debug(v.error)); },
          [&](const E::InstallerDataError& v) {
            return one("InstallerDataError", debug_fmt_file_error(v.error));
          },
          [&](const E::MissingInstallerData& v) {
            return list("MissingInstallerData", "files", v.files);
          },
          [&](const E::Windows& v) { return one("Windows", windows_error_debug(v.error)); },
          [](const E::WindowsExplorer&) { return std::string("WindowsExplorer"); },
          [](const E::MissingTermAndCondition&) { return std::string("MissingTermAndCondition"); },
          [](const E::PreInstallationScriptError&) {
            return std::string("PreInstallationScriptError");
          },
      },
      e.value);
}

// The table is indexed by e.index(), so its order has to match the order of Error's alternatives.
// The static_assert below checks only the count, so reordering the alternatives needs this table
// reordered by hand.
std::string_view error_variant_name(const Error& e) {
  static constexpr std::string_view kNames[] = {
      "Action",          "ConfigurationError",     "UnexpectedReturnCode",
      "Io",              "InstallerAlreadyRunning", "DirectoryCreate",
      "DirectoryDelete", "FileCreate",             "FileDecompression",
      "FileDeletion",    "FileCanonicalize",       "MsiProduct",
      "MutexError",      "ParseInt",               "PathCreationErrors",
      "PathModificationErrors", "PathDeletionErrors", "ProductNotFound",
      "JoinError",       "Resource",               "RestartManager",
      "RegistryEncodeError", "RunningProcesses",   "JsonError",
      "InstallerDataError", "MissingInstallerData", "Windows",
      "WindowsExplorer", "MissingTermAndCondition", "PreInstallationScriptError"};
  static_assert(std::size(kNames) == kErrorVariantCount);
  return kNames[e.index()];
}

// Returns the inner cause of an Error for the alternatives that carry one: an OS, parse, join,
// JSON or file error. Every other alternative falls to the generic lambda and yields nullopt, so a
// new alternative with a cause needs its own entry here.
std::optional<ErrorSource> error_source(const Error& e) {
  using E = Error;
  return std::visit(
      Overloaded{
          [](const E::Io& v) -> std::optional<ErrorSource> { return v.error; },
          [](const E::DirectoryCreate& v) -> std::optional<ErrorSource> { return v.source; },
          [](const E::DirectoryDelete& v) -> std::optional<ErrorSource> { return v.source; },
          [](const E::FileCreate& v) -> std::optional<ErrorSource> { return v.source; },
          [](const E::FileDecompression& v) -> std::optional<ErrorSource> { return v.source; },
          [](const E::FileDeletion& v) -> std::optional<ErrorSource> { return v.source; },
          [](const E::FileCanonicalize& v) -> std::optional<ErrorSource> { return v.source; },
          [](const E::ParseInt& v) -> std::optional<ErrorSource> { return v.error; },
          [](const E::JoinError& v) -> std::optional<ErrorSource> { return v.error; },
          [](const E::JsonError& v) -> std::optional<ErrorSource> { return v.error; },
          [](const E::InstallerDataError& v) -> std::optional<ErrorSource> { return v.error; },
          [](const auto&) -> std::optional<ErrorSource> { return std::nullopt; },
      },
      e.value);
}

// Works the same way for FileError. Compress, decompress and Io give their OS error, Utf8 gives
// its failure, and StripPrefix gives a custom OS error with fixed text. All others give nullopt.
std::optional<ErrorSource> file_error_source(const FileError& e) {
  using F = FileError;
  return std::visit(
      Overloaded{
          [](const F::FileDecompress& v) -> std::optional<ErrorSource> { return v.source; },
          [](const F::FileCompress& v) -> std::optional<ErrorSource> { return v.source; },
          [](const F::Io& v) -> std::optional<ErrorSource> { return v.error; },
          [](const F::Utf8& v) -> std::optional<ErrorSource> { return v.error; },
          // The prefix-removal error has no payload of its own; its text is fixed.
          [](const F::StripPrefix&) -> std::optional<ErrorSource> {
            return platform::os_error_custom("prefix not found");
          },
          [](const auto&) -> std::optional<ErrorSource> { return std::nullopt; },
      },
      e.value);
}

// Renders a cause returned by error_source or file_error_source with the display formatter of its
// own type.
std::string error_source_text(const ErrorSource& s) {
  return std::visit(
      Overloaded{
          [](const OsError& v) { return os(v); },
          [](const ParseIntError& v) { return parse_int_error_text(v); },
          [](const TaskJoinError& v) { return v.text; },
          [](const ::installer::JsonError& v) { return json_error_text(v); },
          [](const FileError& v) { return fmt_file_error(v); },
          [](const Utf8Failure& v) { return utf8_failure_text(v); },
      },
      s);
}

// TRY turns a creation failure into Error::FileCreate carrying the path, so callers see which file
// failed.
Result<platform::File> create_file_checked(Path path) {
  return TRY(platform::File::create(path), with_path<Error::FileCreate>(path));
}

// A failure of platform::create_directories becomes Error::DirectoryCreate with the path attached.
// Success carries no value.
Result<void> create_dir_checked(Path path) {
  TRY(platform::create_directories(path), with_path<Error::DirectoryCreate>(path));
  return {};
}

namespace {

// Frees the decoder context when the unique_ptr that owns it in State is destroyed.
struct DctxDeleter {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Output buffer of the streaming decoder, chosen by measurement: small enough
// that decoded data is still in the processor's cache when it is written, large
// enough that writes stay few. Memory does not depend on the size of the file.
constexpr std::size_t kDecodeBufferSize = 256 << 10;

// Decoded input is given back in steps of this size: small, as several
// decoders may be at work at once, each holding up to this much.
constexpr std::size_t kReleaseStep = 1 << 20;

// Frames read from a file are read in parts of this size.
constexpr std::size_t kReadSize = 256 << 10;

}  // namespace

// Per-decoder storage kept across files. The zstd context and the output buffer are made on the
// first decode and then reused. `input` is allocated only once a frame is read from a mapped file.
struct FrameDecoder::State {
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::unique_ptr<std::uint8_t[]> input;  // for frames read from a file
};

FrameDecoder::FrameDecoder() : state_(std::make_unique<State>()) {}

// Estimates the peak memory of decoding one frame: the library's streaming estimate from the frame
// header, plus the output buffer and the release step. The fixed part is 262144 + 1048576 =
// 1310720 bytes. A header the library cannot read gets the estimate for a 1 KiB window instead.
std::uint64_t FrameDecoder::memory_for(std::span<const std::uint8_t> frame) {
  // A frame whose header cannot be read fails at once, with the smallest decoder.
  std::size_t window = ZSTD_estimateDStreamSize_fromFrame(frame.data(), frame.size());
  if (ZSTD_isError(window)) window = ZSTD_estimateDStreamSize(std::size_t{1} << 10);
  return window + kDecodeBufferSize + kReleaseStep;
}
FrameDecoder::~FrameDecoder() = default;

// A path without a folder, such as "out.bin", is written in ".". A failure to open the folder is
// reported as FileCreate of the full path.
Result<void> FrameDecoder::decompress_to_file(const Path& path, std::span<const std::uint8_t> data,
                                              std::optional<std::uint64_t> expected_size) {
  // The folder is the caller's choice: links in it are followed.
  const Path parent = path.has_parent_path() ? path.parent_path() : Path(".");
  auto dir = platform::Directory::open(parent);
  if (!dir) return fail(Error::FileCreate{dir.error(), path});
  return decompress_into(*dir, path.filename().native(), data, expected_size, path);
}

// Writes to a temporary name created in `dir`, and renames it to `name` only after decoding, the
// size check and the close all succeed, so `name` never holds a partly written file. On failure
// the temporary is closed and removed, the cleanup's own errors are ignored, and the first failure
// is returned.
Result<void> FrameDecoder::decompress_into(const platform::Directory& dir, std::string_view name,
                                           std::span<const std::uint8_t> data,
                                           std::optional<std::uint64_t> expected_size,
                                           const Path& path, const platform::MappedFile* source) {
  auto created = dir.create_temporary(name);
  if (!created) return fail(Error::FileCreate{created.error(), path});
  platform::File& file = created->first;
  const std::string& temp_name = created->second;
  auto written = [&]() -> Result<void> {
    const std::uint64_t size = TRY(decode(file, data, path, source));
    // An expected size turns a mismatch into a failure even when the frame decoded cleanly. For
    // example, 1000 bytes decoded against 1024 expected gives "decoded 1000 bytes where 1024 were
    // expected".
    if (expected_size && size != *expected_size) {
      return fail(Error::FileDecompression{
          platform::os_error_custom(fmt::format("decoded {} bytes where {} were expected", size,
                                                *expected_size)),
          path});
    }
    // Closing before the rename means a failure on close fails the file before it gets its final
    // name.
    if (auto c = file.close(); !c) return fail(Error::FileDecompression{c.error(), path});
    if (auto r = dir.rename(temp_name, name); !r) return fail(Error::FileCreate{r.error(), path});
    return {};
  }();
  if (!written) {
    (void)file.close();
    (void)dir.remove_file(temp_name);
  }
  return written;
}

// Streams every frame of `data` into `file` and returns the number of decoded bytes written.
Result<std::uint64_t> FrameDecoder::decode(platform::File& file, std::span<const std::uint8_t> data,
                                           const Path& path, const platform::MappedFile* source) {
  auto decode_error = [&](OsError cause) -> Result<std::uint64_t> {
    return fail(Error::FileDecompression{std::move(cause), path});
  };

  // The decoder is made once and reset between files; its buffers stay.
  if (!state_->ctx) {
    state_->ctx.reset(ZSTD_createDCtx());
    if (!state_->ctx) return decode_error(platform::os_error_custom("Allocation error"));
  } else {
    // Resetting only the session keeps the context and its buffers. A context is created just once
    // per FrameDecoder.
    ZSTD_DCtx_reset(state_->ctx.get(), ZSTD_reset_session_only);
  }
  ZSTD_DCtx* ctx = state_->ctx.get();
  // Loading an empty dictionary clears any dictionary an earlier use loaded, so each file decodes
  // without one.
  if (std::size_t rc = ZSTD_DCtx_loadDictionary(ctx, nullptr, 0); ZSTD_isError(rc)) {
    return decode_error(platform::os_error_custom(ZSTD_getErrorName(rc)));
  }
  if (!state_->buffer) state_->buffer.reset(new std::uint8_t[kDecodeBufferSize]);
  std::uint8_t* buffer = state_->buffer.get();

  // No bytes at all is not a frame: the input ends before the frame's header.
  if (data.empty()) return decode_error(platform::os_error_custom("incomplete frame"));

  // Frames in a mapped file are read from the file, part by part, and never
  // mapped. Frames in memory are read where they are, once: the memory of what
  // has been decoded is given back as decoding goes on, so memory does not
  // grow with the size of the payload.
  if (source && !source->holds(data.data(), data.size())) source = nullptr;
  // The read buffer of kReadSize bytes is allocated on the first frame that comes from a file and
  // is then kept.
  if (source && !state_->input) state_->input.reset(new std::uint8_t[kReadSize]);
  // Mapped input starts as an empty buffer (size 0), so the loop's first pass reads the first
  // part. Memory input is handed over whole, and `fed` starts at its full size.
  ZSTD_inBuffer in{data.data(), source ? 0 : data.size(), 0};
  std::size_t fed = in.size;  // the bytes of `data` handed to the decoder so far
  // Reads the next part of the frame from the file into the input buffer. For 600 KiB of data, the
  // parts are 256, 256 and 88 KiB. A short read means the file ends early, and it fails as an
  // incomplete frame.
  auto read_more = [&]() -> Result<void> {
    const std::size_t want = std::min(kReadSize, data.size() - fed);
    const std::size_t got = TRY(source->read(data.data() + fed, {state_->input.get(), want}),
                                with_path<Error::FileDecompression>(path));
    if (got < want) return fail(Error::FileDecompression{platform::os_error_custom("incomplete frame"), path});
    in = {state_->input.get(), got, 0};
    fed += got;
    return {};
  };
  std::size_t released = 0;
  // Applies only to memory input. Once at least `step` bytes have been consumed since the last
  // release, those pages are given back and `released` moves up to the decoder's position. With a
  // 1 MiB step and in.pos at 1.5 MiB, all 1.5 MiB are released at once.
  auto release_read = [&](std::size_t step) {
    if (!source && in.pos - released >= step) {
      platform::release_read_pages(data.data() + released, in.pos - released);
      released = in.pos;
    }
  };

  std::uint64_t total = 0;
  // Each pass refills the input if it is spent, decodes into the emptied output buffer and writes
  // whatever came out. Frames that follow one another are decoded in turn. The loop breaks only
  // when all input has been given and consumed and the decoder reports a complete frame.
  for (;;) {
    if (in.pos == in.size && fed < data.size()) TRY(read_more());
    ZSTD_outBuffer out{buffer, kDecodeBufferSize, 0};
    const std::size_t rc = ZSTD_decompressStream(ctx, &out, &in);
    // A decoder error, such as corrupt data, becomes FileDecompression of the path, with zstd's
    // error name as its text.
    if (ZSTD_isError(rc)) return decode_error(platform::os_error_custom(ZSTD_getErrorName(rc)));
    if (out.pos > 0) {
      // A write failure becomes FileDecompression of the path. `total` counts only bytes that were
      // written.
      TRY(file.write_all(buffer, out.pos), with_path<Error::FileDecompression>(path));
      total += out.pos;
    }
    release_read(kReleaseStep);
    // Any input left, either in the buffer or still in the file, means another pass whatever rc
    // says.
    if (in.pos < in.size || fed < data.size()) continue;
    if (rc == 0) break;  // the last frame is complete and flushed
    // Every byte is read and the decoder, with room to spare, still wants more:
    // the frame was cut short. With a full output it may still hold data.
    if (out.pos < out.size) return decode_error(platform::os_error_custom("incomplete frame"));
  }
  // Gives back the pages of memory input that stayed unreleased after the last full step.
  release_read(1);
  return total;
}

// Decodes with a one-off decoder whose context and buffers are made for this call and freed when
// it returns. Reusing a FrameDecoder across files avoids remaking them.
Result<void> decompress_to_file(const Path& path, std::span<const std::uint8_t> data,
                                std::optional<std::uint64_t> expected_size) {
  FrameDecoder decoder;
  return decoder.decompress_to_file(path, data, expected_size);
}

}  // namespace installer
