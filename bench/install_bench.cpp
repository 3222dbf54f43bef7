// Install benchmark: the full install run of a release of the real size (the
// payload benchmark's generator: the demo release's names with the shipped
// sizes, the programs that run during an install kept real), both products
// into the default directory of a fresh machine root, against the bare
// extraction of the same files. Each run is its own process on a fresh root:
//
//   - the install run (install_with_rollback with the generated payload tables;
//     the frames file stands as the running installer, so the background copy
//     copies it and the uninstall entry's size counts it),
//   - the extraction of the same program files and resources alone
//     (extract_payload_files and copy_product_resources over the same tables).
//
// The subjects run interleaved. Reports the median, least and greatest wall
// time, the median CPU time and the greatest peak resident memory of each,
// beside the extraction's memory bound.
//
//   install_bench [--work DIR] [--repeat N] [--level N] [--scale F] [--keep]
//
// --scale F (0 < F <= 1) shrinks every generated file to that share of its
// shipped size, for a quicker run. The data lives in DIR (default
// /tmp/installer-install-bench) and is deleted at the end unless --keep is
// given.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "defaults.hpp"
#include "install.hpp"
#include "install_config_builders.hpp"
#include "payload.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/system_programs.hpp"

namespace fs = std::filesystem;

namespace {

using bench::Measure;
using bench::run_measured;

constexpr double kExtractionBoundMiB = 64.0;

// The generated release as the install run's tables; the rows view `rows`
// and the mapping, which outlive the run.
struct Tables {
  std::vector<bench::IndexRow> rows;
  std::vector<installer::PayloadFile> programs, resources;
  installer::PayloadTables tables() const { return {programs, resources}; }
};

bool load_tables(const fs::path& frames, const fs::path& index, Tables& out) {
  const auto map = bench::map_read_only(frames);
  if (!map) return false;
  out.rows = bench::read_index(index);
  for (const auto& r : out.rows) {
    const installer::PayloadFile row{r.name, {map->data + r.offset, r.length}, r.size};
    (r.table == "program" ? out.programs : out.resources).push_back(row);
  }
  return true;
}

// A fresh machine with its system programs and folders, the frames file
// standing as the running installer; the configuration of both products.
installer::InstallConfig prepare_machine(const fs::path& root, const fs::path& frames) {
  namespace platform = installer::platform;
  platform::set_machine_root(root);
  (void)platform::provision_system_programs(root);
  for (auto folder : {platform::KnownFolder::ProgramFilesX64, platform::KnownFolder::Windows,
                      platform::KnownFolder::ProgramData, platform::KnownFolder::CommonPrograms,
                      platform::KnownFolder::CommonStartup, platform::KnownFolder::PublicDesktop}) {
    (void)platform::known_folder(folder);
  }
  (void)platform::temp_path();
  platform::set_current_executable_for_testing(frames);
  installer::InstallConfig config = installer::new_install_config(
      installer::default_install_dir(), root / "install.log", installer::Language::EN, true);
  config.products = {installer::Product::Pellora, installer::Product::ZUZododazeZerararidez};
  return installer::apply_build_config(std::move(config));
}

// The measured child of the install run.
int install_child(const fs::path& frames, const fs::path& index, const fs::path& root) {
  Tables tables;
  if (!load_tables(frames, index, tables)) return 1;
  installer::InstallConfig config = prepare_machine(root, frames);
  auto result = installer::install_with_rollback(std::move(config), tables.tables());
  if (!result) {
    std::cerr << "install: " << installer::fmt_error(result.error()) << "\n";
    return 1;
  }
  return 0;
}

// The measured child of the bare extraction: the same program files and
// resources, from the same tables, into folders of the fresh root.
int extract_child(const fs::path& frames, const fs::path& index, const fs::path& root) {
  Tables tables;
  if (!load_tables(frames, index, tables)) return 1;
  const installer::InstallConfig config = prepare_machine(root, frames);
  auto rows = installer::find_payload_files(tables.programs, config.files);
  if (!rows) return 1;
  const auto entries = installer::payload_entries(*rows);
  if (!installer::extract_payload_files(entries, root / "extract" / "program", false)) return 1;
  std::vector<installer::FilesInDir> resources;
  for (std::size_t k = 0; k < config.resources.size(); ++k) {
    resources.push_back({root / "extract" / ("resource" + std::to_string(k)), config.resources[k].files});
  }
  if (!installer::copy_product_resources(resources, tables.resources)) return 1;
  return 0;
}

// What both subjects write: the files the configuration names, and their size.
void describe(const fs::path& frames, const fs::path& index, const fs::path& root) {
  Tables tables;
  if (!load_tables(frames, index, tables)) return;
  const installer::InstallConfig config = prepare_machine(root, frames);
  std::size_t files = config.files.size();
  std::uint64_t bytes = 0;
  if (auto rows = installer::find_payload_files(tables.programs, config.files)) {
    for (const auto& r : *rows) bytes += r.size;
  }
  for (const auto& resource : config.resources) {
    files += resource.files.size();
    if (auto rows = installer::find_payload_files(tables.resources, resource.files)) {
      for (const auto& r : *rows) bytes += r.size;
    }
  }
  std::printf("Both products: %zu files, %llu bytes unpacked; frames file (the installer copy) %llu bytes\n", files,
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(fs::file_size(frames)));
}

fs::path fresh_root(const fs::path& work) {
  const fs::path root = work / "machine";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--install-child") return install_child(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::string(argv[1]) == "--extract-child") return extract_child(argv[2], argv[3], argv[4]);
  bench::Options options;
  options.work = "/tmp/installer-install-bench";
  if (!bench::parse_options(argc, argv, options,
                            "install_bench [--work DIR] [--repeat N] [--level N] [--scale F] [--keep]", true)) {
    return 2;
  }
  const fs::path work = options.work;
  const int repeat = options.repeat;
  const double scale = options.scale;
  const fs::path self = fs::canonical("/proc/self/exe");
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work);

  const auto generated = bench::generate_release(work, INSTALLER_DEMO_MANIFEST, INSTALLER_RELEASE_BUILD, scale,
                                                 options.level, INSTALLER_DEMO_RELEASE_DIR);
  if (!generated) return 1;
  const std::string frames = generated->frames.string(), index = generated->index.string();

  struct Subject {
    std::string label;
    std::string mode;
  };
  const std::vector<Subject> subjects = {{"install run (install_with_rollback)", "--install-child"},
                                         {"extraction of the same files", "--extract-child"}};
  std::vector<std::vector<Measure>> results(subjects.size());
  for (int r = 0; r < repeat; ++r) {
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      const fs::path root = fresh_root(work);
      sync();
      bench::warm(generated->frames);
      results[s].push_back(run_measured({self.string(), subjects[s].mode, frames, index, root.string()}));
      std::cout << "  run " << r + 1 << ": " << subjects[s].label << " done" << std::endl;
    }
  }

  std::printf("\n");
  describe(generated->frames, generated->index, fresh_root(work));
  std::printf("Release generated at scale %.3f; %u workers; median of %d runs:\n", scale,
              installer::platform::worker_count(8), repeat);
  bench::print_measure_heading(38);
  for (std::size_t s = 0; s < subjects.size(); ++s) bench::print_measures(subjects[s].label, results[s], 38);
  std::printf("\nextraction memory bound: %.0f MiB\n", kExtractionBoundMiB);
  fs::remove_all(work / "machine", ec);
  if (!options.keep) fs::remove_all(work, ec);
  return 0;
}
