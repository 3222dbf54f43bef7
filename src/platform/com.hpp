// COM apartments and process security: this build has no COM, so these keep
// only the bookkeeping and the answers that callers decide on.
//
// Fault injection (platform/faults.hpp), codes are HRESULTs that the call then
// returns without acting: "com.initialize", "com.initialize_security".
#pragma once

#include <cstdint>

namespace installer::platform::com {

enum class Apartment : std::uint8_t { Multithreaded, SingleThreaded };

// CoInitializeEx on the calling thread: S_OK for the thread's first call, S_FALSE
// for a further call in the same apartment, RPC_E_CHANGED_MODE for a call that
// asks for the other apartment. Each successful call needs one uninitialize.
std::int32_t initialize(Apartment apartment);

// CoUninitialize on the calling thread.
void uninitialize();

// How many initializations of the calling thread are still open (0 when it
// is in no apartment).
int thread_initialization_count();

// CoInitializeSecurity for the process: S_OK the first time, RPC_E_TOO_LATE once
// security has been set.
std::int32_t initialize_security();

}  // namespace installer::platform::com
