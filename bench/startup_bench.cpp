// Start-up and silent-run benchmark: builds a second installer that carries a
// release of the shipped size (the demo release with every file that is not
// started during a run replaced by one of the real size), then measures, each
// run in its own process on a fresh machine root:
//
//   - `--version` and `--silent --uninstall` (nothing installed) of the demo
//     installer and of the large one: start-up must not touch the payload, so
//     the large one should start within a few milliseconds of the demo one;
//   - `--extract --dir` and `--silent --accept-eula y` of the large one: peak
//     memory should stay near the extraction's, whatever the payload's size.
//
//   startup_bench [--work DIR] [--repeat N] [--level N] [--keep]
//
// The large installer is built in DIR/build (a CMake build of this source tree
// with INSTALLER_RELEASE_DIR pointing at the generated release); the data is
// deleted at the end unless --keep is given.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "release_content.hpp"
#include "release_manifest.hpp"

namespace fs = std::filesystem;

namespace {

using bench::Measure;
using bench::median;
using bench::run_measured;

// The demo release with the shipped sizes: every file but the started programs
// is rewritten with content of its planned size.
bool make_large_release(const fs::path& demo_dir, const fs::path& out) {
  std::error_code ec;
  fs::copy(demo_dir, out, fs::copy_options::recursive, ec);
  if (ec) {
    std::cerr << "startup_bench: cannot copy " << demo_dir << ": " << ec.message() << "\n";
    return false;
  }
  std::vector<std::string> errors;
  const release::Manifest demo = release::read_manifest(INSTALLER_DEMO_MANIFEST, errors);
  if (!errors.empty()) {
    for (const auto& e : errors) std::cerr << e << "\n";
    return false;
  }
  // A program of the demo release that runs during installs (the demo
  // program) keeps its content, so that runs behave as in the demo.
  for (const auto& f : bench::plan_release(demo)) {
    const fs::path target = release::source_path(out, f.table, f.name);
    if (bench::is_started_program(target)) continue;
    fs::remove(target, ec);
    if (!release::write_content(target, f.kind, f.size, release::name_seed(f.name))) {
      std::cerr << "startup_bench: cannot write " << target << "\n";
      return false;
    }
  }
  return true;
}

// A fresh machine root with the system programs, for one run.
fs::path fresh_root(const fs::path& work) {
  const fs::path root = work / "machine";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "Windows" / "Temp");
  setenv("INSTALLER_MACHINE_ROOT", root.c_str(), 1);
  run_measured({INSTALLER_MACHINE_SHOW, "--root", root.string(), "provision"}, {}, false, true);
  return root;
}

struct Case {
  std::string label;
  fs::path installer;
  std::vector<std::string> args;  // "{root}" is replaced by the machine root
};

}  // namespace

int main(int argc, char** argv) {
  bench::Options options;
  options.work = "/tmp/installer-startup-bench";
  options.repeat = 5;
  if (!bench::parse_options(argc, argv, options, "startup_bench [--work DIR] [--repeat N] [--level N] [--keep]",
                            false)) {
    return 2;
  }
  const fs::path work = options.work;
  const int repeat = options.repeat, level = options.level;
  const bool keep = options.keep;
  std::error_code ec;
  fs::create_directories(work);
  const fs::path demo_installer = INSTALLER_DEMO_EXE;

  // 1. The large installer (kept across runs with --keep).
  const fs::path large_installer = work / "build" / "src" / "pellora2026.1";
  if (!fs::exists(large_installer)) {
    std::cout << "Generating the release of the shipped size in " << work << " ..." << std::endl;
    fs::remove_all(work / "release", ec);
    if (!make_large_release(INSTALLER_DEMO_RELEASE_DIR, work / "release")) return 1;
    std::cout << "Building the large installer (level " << level << ") ..." << std::endl;
    run_measured({"cmake", "-S", INSTALLER_SOURCE_DIR, "-B", (work / "build").string(), "-G", "Ninja",
                  "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DINSTALLER_BUILD_TESTS=OFF",
                  "-DINSTALLER_RELEASE_DIR=" + (work / "release").string(),
                  "-DINSTALLER_COMPRESSION_LEVEL=" + std::to_string(level)},
                 {}, false, true);
    run_measured({"cmake", "--build", (work / "build").string(), "--target", "installer"});
  }
  std::printf("\ndemo installer:  %s (%.1f MiB)\nlarge installer: %s (%.1f MiB)\n", demo_installer.c_str(),
              static_cast<double>(fs::file_size(demo_installer)) / 1048576.0, large_installer.c_str(),
              static_cast<double>(fs::file_size(large_installer)) / 1048576.0);

  // 2. The measurements, each on a fresh machine root.
  const std::vector<Case> cases = {
      {"demo --version", demo_installer, {"--version"}},
      {"large --version", large_installer, {"--version"}},
      {"demo --silent --uninstall", demo_installer, {"--silent", "--uninstall"}},
      {"large --silent --uninstall", large_installer, {"--silent", "--uninstall"}},
      {"large --extract --dir", large_installer, {"--extract", "--dir", "{root}/x"}},
      {"large --silent --accept-eula y", large_installer, {"--silent", "--accept-eula", "y"}},
  };
  std::vector<std::vector<Measure>> results(cases.size());
  for (int r = 0; r < repeat; ++r) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const fs::path root = fresh_root(work);
      std::vector<std::string> args = {cases[c].installer.string(), "--log-file", (root / "run.log").string()};
      if (cases[c].args[0] == "--version") args.resize(1);
      for (auto arg : cases[c].args) {
        if (auto at = arg.find("{root}"); at != std::string::npos) arg.replace(at, 6, root.string());
        args.push_back(arg);
      }
      results[c].push_back(run_measured(args, {}, true, true));
      std::cout << "  run " << r + 1 << ": " << cases[c].label << " done" << std::endl;
    }
  }

  std::printf("\nMedian of %d runs:\n\n%-34s %12s %12s\n", repeat, "", "wall ms", "peak MiB");
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<double> w, m;
    for (const auto& x : results[c]) {
      w.push_back(x.wall * 1000.0);
      m.push_back(x.peak_mb);
    }
    std::printf("%-34s %12.1f %12.1f\n", cases[c].label.c_str(), median(w), median(m));
  }
  fs::remove_all(work / "machine", ec);
  if (!keep) fs::remove_all(work, ec);
  return 0;
}
