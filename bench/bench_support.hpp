// What the benchmarks share: a release of the shipped size planned over the
// demo release's names (and generated and compressed into frames with an
// index), a read-only mapping of the frames, and the measurement of a program
// run in its own process (wall time, CPU time, peak resident memory).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "release_content.hpp"
#include "release_manifest.hpp"

namespace bench {

namespace fs = std::filesystem;

// Sizes of the shipped release.
constexpr std::uint64_t kProgramBytes = 1'218'456'047;
constexpr std::uint64_t kResourceBytes = 322'119'630;

inline const std::map<std::string, std::pair<std::uint64_t, release::ContentKind>> kFixedSizes = {
    {"Qt6WebEngineCore.dll", {153'606'032, release::ContentKind::Binary}},
    {"qds_core.dll", {97'656'720, release::ContentKind::Binary}},
    {"qds_reportinginstaller.exe", {37'264, release::ContentKind::Binary}},
    {"dict/diconde.dic", {10'466, release::ContentKind::Text}},
    {"qdcore", {0, release::ContentKind::Empty}},
    {"windowsdesktop-runtime-8.0.15-win-x64.exe", {58'586'992, release::ContentKind::Random}},
    {"installer_cleanup.exe", {1'184'656, release::ContentKind::Binary}},
    {"Classification\\Electronics 2.preset", {2'376, release::ContentKind::Random}},
};

struct Planned {
  release::Table table;
  std::string name;
  std::uint64_t size;
  release::ContentKind kind;
};

// Relative weight of a file among those without a fixed size: log-normal, so a
// few files are large and most are small, as in a real product.
inline double weight(const std::string& name, release::Table table) {
  std::mt19937_64 rng(release::name_seed(name));
  std::lognormal_distribution<double> dist(0.0, 2.0);
  double w = dist(rng);
  if (table == release::Table::Resource) {
    if (name.find("ReferenceManual") != std::string::npos) w = 15 + w;
    else if (name.find("Tutorial") != std::string::npos) w = 5 + w;
    else if (name.find("SystemRequirements") != std::string::npos) w = 1 + w / 10;
    else w = w / 100;
  }
  return w;
}

// `scale` shrinks every size (1: the shipped release).
inline void distribute(std::vector<Planned>& files, release::Table table, std::uint64_t total,
                       double scale = 1.0) {
  total = static_cast<std::uint64_t>(static_cast<double>(total) * scale);
  std::uint64_t fixed = 0;
  double weights = 0;
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].table != table) continue;
    if (auto it = kFixedSizes.find(files[i].name); it != kFixedSizes.end()) {
      files[i].size = static_cast<std::uint64_t>(static_cast<double>(it->second.first) * scale);
      files[i].kind = it->second.second;
      fixed += files[i].size;
    } else {
      free.push_back(i);
      weights += weight(files[i].name, table);
    }
  }
  const std::uint64_t rest = total - fixed;
  std::uint64_t given = 0;
  for (std::size_t k = 0; k < free.size(); ++k) {
    Planned& f = files[free[k]];
    f.size = k + 1 == free.size()
                 ? rest - given
                 : static_cast<std::uint64_t>(static_cast<double>(rest) * weight(f.name, table) / weights);
    given += f.size;
    f.kind = release::default_kind(f.name);
  }
}

struct Measure {
  double wall = 0;
  double cpu = 0;
  double peak_mb = 0;
};

// Runs a program and measures it; unless `any_exit_code`, ends the benchmark
// when the program fails. `quiet` sends the program's outputs to /dev/null.
inline Measure run_measured(const std::vector<std::string>& argv, const fs::path& cwd = {},
                            bool any_exit_code = false, bool quiet = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0) {
    std::perror("wait4");
    std::exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || (!any_exit_code && WEXITSTATUS(status) != 0)) {
    std::cerr << argv[0] << " failed\n";
    std::exit(1);
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {std::chrono::duration<double>(end - start).count(), seconds(ru.ru_utime) + seconds(ru.ru_stime),
          static_cast<double>(ru.ru_maxrss) / 1024.0};
}

// Reads a file through the page cache so that every run starts from warm input.
inline void warm(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20);
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  close(fd);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every file of the demo release with its share of the shipped sizes (`scale`
// shrinks them all).
inline std::vector<Planned> plan_release(const release::Manifest& demo, double scale = 1.0) {
  std::vector<Planned> files;
  for (const auto& p : demo.programs) files.push_back({release::Table::Program, p.name, 0, release::ContentKind::Text});
  for (const auto& r : demo.resources) files.push_back({release::Table::Resource, r.name, 0, release::ContentKind::Text});
  distribute(files, release::Table::Program, kProgramBytes, scale);
  distribute(files, release::Table::Resource, kResourceBytes, scale);
  return files;
}

// A program of the demo release that runs during installs (an ELF file, such
// as the demo program behind the additional installers).
inline bool is_started_program(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// One row of the frames index that release_build writes: the table, the name,
// where the frame lies in the frames file and the unpacked size.
struct IndexRow {
  std::string table;
  std::string name;
  std::uint64_t offset, length, size;
};

inline std::vector<IndexRow> read_index(const fs::path& p) {
  std::vector<IndexRow> rows;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    rows.push_back({f[0], f[1], std::stoull(f[2]), std::stoull(f[3]), std::stoull(f[4])});
  }
  return rows;
}

// A generated release: its files in `release_dir` (program/, resources/), the
// frames of all of them in `frames` and their index.
struct GeneratedRelease {
  fs::path release_dir;
  fs::path frames;
  fs::path index;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes the demo release's files with the shipped sizes times `scale` into
// WORK/release and compresses them (at `level`) into WORK/gen/payload_frames.bin
// with the index WORK/index.txt. With `started_programs_of` (the demo release's
// folder), the programs that run during installs keep their real content, so
// that an install of the release can run them.
inline std::optional<GeneratedRelease> generate_release(const fs::path& work, const fs::path& demo_manifest,
                                                        const fs::path& release_build, double scale, int level,
                                                        const fs::path& started_programs_of = {}) {
  std::vector<std::string> errors;
  const release::Manifest demo = release::read_manifest(demo_manifest, errors);
  if (!errors.empty()) {
    for (const auto& e : errors) std::cerr << e << "\n";
    return std::nullopt;
  }
  std::ostringstream manifest;
  manifest << "release\t" << demo.product_name << "\t" << demo.major << "\t" << demo.minor << "\t0\n";
  for (const auto& p : demo.programs) {
    manifest << "program\t" << p.name << "\t";
    for (std::size_t k = 0; k < p.products.size(); ++k) manifest << (k ? "," : "") << p.products[k];
    manifest << "\n";
  }
  for (const auto& r : demo.resources) manifest << "resource\t" << r.name << "\n";
  std::ofstream(work / "manifest.txt") << manifest.str();
  const std::vector<Planned> files = plan_release(demo, scale);

  std::cout << "Generating the release in " << work << " ..." << std::endl;
  GeneratedRelease out{work / "release", work / "gen" / "payload_frames.bin", work / "index.txt", files.size(), 0};
  for (const auto& f : files) {
    const fs::path target = release::source_path(out.release_dir, f.table, f.name);
    fs::create_directories(target.parent_path());
    if (!started_programs_of.empty()) {
      const fs::path real = release::source_path(started_programs_of, f.table, f.name);
      if (is_started_program(real)) {
        fs::copy_file(real, target, fs::copy_options::overwrite_existing);
        out.bytes += fs::file_size(target);
        continue;
      }
    }
    if (!release::write_content(target, f.kind, f.size, release::name_seed(f.name))) {
      std::cerr << "cannot write " << target << "\n";
      return std::nullopt;
    }
    out.bytes += f.size;
  }

  std::cout << "Compressing (level " << level << ") ..." << std::endl;
  run_measured({release_build.string(), "payload", "--manifest", (work / "manifest.txt").string(), "--release-dir",
                out.release_dir.string(), "--out-dir", out.frames.parent_path().string(), "--level",
                std::to_string(level), "--index", out.index.string()});
  return out;
}

// A read-only mapping of a whole file, as the installer maps its own image.
struct Mapping {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

inline std::optional<Mapping> map_read_only(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  fstat(fd, &st);
  void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  return Mapping{static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(st.st_size)};
}

// The options the benchmarks share. `workers` and `scale` are read only by
// the benchmarks that take them.
struct Options {
  fs::path work;
  int repeat = 3;
  int level = 9;
  double scale = 1.0;
  bool keep = false;
  std::optional<unsigned> workers;
};

// Reads the options into `o` (which holds the defaults); on anything else
// prints `usage` and answers false.
inline bool parse_options(int argc, char** argv, Options& o, const std::string& usage, bool with_scale,
                          bool with_workers = false) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--work" && has_value) o.work = argv[++i];
    else if (a == "--repeat" && has_value) o.repeat = std::max(1, std::stoi(argv[++i]));
    else if (a == "--level" && has_value) o.level = std::stoi(argv[++i]);
    else if (a == "--scale" && has_value && with_scale) o.scale = std::clamp(std::stod(argv[++i]), 0.001, 1.0);
    else if (a == "--workers" && has_value && with_workers) {
      o.workers = static_cast<unsigned>(std::max(1, std::stoi(argv[++i])));
    } else if (a == "--keep") o.keep = true;
    else {
      std::cerr << "usage: " << usage << "\n";
      return false;
    }
  }
  return true;
}

// The heading of a table of measured subjects, labels `width` wide.
inline void print_measure_heading(int width) {
  std::printf("\n%-*s %8s %8s %8s %8s %10s\n", width, "", "wall s", "min", "max", "CPU s", "peak MiB");
}

// One subject's row: median, least and greatest wall time, median CPU time,
// greatest peak memory. Returns the median wall time.
inline double print_measures(const std::string& label, const std::vector<Measure>& runs, int width) {
  std::vector<double> w, c, m;
  for (const auto& x : runs) {
    w.push_back(x.wall);
    c.push_back(x.cpu);
    m.push_back(x.peak_mb);
  }
  std::printf("%-*s %8.2f %8.2f %8.2f %8.2f %10.1f\n", width, label.c_str(), median(w),
              *std::min_element(w.begin(), w.end()), *std::max_element(w.begin(), w.end()), median(c),
              *std::max_element(m.begin(), m.end()));
  return median(w);
}

}  // namespace bench
