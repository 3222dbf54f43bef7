// The number of workers of parallel work: the processors this process may run
// on, or the number a test or the environment fixes.
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/system.hpp"

namespace installer::platform {

namespace {

std::mutex g_workers_mutex;
std::optional<unsigned> g_workers;

}  // namespace

unsigned worker_count(unsigned limit) {
  limit = std::max(limit, 1u);
  std::optional<unsigned> fixed;
  {
    std::lock_guard lock(g_workers_mutex);
    fixed = g_workers;
  }
  if (!fixed) {
    if (const char* set = std::getenv(std::string(kWorkersVariable).c_str())) {
      char* end = nullptr;
      errno = 0;
      const unsigned long n = std::strtoul(set, &end, 10);
      if (errno == 0 && *end == '\0' && set[0] != '-' && n > 0) {
        fixed = static_cast<unsigned>(std::min<unsigned long>(n, limit));
      }
    }
  }
  if (fixed) return std::clamp(*fixed, 1u, limit);
  // The processors this process may run on (its affinity), which can be fewer
  // than the machine has.
  unsigned processors = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = static_cast<unsigned>(CPU_COUNT(&set));
  if (processors == 0) processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, limit);
}

void set_worker_count(std::optional<unsigned> workers) {
  std::lock_guard lock(g_workers_mutex);
  g_workers = workers;
}

}  // namespace installer::platform
