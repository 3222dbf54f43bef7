// Listing sub-keys one index at a time, as callers of enum_key do: the cost of
// a whole listing of N sub-keys for growing N. Near-linear growth means each
// call costs about the same whatever the index.
//
//   registry_bench [--work DIR] [--max N]
//
// Each size gets a fresh machine root below the work folder (a temporary one
// by default), removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "platform/machine.hpp"
#include "platform/registry.hpp"

namespace fs = std::filesystem;
namespace reg = installer::platform::registry;

namespace {

bool fill(std::size_t count) {
  auto txn = reg::create_transaction();
  if (!txn) return false;
  char name[48];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "SOFTWARE\\Bench\\key%07zu", i);
    if (!reg::create_key_transacted(reg::Hive::LocalMachine, name, reg::kKeyAllAccess, *txn)) return false;
  }
  return static_cast<bool>(txn->commit());
}

// Seconds to list every sub-key one index at a time; negative on a failure.
double list_all(std::size_t expected) {
  auto key = reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Bench", reg::kKeyRead);
  if (!key) return -1;
  const auto start = std::chrono::steady_clock::now();
  std::size_t listed = 0;
  for (std::uint32_t i = 0;; ++i) {
    auto name = reg::enum_key(*key, i);
    if (!name) {
      if (name.error() != reg::kErrorNoMoreItems) return -1;
      break;
    }
    ++listed;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return listed == expected ? took.count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / ("registry-bench-" + std::to_string(std::random_device{}()));
  std::size_t max = 32000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--max" && i + 1 < argc) max = std::stoul(argv[++i]);
    else {
      std::fprintf(stderr, "usage: registry_bench [--work DIR] [--max N]\n");
      return 2;
    }
  }
  std::printf("%10s %12s %14s\n", "sub-keys", "listing s", "us per key");
  for (std::size_t n = 1000; n <= max; n *= 2) {
    const fs::path root = work / std::to_string(n);
    fs::create_directories(root);
    installer::platform::set_machine_root(root);
    if (!fill(n)) {
      std::fprintf(stderr, "registry_bench: cannot create %zu keys\n", n);
      return 1;
    }
    const double seconds = list_all(n);
    if (seconds < 0) {
      std::fprintf(stderr, "registry_bench: listing %zu keys failed\n", n);
      return 1;
    }
    std::printf("%10zu %12.3f %14.2f\n", n, seconds, seconds * 1e6 / static_cast<double>(n));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
