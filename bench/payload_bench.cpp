// Extraction benchmark: builds a release of the real size (the demo release's
// 474 program files and 41 resource files with the sizes of the shipped
// release, about 1.2 GB and 0.3 GB, a mix of compressible and incompressible
// contents), then measures side by side, each in its own process:
//
//   - the installer's own extraction (extract_payload_files over the frames,
//     read from a read-only mapping as the installer reads its own image) on
//     1 worker, 2 workers and N workers (--workers, default: the processors,
//     at most 8),
//   - zstd -d decoding the same frames into one file,
//   - tar with zstd extracting the same files,
//   - a write-only floor: the same number of bytes written from memory into
//     the same fresh files on one thread,
//   - the machine's own ceiling for N processors: the frames split into N
//     parts of about the same size, each decoded by a zstd -d process of its
//     own, all at once (what N workers could reach on this machine).
//
// The subjects run interleaved (one run of each, then the next round).
// Reports the median, least and greatest wall time, the median CPU time (user
// + system) and the peak resident memory of each, and the installer's wall
// time against zstd -d and against the write-only floor, with the machine's
// load average before and after the runs.
//
//   payload_bench [--work DIR] [--repeat N] [--level N] [--workers N] [--scale F] [--keep]
//
// --scale F (0 < F <= 1) shrinks every file to that share of its shipped size,
// for a quicker run.
//
// The data lives in DIR (default /tmp/installer-payload-bench) and is deleted at
// the end unless --keep is given.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "payload.hpp"
#include "platform/system.hpp"
#include "release_content.hpp"
#include "release_manifest.hpp"

namespace fs = std::filesystem;

namespace {

using bench::IndexRow;
using bench::Measure;
using bench::read_index;
using bench::run_measured;
using bench::warm;

// The measured child: extracts through the installer's own extraction.
int extract_child(const fs::path& blob, const fs::path& index, const fs::path& out, int every, unsigned workers) {
  installer::platform::set_worker_count(workers);
  const auto map = bench::map_read_only(blob);
  if (!map) return 1;
  const std::uint8_t* base = map->data;
  const std::vector<IndexRow> rows = read_index(index);
  std::vector<installer::PayloadEntry> programs, resources;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % static_cast<std::size_t>(every) != 0) continue;
    const auto& r = rows[i];
    installer::PayloadEntry e{r.name, {base + r.offset, r.length}};
    if (r.table == "program") programs.push_back(e);
    else if (r.table == "resource") resources.push_back(e);
  }
  if (!installer::extract_payload_files(programs, out / "program", false)) return 1;
  if (!installer::extract_payload_files(resources, out / "resources", false)) return 1;
  return 0;
}

// The measured child of the floor: writes every file of the index with its
// unpacked size, from one buffer in memory, into fresh files.
int write_child(const fs::path& index, const fs::path& out) {
  std::vector<char> buffer(256 << 10);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 131 + 7);
  for (const auto& r : read_index(index)) {
    std::string name = r.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path target = out / (r.table == "program" ? "program" : "resources") / name;
    fs::create_directories(target.parent_path());
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (std::uint64_t left = r.size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) return 1;
      left -= n;
    }
    if (close(fd) != 0) return 1;
  }
  return 0;
}

// The measured child of the parallel reference: decodes each part with a
// zstd -d process of its own, all at once, into `out`.
int zstd_parts_child(const fs::path& out, const std::vector<std::string>& parts) {
  std::vector<pid_t> children;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string target = (out / ("part" + std::to_string(k))).string();
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      execlp("zstd", "zstd", "-d", "-q", "-f", parts[k].c_str(), "-o", target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  return failed;
}

// Writes the frames of the blob into `count` part files of about the same
// size (the largest frames first, each to the smallest part so far), as the
// workers share them.
std::vector<std::string> write_parts(const fs::path& blob, const std::vector<IndexRow>& rows, unsigned count,
                                     const fs::path& dir) {
  std::ifstream in(blob, std::ios::binary);
  std::vector<const IndexRow*> order;
  for (const auto& r : rows) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const IndexRow* a, const IndexRow* b) { return a->length > b->length; });
  fs::create_directories(dir);
  std::vector<std::string> parts;
  std::vector<std::ofstream> files;
  std::vector<std::uint64_t> sizes(count, 0);
  for (unsigned k = 0; k < count; ++k) {
    parts.push_back((dir / ("part" + std::to_string(k) + ".zst")).string());
    files.emplace_back(parts.back(), std::ios::binary);
  }
  std::vector<char> frame;
  for (const IndexRow* r : order) {
    const auto k = static_cast<std::size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
    frame.resize(r->length);
    in.seekg(static_cast<std::streamoff>(r->offset));
    in.read(frame.data(), static_cast<std::streamsize>(frame.size()));
    files[k].write(frame.data(), static_cast<std::streamsize>(frame.size()));
    sizes[k] += r->length;
  }
  return parts;
}

// The system's load averages (1, 5 and 15 minutes): other work on the machine
// takes processors from the workers, so the figures say what it was.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", one, five, fifteen);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--extract-child") {
    return extract_child(argv[2], argv[3], argv[4], std::stoi(argv[5]),
                         static_cast<unsigned>(std::stoul(argv[6])));
  }
  if (argc == 4 && std::string(argv[1]) == "--write-child") return write_child(argv[2], argv[3]);
  if (argc >= 4 && std::string(argv[1]) == "--zstd-parts-child") {
    return zstd_parts_child(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  bench::Options options;
  options.work = "/tmp/installer-payload-bench";
  if (!bench::parse_options(argc, argv, options,
                            "payload_bench [--work DIR] [--repeat N] [--level N] [--workers N] [--scale F] [--keep]",
                            true, true)) {
    return 2;
  }
  const fs::path work = options.work;
  const int repeat = options.repeat, level = options.level;
  const unsigned workers = options.workers.value_or(installer::platform::worker_count(8));
  const double scale = options.scale;
  const bool keep = options.keep;
  const fs::path self = fs::canonical("/proc/self/exe");
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work);

  // 1. The release: the demo release's names with the shipped sizes.
  const auto generated =
      bench::generate_release(work, INSTALLER_DEMO_MANIFEST, INSTALLER_RELEASE_BUILD, scale, level);
  if (!generated) return 1;
  const fs::path rel = generated->release_dir;
  const std::size_t file_count = generated->files;
  const std::uint64_t total = generated->bytes;
  const fs::path blob = generated->frames;
  const fs::path tarball = work / "release.tar.zst";
  run_measured({"tar", "-c", "-I", "zstd -q -T0 -" + std::to_string(level), "-f", tarball.string(), "-C",
                rel.string(), "program", "resources"});
  const std::uint64_t compressed = fs::file_size(blob);
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> per_table;
  for (const auto& row : read_index(generated->index)) {
    per_table[row.table].first += row.size;
    per_table[row.table].second += row.length;
  }

  // 2. The measurements.
  struct Subject {
    std::string label;
    fs::path input;
    std::vector<std::string> argv;
  };
  const fs::path out = work / "out";
  const std::string index = generated->index.string();
  auto installer_at = [&](unsigned n, int every) {
    return std::vector<std::string>{self.string(), "--extract-child", blob.string(), index, out.string(),
                                    std::to_string(every), std::to_string(n)};
  };
  std::vector<Subject> subjects;
  std::vector<unsigned> counts;
  for (unsigned n : {1u, 2u, workers}) {
    if (n <= workers && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
  }
  for (unsigned n : counts) {
    subjects.push_back({"installer, " + std::to_string(n) + (n == 1 ? " worker" : " workers"), blob,
                        installer_at(n, 1)});
  }
  const std::size_t installers = subjects.size();
  subjects.push_back({"zstd -d (same frames)", blob, {"zstd", "-d", "-q", "-f", blob.string(), "-o",
                                                      (out / "all").string()}});
  subjects.push_back({"tar --zstd -x", tarball, {"tar", "-x", "--zstd", "-f", tarball.string(), "-C",
                                                 out.string()}});
  subjects.push_back({"write-only floor", blob, {self.string(), "--write-child", index, out.string()}});
  if (workers > 1) {
    // The machine's own ceiling for decoding on N processors: N zstd -d
    // processes at once, sharing nothing.
    const auto parts = write_parts(blob, read_index(work / "index.txt"), workers, work / "parts");
    std::vector<std::string> args = {self.string(), "--zstd-parts-child", out.string()};
    args.insert(args.end(), parts.begin(), parts.end());
    subjects.push_back({"zstd -d, " + std::to_string(workers) + " processes at once", work / "parts", args});
  }
  subjects.push_back({"installer, " + std::to_string(workers) + " w., every 10th file", blob,
                      installer_at(workers, 10)});
  std::vector<std::vector<Measure>> results(subjects.size());
  const std::string load_before = load_average();
  for (int r = 0; r < repeat; ++r) {
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      fs::remove_all(out, ec);
      fs::create_directories(out);
      sync();
      if (fs::is_directory(subjects[s].input)) {
        for (const auto& part : fs::directory_iterator(subjects[s].input)) warm(part.path());
      } else {
        warm(subjects[s].input);
      }
      results[s].push_back(run_measured(subjects[s].argv));
      std::cout << "  run " << r + 1 << ": " << subjects[s].label << " done" << std::endl;
    }
  }
  fs::remove_all(out, ec);

  std::printf("\nExtracting %zu files, %llu bytes (%llu bytes of frames), median of %d runs:\n\n", file_count,
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(compressed), repeat);
  for (const auto& [table, sizes] : per_table) {
    std::printf("  %-9s files: %llu bytes, %llu compressed (%.2f)\n", table.c_str(),
                static_cast<unsigned long long>(sizes.first), static_cast<unsigned long long>(sizes.second),
                static_cast<double>(sizes.second) / static_cast<double>(sizes.first));
  }
  bench::print_measure_heading(36);
  std::vector<double> walls;
  for (std::size_t s = 0; s < subjects.size(); ++s) walls.push_back(bench::print_measures(subjects[s].label, results[s], 36));
  const double zstd = walls[installers], floor = walls[installers + 2];
  std::printf("\n%-36s %14s %14s\n", "wall time against", "zstd -d", "write-only");
  for (std::size_t s = 0; s < installers; ++s) {
    std::printf("%-36s %14.2f %14.2f\n", subjects[s].label.c_str(), walls[s] / zstd, walls[s] / floor);
  }
  if (workers > 1) {
    std::printf("\nspeed-up over 1 worker: installer %u workers %.2f; zstd -d, %u processes at once over one %.2f\n",
                workers, walls[0] / walls[installers - 1], workers, zstd / walls[installers + 3]);
  }
  std::printf("\n%u processors available to this process; load average %s before the runs, %s after\n",
              installer::platform::worker_count(1024), load_before.c_str(), load_average().c_str());
  if (!keep) fs::remove_all(work, ec);
  return 0;
}
