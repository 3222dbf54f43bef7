/*
 * Emulates the COM setup calls for each thread and for the process, answering with the HRESULTs
 * the Windows calls give. Each thread counts its initialize calls and keeps the apartment of the
 * first. Security setup is a single flag shared by the whole process.
 */
#include <atomic>

#include "platform/com.hpp"
#include "platform/faults.hpp"
#include "platform/win32_codes.hpp"

namespace installer::platform::com {

namespace {

struct ThreadState {
  int count = 0;
  Apartment apartment = Apartment::Multithreaded;
};

thread_local ThreadState t_state;
std::atomic<bool> g_security_set{false};

}  // namespace

std::int32_t initialize(Apartment apartment) {
  if (auto code = faults::take("com.initialize")) return *code;
  // A repeat in the same apartment only counts up and answers S_FALSE; a different apartment is
  // refused and not counted.
  if (t_state.count > 0) {
    if (t_state.apartment != apartment) return win32::kRpcEChangedMode;
    ++t_state.count;
    return win32::kSFalse;
  }
  t_state.apartment = apartment;
  t_state.count = 1;
  return win32::kSOk;
}

void uninitialize() {
  if (t_state.count > 0) --t_state.count;
}

int thread_initialization_count() { return t_state.count; }

std::int32_t initialize_security() {
  if (auto code = faults::take("com.initialize_security")) return *code;
  // exchange returns the old value, so only the first call that gets past the fault check
  // succeeds.
  if (g_security_set.exchange(true)) return win32::kRpcETooLate;
  return win32::kSOk;
}

}  // namespace installer::platform::com
