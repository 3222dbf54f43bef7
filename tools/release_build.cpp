// The release build step: checks a release directory against its manifest,
// compresses every file as one Zstandard frame and generates the installer's
// payload tables.
//
//   release_build payload --manifest FILE --release-dir DIR --out-dir DIR
//                 [--level N] [--jobs N] [--index FILE] [--depfile FILE]
//       writes DIR/payload_frames.bin (every frame, back to back),
//       DIR/payload_frames.S (the frames as read-only data of the executable) and
//       DIR/payload_tables.cpp (the tables, pointing into the frames).
//   release_build identity --manifest FILE --out FILE [--patch N]
//       writes the release identity (product name, version, patch number).
//
// Fails with a list of every problem when the release does not pass its checks.
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "release_manifest.hpp"

namespace fs = std::filesystem;
using release::Manifest;
using release::Table;

namespace {

using Bytes = std::vector<unsigned char>;

// The frame of an empty file: single segment, content size 0, one empty last raw block.
const Bytes kEmptyFrame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00};

struct Options {
  std::string command;
  fs::path manifest;
  fs::path release_dir;
  fs::path out_dir;
  fs::path out;
  fs::path index;
  fs::path depfile;
  int level = 3;
  unsigned jobs = 0;
  std::optional<std::uint32_t> patch;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "release_build: " << problem << "\n"
            << "usage: release_build payload --manifest FILE --release-dir DIR --out-dir DIR "
               "[--level N] [--jobs N] [--index FILE] [--depfile FILE]\n"
            << "       release_build identity --manifest FILE --out FILE [--patch N]\n";
  std::exit(2);
}

template <class T>
T number_arg(const std::string& text, const char* option) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    usage(std::string(option) + " takes a number, not \"" + text + "\"");
  }
  return value;
}

Options parse_args(int argc, char** argv) {
  if (argc < 2) usage("no command");
  Options o;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--manifest") o.manifest = value();
    else if (a == "--release-dir") o.release_dir = value();
    else if (a == "--out-dir") o.out_dir = value();
    else if (a == "--out") o.out = value();
    else if (a == "--index") o.index = value();
    else if (a == "--depfile") o.depfile = value();
    else if (a == "--level") o.level = number_arg<int>(value(), "--level");
    else if (a == "--jobs") o.jobs = number_arg<unsigned>(value(), "--jobs");
    else if (a == "--patch") o.patch = number_arg<std::uint32_t>(value(), "--patch");
    else usage("unknown option " + a);
  }
  if (o.manifest.empty()) usage("--manifest is required");
  if (o.command == "payload") {
    if (o.release_dir.empty() || o.out_dir.empty()) usage("--release-dir and --out-dir are required");
  } else if (o.command == "identity") {
    if (o.out.empty()) usage("--out is required");
  } else {
    usage("unknown command " + o.command);
  }
  return o;
}

// ---------------------------------------------------------------------------
// Checks

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Why a table name cannot be used, or nothing.
std::optional<std::string> name_problem(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (!valid_utf8(name)) return "a name that is not valid UTF-8";
  const bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
  if (name[0] == '/' || name[0] == '\\' || drive) return "an absolute name";
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      const std::string_view part(name.data() + start, i - start);
      if (part == "..") return "a name that leaves its directory (\"..\")";
      if (part.empty() || part == ".") return "a name with an empty or \".\" folder";
      start = i + 1;
    }
  }
  return std::nullopt;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

struct Checker {
  const Manifest& m;
  std::vector<std::string>& errors;

  void error(int line, const std::string& text) {
    errors.push_back(m.path.string() + ":" + std::to_string(line) + ": " + text);
  }

  // Names of one table: usable, and unique also where case is ignored, as the
  // target file system ignores it.
  template <class Entries>
  void names(const Entries& entries, const char* what) {
    std::map<std::string, int> seen;
    for (const auto& e : entries) {
      if (auto p = name_problem(e.name)) {
        error(e.line, std::string(what) + " " + quoted(e.name) + ": " + *p);
        continue;
      }
      auto [it, fresh] = seen.emplace(lower(e.name), e.line);
      if (!fresh) {
        error(e.line, std::string("duplicate ") + what + " name " + quoted(e.name) +
                          " (first at line " + std::to_string(it->second) + ")");
      }
    }
  }

  void sources(const fs::path& dir) {
    auto check = [&](Table t, const std::string& name, int line, const char* what) {
      if (name_problem(name)) return;
      const fs::path p = release::source_path(dir, t, name);
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) {
        error(line, std::string(what) + " " + quoted(name) + " is missing from the release (" +
                        p.string() + ")");
      }
    };
    for (const auto& e : m.programs) check(Table::Program, e.name, e.line, "program file");
    for (const auto& e : m.resources) check(Table::Resource, e.name, e.line, "resource file");
    for (const auto& e : m.redistributables) {
      check(Table::Redistributable, e.name, e.line, "redistributable");
    }
  }

  void run(const fs::path& release_dir) {
    names(m.programs, "program file");
    names(m.resources, "resource file");
    names(m.redistributables, "redistributable");
    for (const auto& e : m.programs) {
      if (e.products.empty()) {
        error(e.line, "program file " + quoted(e.name) + " belongs to no product");
      }
      std::set<std::uint64_t> distinct(e.products.begin(), e.products.end());
      if (distinct.size() != e.products.size()) {
        error(e.line, "program file " + quoted(e.name) + " names a product twice");
      }
    }
    std::set<std::string> programs, resources;
    for (const auto& e : m.programs) programs.insert(e.name);
    for (const auto& e : m.resources) resources.insert(e.name);
    std::set<std::string> ids;
    for (const auto& e : m.pre_install) {
      if (e.id.empty()) error(e.line, "pre-install script with an empty id");
      if (!ids.insert(e.id).second) error(e.line, "duplicate pre-install script id " + quoted(e.id));
      if (auto p = name_problem(e.file_name); p || e.file_name.find_first_of("/\\") != std::string::npos) {
        error(e.line, "pre-install script file name " + quoted(e.file_name) + " is no plain file name");
      }
      if (!resources.count(e.resource)) {
        error(e.line, "pre-install script " + quoted(e.id) + " uses the resource file " +
                          quoted(e.resource) + ", which the release does not carry");
      }
    }
    std::map<std::string, int> binaries;
    for (const auto& e : m.binaries) {
      if (e.name.empty() || e.name.find_first_of("/\\") != std::string::npos || name_problem(e.name)) {
        error(e.line, "binary name " + quoted(e.name) + " is no plain file name");
      }
      auto [it, fresh] = binaries.emplace(e.name, e.line);
      if (!fresh) {
        error(e.line, "duplicate binary name " + quoted(e.name) + " (first at line " +
                          std::to_string(it->second) + ")");
      }
    }
    for (const auto& n : m.needs) {
      const bool program = n.table == Table::Program;
      if (!(program ? programs : resources).count(n.name)) {
        error(n.line, std::string("the configuration names the ") +
                          (program ? "program file " : "resource file ") + quoted(n.name) +
                          ", which the release does not carry");
      }
    }
    sources(release_dir);
  }
};

// ---------------------------------------------------------------------------
// Compression

struct Job {
  explicit Job(fs::path p) : source(std::move(p)) {}
  fs::path source;
  Bytes frame;
  std::uint64_t size = 0;
  std::string error;
  bool done = false;
};

bool read_file(const fs::path& p, Bytes& out) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  out.clear();
  unsigned char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void compress_one(ZSTD_CCtx* cctx, Job& job) {
  Bytes data;
  if (!read_file(job.source, data)) {
    job.error = "cannot read " + job.source.string();
    return;
  }
  job.size = data.size();
  if (data.empty()) {
    job.frame = kEmptyFrame;
    return;
  }
  job.frame.resize(ZSTD_compressBound(data.size()));
  const std::size_t n =
      ZSTD_compress2(cctx, job.frame.data(), job.frame.size(), data.data(), data.size());
  if (ZSTD_isError(n)) {
    job.error = "cannot compress " + job.source.string() + ": " + ZSTD_getErrorName(n);
    return;
  }
  job.frame.resize(n);
  job.frame.shrink_to_fit();
  // The form the installer relies on: magic number, then a frame header
  // descriptor without content size, checksum or dictionary id.
  if (n < 6 || job.frame[0] != 0x28 || job.frame[1] != 0xB5 || job.frame[2] != 0x2F ||
      job.frame[3] != 0xFD || job.frame[4] != 0) {
    job.error = "the frame of " + job.source.string() + " does not have the expected header";
  }
}

ZSTD_CCtx* make_cctx(int level) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (!c) return nullptr;
  const bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) &&
                  !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0)) &&
                  !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) &&
                  !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0));
  if (!ok) {
    ZSTD_freeCCtx(c);
    return nullptr;
  }
  return c;
}

struct Placed {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t size = 0;
};

// Compresses every job on `jobs` threads and writes the frames to `blob` in job
// order; at most a few frames wait in memory at any time.
bool compress_all(std::vector<Job>& jobs, int level, unsigned threads, std::FILE* blob,
                  std::vector<Placed>& placed, std::vector<std::string>& errors) {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t next = 0;
  std::size_t written = 0;
  bool stop = false;
  const std::size_t window = 2 * threads + 2;
  auto worker = [&] {
    ZSTD_CCtx* cctx = make_cctx(level);
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stop || next >= jobs.size() || next < written + window; });
        if (stop || next >= jobs.size()) break;
        i = next++;
      }
      if (!cctx) jobs[i].error = "cannot set up the compressor";
      else compress_one(cctx, jobs[i]);
      {
        std::lock_guard lock(mutex);
        jobs[i].done = true;
      }
      cv.notify_all();
    }
    ZSTD_freeCCtx(cctx);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  std::uint64_t offset = 0;
  bool ok = true;
  placed.resize(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return jobs[i].done; });
    }
    Job& job = jobs[i];
    if (!job.error.empty()) {
      errors.push_back(job.error);
      ok = false;
    } else if (std::fwrite(job.frame.data(), 1, job.frame.size(), blob) != job.frame.size()) {
      errors.push_back("cannot write the frames");
      ok = false;
    }
    placed[i] = {offset, job.frame.size(), job.size};
    offset += job.frame.size();
    Bytes().swap(job.frame);
    {
      std::lock_guard lock(mutex);
      written = i + 1;
      if (!ok) stop = true;
    }
    cv.notify_all();
    if (!ok) break;
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  for (auto& t : pool) t.join();
  return ok;
}

// ---------------------------------------------------------------------------
// Generated sources

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string frame_ref(const Placed& p) {
  return "{kFrames + " + std::to_string(p.offset) + "u, " + std::to_string(p.length) + "u}";
}

bool write_text(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string depfile_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

int run_payload(const Options& o) {
  std::vector<std::string> errors;
  const Manifest m = release::read_manifest(o.manifest, errors);
  Checker{m, errors}.run(o.release_dir);
  if (!errors.empty()) {
    std::cerr << "release check failed (" << errors.size() << " problem"
              << (errors.size() == 1 ? "" : "s") << "):\n";
    for (const auto& e : errors) std::cerr << "  " << e << "\n";
    return 1;
  }

  // Frames in build order: program files, resource files, redistributables.
  std::vector<Job> jobs;
  for (const auto& e : m.programs) jobs.emplace_back(release::source_path(o.release_dir, Table::Program, e.name));
  for (const auto& e : m.resources) jobs.emplace_back(release::source_path(o.release_dir, Table::Resource, e.name));
  for (const auto& e : m.redistributables) {
    jobs.emplace_back(release::source_path(o.release_dir, Table::Redistributable, e.name));
  }

  std::error_code ec;
  fs::create_directories(o.out_dir, ec);
  const fs::path blob_path = fs::absolute(o.out_dir / "payload_frames.bin");
  const fs::path blob_tmp = blob_path.string() + ".tmp";
  std::FILE* blob = std::fopen(blob_tmp.c_str(), "wb");
  if (!blob) {
    std::cerr << "release_build: cannot write " << blob_tmp << "\n";
    return 1;
  }
  unsigned threads = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  std::vector<Placed> placed;
  const bool ok = compress_all(jobs, o.level, threads, blob, placed, errors);
  if (std::fclose(blob) != 0 || !ok) {
    for (const auto& e : errors) std::cerr << "release_build: " << e << "\n";
    fs::remove(blob_tmp, ec);
    return 1;
  }
  fs::rename(blob_tmp, blob_path, ec);
  if (ec) {
    std::cerr << "release_build: cannot write " << blob_path << "\n";
    return 1;
  }
  const std::uint64_t total = placed.empty() ? 0 : placed.back().offset + placed.back().length;
  const std::uint64_t declared = std::max<std::uint64_t>(total, 1);

  const std::size_t np = m.programs.size(), nr = m.resources.size();
  auto program = [&](std::size_t i) { return placed[i]; };
  auto resource = [&](std::size_t i) { return placed[np + i]; };
  auto redist = [&](std::size_t i) { return placed[np + nr + i]; };

  // Assembly: the frames as read-only data of the executable.
  std::ostringstream s;
  s << "/* Generated by release_build from " << o.manifest.filename().string()
    << "; do not edit. */\n"
    << "  .section .rodata.installer_payload,\"a\",@progbits\n"
    << "  .balign 64\n"
    << "  .globl installer_payload_frames\n"
    << "  .type installer_payload_frames, @object\n"
    << "installer_payload_frames:\n"
    << "  .incbin " << asm_string(blob_path.string()) << "\n";
  if (total == 0) s << "  .byte 0\n";
  s << "  .size installer_payload_frames, " << declared << "\n"
    << "  .section .note.GNU-stack,\"\",@progbits\n";

  // The tables.
  std::ostringstream c;
  c << "// Generated by release_build from " << o.manifest.filename().string()
    << "; do not edit.\n"
    << "#include <cstdint>\n\n#include \"payload_tables.hpp\"\n\n"
    << "extern \"C\" const std::uint8_t installer_payload_frames[" << declared << "u];\n\n"
    << "namespace installer {\n\nnamespace {\n\n"
    << "constexpr const std::uint8_t* kFrames = installer_payload_frames;\n\n";
  auto table = [&](const char* type, const char* local, std::size_t rows, auto&& row) {
    if (rows == 0) return;
    c << "constinit const " << type << " " << local << "[] = {\n";
    for (std::size_t i = 0; i < rows; ++i) c << "    " << row(i) << ",\n";
    c << "};\n\n";
  };
  table("PayloadFile", "kProgramFiles", np, [&](std::size_t i) {
    return "{" + cpp_string(m.programs[i].name) + ", " + frame_ref(program(i)) + ", " +
           std::to_string(program(i).size) + "u}";
  });
  table("PayloadFile", "kResourceFiles", nr, [&](std::size_t i) {
    return "{" + cpp_string(m.resources[i].name) + ", " + frame_ref(resource(i)) + ", " +
           std::to_string(resource(i).size) + "u}";
  });
  // Per-product list: by product value, then by name in byte order.
  std::vector<std::pair<std::uint64_t, std::string>> product_rows;
  for (const auto& e : m.programs) {
    for (auto p : e.products) product_rows.emplace_back(p, e.name);
  }
  std::sort(product_rows.begin(), product_rows.end());
  table("ProductFile", "kProductFiles", product_rows.size(), [&](std::size_t i) {
    return "{" + cpp_string(product_rows[i].second) + ", " + std::to_string(product_rows[i].first) + "u}";
  });
  table("std::string_view", "kExecutableFileNames", m.binaries.size(),
        [&](std::size_t i) { return cpp_string(m.binaries[i].name); });
  table("Redistributable", "kRedistributables", m.redistributables.size(), [&](std::size_t i) {
    return "{" + cpp_string(m.redistributables[i].name) + ", " + frame_ref(redist(i)) + "}";
  });
  table("PreInstallScriptFrame", "kPreInstallScriptFrames", m.pre_install.size(), [&](std::size_t i) {
    const auto& e = m.pre_install[i];
    std::size_t r = 0;
    while (m.resources[r].name != e.resource) ++r;
    return "{" + cpp_string(e.id) + ", " + cpp_string(e.file_name) + ", " + frame_ref(resource(r)) + "}";
  });
  c << "}  // namespace\n\n";
  auto span = [&](const char* type, const char* name, const char* local, std::size_t rows) {
    c << "constinit const std::span<const " << type << "> " << name;
    if (rows) c << "{" << local << "}";
    else c << "{}";
    c << ";\n";
  };
  span("PayloadFile", "PROGRAM_FILES", "kProgramFiles", np);
  span("PayloadFile", "RESOURCE_FILES", "kResourceFiles", nr);
  span("ProductFile", "PRODUCT_FILES", "kProductFiles", product_rows.size());
  span("std::string_view", "EXECUTABLE_FILE_NAMES", "kExecutableFileNames", m.binaries.size());
  span("Redistributable", "REDISTRIBUTABLES", "kRedistributables", m.redistributables.size());
  span("PreInstallScriptFrame", "PRE_INSTALL_SCRIPT_FRAMES", "kPreInstallScriptFrames",
       m.pre_install.size());
  c << "\n}  // namespace installer\n";

  bool written = write_text(o.out_dir / "payload_frames.S", s.str()) &&
                 write_text(o.out_dir / "payload_tables.cpp", c.str());
  if (written && !o.index.empty()) {
    std::ostringstream x;
    auto line = [&](const char* t, const std::string& name, const Placed& p) {
      x << t << '\t' << name << '\t' << p.offset << '\t' << p.length << '\t' << p.size << '\n';
    };
    for (std::size_t i = 0; i < np; ++i) line("program", m.programs[i].name, program(i));
    for (std::size_t i = 0; i < nr; ++i) line("resource", m.resources[i].name, resource(i));
    for (std::size_t i = 0; i < m.redistributables.size(); ++i) {
      line("redistributable", m.redistributables[i].name, redist(i));
    }
    written = write_text(o.index, x.str());
  }
  if (written && !o.depfile.empty()) {
    std::ostringstream d;
    d << depfile_escape(fs::absolute(o.out_dir / "payload_tables.cpp").string()) << ":";
    for (const auto& j : jobs) d << " \\\n  " << depfile_escape(fs::absolute(j.source).string());
    d << "\n";
    written = write_text(o.depfile, d.str());
  }
  if (!written) {
    std::cerr << "release_build: cannot write the generated sources in " << o.out_dir << "\n";
    return 1;
  }
  std::uint64_t unpacked = 0;
  for (const auto& p : placed) unpacked += p.size;
  std::cout << "release_build: " << np << " program files, " << nr << " resource files, "
            << m.redistributables.size() << " redistributable(s); " << unpacked
            << " bytes in " << total << " compressed\n";
  return 0;
}

int run_identity(const Options& o) {
  std::vector<std::string> errors;
  const Manifest m = release::read_manifest(o.manifest, errors);
  if (!errors.empty()) {
    std::cerr << "release check failed:\n";
    for (const auto& e : errors) std::cerr << "  " << e << "\n";
    return 1;
  }
  const std::uint32_t patch = o.patch.value_or(m.patch);
  std::ostringstream c;
  c << "// Generated by release_build from " << o.manifest.filename().string()
    << "; do not edit.\n"
    << "#include \"release_identity.hpp\"\n\nnamespace installer {\n\n"
    << "constinit const ReleaseIdentity RELEASE_IDENTITY{" << cpp_string(m.product_name) << ", "
    << m.major << "u, " << m.minor << "u, " << patch << "u};\n\n}  // namespace installer\n";
  std::error_code ec;
  if (o.out.has_parent_path()) fs::create_directories(o.out.parent_path(), ec);
  if (!write_text(o.out, c.str())) {
    std::cerr << "release_build: cannot write " << o.out << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_args(argc, argv);
  return o.command == "payload" ? run_payload(o) : run_identity(o);
}
