#include "installer_data/unarchive.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace installer {

namespace {

constexpr const char* kTarget = "installer::installer_data::unarchive";

constexpr std::string_view kFileNameMarker = "|qd_file_name|";
constexpr std::string_view kDirectoryMarker = "|qd_directory_name|";
constexpr std::string_view kContentMarker = "|qd_file_content|";
constexpr std::string_view kEndMarker = "|qd_archive_end|\n";
constexpr std::string_view kTempSuffix = ".qdziptmp";

// Reads and writes go through buffers of this size.
constexpr std::size_t kBufferSize = 8 << 10;

// The longest marker that classifies a line by its start.
constexpr std::size_t kLongestStartMarker = kDirectoryMarker.size();

using FileResult = Expected<void, FileError>;

bool ends_with(std::string_view bytes, std::string_view suffix) {
  return bytes.size() >= suffix.size() && bytes.substr(bytes.size() - suffix.size()) == suffix;
}

// Splits the archive into lines without holding a whole line: a line comes as
// one or more pieces. The first piece of a line holds at least its first
// kLongestStartMarker bytes (or the whole line) and the last piece at least its
// last kEndMarker.size() bytes (or the whole line), so markers are always seen
// whole.
class LineReader {
 public:
  struct Piece {
    std::string_view bytes;
    bool first = false;  // starts a line
    bool last = false;   // ends a line (at its LF or at the end of the file)
  };

  explicit LineReader(platform::File file) : file_(std::move(file)), buffer_(kBufferSize) {}

  // The next piece, or nothing at the end of the file.
  Expected<std::optional<Piece>, OsError> next() {
    for (;;) {
      const char* begin = buffer_.data() + pos_;
      const char* lf = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
      if (lf != nullptr) return take(static_cast<std::size_t>(lf - begin) + 1, true);
      if (eof_) {
        if (pos_ == end_) return std::optional<Piece>();
        return take(end_ - pos_, true);
      }
      if (end_ - pos_ < buffer_.size()) {
        if (auto filled = fill(); !filled) return fail(filled.error());
        continue;
      }
      // A full buffer without a line end: pass it on but for the bytes that
      // may begin the end marker.
      return take(end_ - pos_ - (kEndMarker.size() - 1), false);
    }
  }

 private:
  std::optional<Piece> take(std::size_t size, bool last) {
    Piece piece{std::string_view(buffer_.data() + pos_, size), at_line_start_, last};
    pos_ += size;
    at_line_start_ = last;
    return piece;
  }

  // Moves the unread bytes to the front and reads until the buffer is full or
  // the file ends.
  Expected<void, OsError> fill() {
    if (pos_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < buffer_.size()) {
      auto got = TRY(file_.read(buffer_.data() + end_, buffer_.size() - end_));
      if (got == 0) {
        eof_ = true;
        break;
      }
      end_ += got;
    }
    return {};
  }

  platform::File file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool at_line_start_ = true;
};

// A file written through a buffer.
class BufferedWriter {
 public:
  explicit BufferedWriter(platform::File file) : file_(std::move(file)) { buffer_.reserve(kBufferSize); }

  Expected<void, OsError> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBufferSize) TRY(flush());
    if (bytes.size() >= kBufferSize) return file_.write_all(bytes.data(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  Expected<void, OsError> close() {
    TRY(flush());
    return file_.close();
  }

 private:
  Expected<void, OsError> flush() {
    if (buffer_.empty()) return {};
    auto written = file_.write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

  platform::File file_;
  std::vector<char> buffer_;
};

enum class EntryKind : std::uint8_t { File, Directory };

// The reader's state for one archive file.
struct UnarchiveState {
  std::string name;  // bytes of the current entry's name so far
  std::optional<BufferedWriter> writer;
  std::optional<Path> temp_path;
  EntryKind kind = EntryKind::Directory;
  bool name_complete = false;
  // An entry has begun and not ended: its name, or a file's content, is open.
  bool entry_open = false;
  std::string entry_text;  // the completed name as text
};

FileError io_error(OsError error) { return FileError::Io{std::move(error)}; }

FileError invalid_name(std::string_view text) {
  return FileError::FileCreation{"invalid archive entry name " + debug_quote(text)};
}

// Whether `path` is `base` or lies below it, compared component by component.
bool path_below(const Path& path, const Path& base) {
  std::vector<Path> outer;
  for (const auto& part : base) {
    if (!part.empty()) outer.push_back(part);
  }
  std::size_t i = 0;
  for (const auto& part : path) {
    if (i == outer.size()) break;
    if (part.empty()) continue;
    if (part != outer[i]) return false;
    ++i;
  }
  return i == outer.size();
}

// Whether `dir` (the target joined with relative parts) resolves inside the
// target: the deepest part of it that exists, with its links resolved, must lie
// below the target with its links resolved.
// A path that exists but cannot be resolved is the system's error.
Expected<bool, platform::OsError> resolves_inside(const Path& target, const std::vector<std::string>& parts) {
  if (!platform::symlink_metadata(target)) return true;  // nothing below it exists yet
  auto real_target = platform::canonicalize(target);
  if (!real_target) return fail(real_target.error());
  for (std::size_t n = parts.size(); n > 0; --n) {
    Path existing = target;
    for (std::size_t i = 0; i < n; ++i) existing /= parts[i];
    if (!platform::symlink_metadata(existing)) continue;
    auto real = platform::canonicalize(existing);
    if (!real) return fail(real.error());
    return path_below(*real, *real_target);
  }
  return true;
}

class Unarchiver {
 public:
  explicit Unarchiver(const Archive& archive) : archive_(archive) {}

  FileResult run(LineReader& reader) {
    FileResult result = read_all(reader);
    if (!result) discard_temp_file();
    return result;
  }

 private:
  enum class LineMode : std::uint8_t { Name, Content };

  FileResult read_all(LineReader& reader) {
    LineMode mode = LineMode::Name;
    bool line_has_data = false;
    for (;;) {
      auto piece = reader.next();
      if (!piece) return fail(io_error(piece.error()));
      if (!*piece) break;
      std::string_view bytes = (*piece)->bytes;
      if ((*piece)->first) {
        line_has_data = false;
        if (bytes.starts_with(kFileNameMarker)) {
          TRY(start_entry(EntryKind::File));
          bytes.remove_prefix(kFileNameMarker.size());
          mode = LineMode::Name;
        } else if (bytes.starts_with(kDirectoryMarker)) {
          TRY(start_entry(EntryKind::Directory));
          bytes.remove_prefix(kDirectoryMarker.size());
          mode = LineMode::Name;
        } else if (bytes.starts_with(kContentMarker)) {
          bytes.remove_prefix(kContentMarker.size());
          mode = LineMode::Content;
        } else {
          mode = state_.name_complete ? LineMode::Content : LineMode::Name;
        }
      }
      if (mode == LineMode::Name) {
        state_.name.append(bytes);
        if ((*piece)->last) TRY(name_line_done());
      } else {
        const bool complete = (*piece)->last && ends_with(bytes, kEndMarker);
        if (complete) bytes.remove_suffix(kEndMarker.size());
        line_has_data = line_has_data || !bytes.empty();
        TRY(content_bytes(bytes, (*piece)->last && !line_has_data));
        if (complete) TRY(complete_content());
      }
    }
    return check_nothing_open();
  }

  // A name marker: the entry before must have ended.
  FileResult start_entry(EntryKind kind) {
    TRY(check_nothing_open());
    state_.writer.reset();
    state_.temp_path.reset();
    state_.name.clear();
    state_.kind = kind;
    state_.name_complete = false;
    state_.entry_open = true;
    return {};
  }

  FileResult check_nothing_open() {
    if (!state_.entry_open) return {};
    const std::string shown = state_.name_complete ? state_.entry_text : utf8_lossy(state_.name);
    return fail(FileError::FileCreation{"incomplete archive entry " + debug_quote(shown)});
  }

  FileResult name_line_done() {
    if (!ends_with(state_.name, kEndMarker)) return {};
    state_.name.resize(state_.name.size() - kEndMarker.size());
    if (auto bad = check_utf8(state_.name)) return fail(FileError::Utf8{*bad});
    std::string text = std::move(state_.name);
    state_.name.clear();

    const Path& target = archive_.target_dir;
    if (text.empty() || !name_stays_below(text)) return fail(invalid_name(text));
    std::vector<std::string> parts = split_name(text);
    if (state_.kind == EntryKind::File && !parts.empty()) parts.pop_back();
    auto inside = resolves_inside(target, parts);
    if (!inside) return fail(FileError::Io{inside.error()});
    if (!*inside) return fail(invalid_name(text));

    Path dir = target;
    for (const auto& part : parts) dir /= part;
    if (!dir.empty() && !platform::metadata(dir)) {
      if (auto made = create_dir_checked(dir); !made) {
        return fail(FileError::DirectoryCreation{fmt_error(made.error())});
      }
    }
    if (state_.kind == EntryKind::File) {
      Path temp = join_name(target, text);
      temp += std::string(kTempSuffix);
      LOG_INFO(kTarget, "created file: {}", path_text_lossy(temp));
      auto file = create_file_checked(temp);
      if (!file) return fail(FileError::FileCreation{fmt_error(file.error())});
      state_.writer.emplace(std::move(*file));
      state_.temp_path = std::move(temp);
    } else {
      LOG_INFO(kTarget, "created directory: {}", text);
      state_.entry_open = false;
    }
    state_.entry_text = std::move(text);
    state_.name_complete = true;
    return {};
  }

  FileResult content_bytes(std::string_view data, bool line_empty) {
    if (!state_.writer) {
      if (!data.empty()) return fail(FileError::FileNotWritten{});
      if (line_empty) LOG_WARN(kTarget, "Empty bytes");
      return {};
    }
    if (auto written = state_.writer->write(data); !written) return fail(io_error(written.error()));
    return {};
  }

  // The end marker of a content: the file's temporary copy becomes the file.
  // After a completed file there is nothing left to do.
  FileResult complete_content() {
    if (!state_.writer) return {};
    auto closed = state_.writer->close();
    state_.writer.reset();
    if (!closed) return fail(io_error(closed.error()));
    TRY(decode_temp_file());
    state_.entry_open = false;
    return {};
  }

  FileResult decode_temp_file() {
    const Path& temp = *state_.temp_path;
    LOG_INFO(kTarget, "uncompress: {}", path_text_lossy(temp));
    Path output = temp;
    if (ends_with(output.native(), kTempSuffix)) {
      output = Path(output.native().substr(0, output.native().size() - kTempSuffix.size()));
    }
    auto out = create_file_checked(output);
    if (!out) return fail(FileError::FileCreation{fmt_error(out.error())});
    auto in = platform::File::open_read(temp);
    if (!in) return fail(io_error(in.error()));
    TRY(decode(*in, *out, temp));
    if (auto removed = platform::remove_file(temp); !removed) {
      return fail(FileError::FileDeletion{fmt_error(Error::FileDeletion{removed.error(), temp})});
    }
    return {};
  }

  static FileResult decode(platform::File& in, platform::File& out, const Path& temp) {
    auto failed = [&](OsError source) -> FileResult {
      return fail(FileError::FileDecompress{std::move(source), temp});
    };
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!ctx) return failed(platform::os_error_custom("Allocation error"));
    std::vector<char> input(kBufferSize);
    std::vector<char> output(ZSTD_DStreamOutSize());
    bool any_input = false;
    std::size_t last = 1;  // what the decoder still expects; 0 at a frame's end
    for (;;) {
      auto got = in.read(input.data(), input.size());
      if (!got) return failed(got.error());
      if (*got == 0) break;
      any_input = true;
      ZSTD_inBuffer src{input.data(), *got, 0};
      while (src.pos < src.size) {
        ZSTD_outBuffer dst{output.data(), output.size(), 0};
        last = ZSTD_decompressStream(ctx.get(), &dst, &src);
        if (ZSTD_isError(last)) return failed(platform::os_error_custom(ZSTD_getErrorName(last)));
        if (dst.pos > 0) {
          if (auto w = out.write_all(output.data(), dst.pos); !w) return failed(w.error());
        }
      }
    }
    // Flush what the decoder still holds of the last frame.
    while (any_input && last != 0) {
      ZSTD_inBuffer src{nullptr, 0, 0};
      ZSTD_outBuffer dst{output.data(), output.size(), 0};
      last = ZSTD_decompressStream(ctx.get(), &dst, &src);
      if (ZSTD_isError(last)) return failed(platform::os_error_custom(ZSTD_getErrorName(last)));
      if (dst.pos > 0) {
        if (auto w = out.write_all(output.data(), dst.pos); !w) return failed(w.error());
      }
      if (dst.pos < dst.size) break;  // nothing more came out: the input is cut short
    }
    if (!any_input || last != 0) return failed(platform::os_error_custom("incomplete frame"));
    if (auto c = out.close(); !c) return failed(c.error());
    return {};
  }

  // The temporary file of an entry that failed is not left behind.
  void discard_temp_file() {
    state_.writer.reset();
    if (!state_.temp_path || !state_.entry_open) return;
    if (auto removed = platform::remove_file(*state_.temp_path); !removed) {
      LOG_ERROR(kTarget, "{}", fmt_error(Error::FileDeletion{removed.error(), *state_.temp_path}));
    }
  }

  const Archive& archive_;
  UnarchiveState state_;
};

}  // namespace

Expected<void, FileError> unarchive_file(const Archive& archive, const Path& archive_path) {
  auto file = platform::File::open_read(archive_path);
  if (!file) return fail(io_error(file.error()));
  LineReader reader(std::move(*file));
  Unarchiver unarchiver(archive);
  return unarchiver.run(reader);
}

Result<void> extract_archives(const InstallConfig& config, bool only_under_install_dir,
                              bool log_copy) {
  constexpr const char* kInstallTarget = "installer::install";
  LOG_INFO(kInstallTarget, "Extract archives");
  auto executable = platform::current_executable();
  if (!executable) return fail(Error::Io{executable.error()});
  Path dir = executable->parent_path();
  if (dir.empty()) dir = ".";

  std::vector<Archive> selected;
  for (const Archive& archive : config.archives) {
    if (!only_under_install_dir || path_below(archive.target_dir, config.install_dir)) {
      selected.push_back(archive);
    }
  }
  // An archive is missing when the system says there is no such file; any
  // other failure to look at it (access denied, an I/O error) is that error,
  // not a missing file.
  std::vector<std::string> missing;
  for (const Archive& archive : selected) {
    auto found = platform::metadata(dir / archive.name);
    if (found) continue;
    const auto kind = found.error().kind;
    if (kind != platform::OsErrorKind::NotFound && kind != platform::OsErrorKind::NotADirectory) {
      return fail(Error::InstallerDataError{io_error(std::move(found.error()))});
    }
    missing.push_back(archive.name);
  }
  if (!missing.empty()) return fail(Error::MissingInstallerData{std::move(missing)});
  for (const Archive& archive : selected) {
    if (auto done = unarchive_file(archive, dir / archive.name); !done) {
      return fail(Error::InstallerDataError{std::move(done.error())});
    }
  }
  if (log_copy) LOG_INFO(kInstallTarget, "Copying archives to install dir");
  return {};
}

}  // namespace installer
