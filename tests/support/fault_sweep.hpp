// The fault sweep of a run: a clean run records the platform operations it
// asks (faults::CallRecording); each case then fails one of those calls once,
// with the access-denied code of its facility, letting the earlier calls of the
// same name pass, and runs again on a fresh machine.
//
// CI runs a fixed-seed sample of the calls, split into shards that CTest runs
// in parallel (INSTALLER_SWEEP_SHARD=i/n); INSTALLER_FULL_SWEEP=1 runs every
// call, and INSTALLER_SWEEP_CALLS=from-to only the calls at those positions of
// the clean run's record (from included, to excluded), to run the full sweep a
// range at a time or to look at one call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace installer::testing {

struct SweepCase {
  std::string operation;
  int skip = 0;  // earlier calls of the same name that pass
  std::int32_t code = 0;
  std::size_t index = 0;  // position in the clean run's record
};

// Access denied as each facility reports it: errno for files and processes,
// a Win32 error for the registry, the Restart Manager, grants, the shell and
// mutexes, an HRESULT for COM-based facilities and known folders.
inline std::int32_t access_denied_code(std::string_view operation) {
  constexpr std::int32_t kEacces = 13;
  constexpr std::int32_t kWin32AccessDenied = 5;
  constexpr std::int32_t kEAccessDenied = static_cast<std::int32_t>(0x80070005u);
  const auto facility = operation.substr(0, operation.find('.'));
  if (facility == "fs" || facility == "process") return kEacces;
  if (facility == "firewall" || facility == "shell_link" || facility == "com" ||
      facility == "folder_dialog" || operation == "system.known_folder" ||
      operation == "system.preferred_languages") {
    return kEAccessDenied;
  }
  return kWin32AccessDenied;
}

// Every call of the record, with the number of earlier calls of its name.
inline std::vector<SweepCase> all_sweep_cases(const std::vector<std::string>& calls) {
  std::map<std::string, int> seen;
  std::vector<SweepCase> cases;
  cases.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    cases.push_back({calls[i], seen[calls[i]]++, access_denied_code(calls[i]), i});
  }
  return cases;
}

// The sample CI runs: for each name, its first two and its last call, and of
// the calls in between a fixed-seed choice of `per_name`; in record order.
inline std::vector<SweepCase> sample_sweep_cases(const std::vector<SweepCase>& all, std::size_t per_name,
                                                 std::uint64_t seed) {
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < all.size(); ++i) by_name[all[i].operation].push_back(i);
  std::vector<bool> keep(all.size(), false);
  std::mt19937_64 rng(seed);
  for (auto& [name, positions] : by_name) {
    const std::size_t n = positions.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k < 2 || k + 1 == n) keep[positions[k]] = true;
    }
    if (n > 3) {
      std::vector<std::size_t> middle(positions.begin() + 2, positions.end() - 1);
      std::shuffle(middle.begin(), middle.end(), rng);
      for (std::size_t k = 0; k < std::min(per_name, middle.size()); ++k) keep[middle[k]] = true;
    }
  }
  std::vector<SweepCase> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (keep[i]) out.push_back(all[i]);
  }
  return out;
}

struct SweepShard {
  std::size_t index = 0;
  std::size_t count = 1;
};

// INSTALLER_SWEEP_SHARD "i/n" (0-based); nothing when unset or malformed.
inline std::optional<SweepShard> sweep_shard_from_env() {
  const char* text = std::getenv("INSTALLER_SWEEP_SHARD");
  if (!text) return std::nullopt;
  const std::string s(text);
  const auto slash = s.find('/');
  if (slash == std::string::npos) return std::nullopt;
  try {
    SweepShard shard{std::stoul(s.substr(0, slash)), std::stoul(s.substr(slash + 1))};
    if (shard.count == 0 || shard.index >= shard.count) return std::nullopt;
    return shard;
  } catch (...) {
    return std::nullopt;
  }
}

inline bool full_sweep_requested() {
  const char* text = std::getenv("INSTALLER_FULL_SWEEP");
  return text && std::string_view(text) == "1";
}

// INSTALLER_SWEEP_CALLS "from-to": the positions to keep; every position when
// unset or malformed.
struct SweepRange {
  std::size_t from = 0;
  std::size_t to = static_cast<std::size_t>(-1);
  bool contains(std::size_t index) const { return index >= from && index < to; }
};

inline SweepRange sweep_range_from_env() {
  const char* text = std::getenv("INSTALLER_SWEEP_CALLS");
  if (!text) return {};
  const std::string s(text);
  const auto dash = s.find('-');
  if (dash == std::string::npos) return {};
  try {
    return {std::stoul(s.substr(0, dash)), std::stoul(s.substr(dash + 1))};
  } catch (...) {
    return {};
  }
}

inline std::vector<SweepCase> cases_in_range(const std::vector<SweepCase>& cases, SweepRange range) {
  std::vector<SweepCase> out;
  for (const auto& c : cases) {
    if (range.contains(c.index)) out.push_back(c);
  }
  return out;
}

// The cases of one shard: every n-th case from the shard's index on.
inline std::vector<SweepCase> shard_cases(const std::vector<SweepCase>& cases, SweepShard shard) {
  std::vector<SweepCase> out;
  for (std::size_t i = shard.index; i < cases.size(); i += shard.count) out.push_back(cases[i]);
  return out;
}

}  // namespace installer::testing
