// The hang-up signals are held back outside the door's waits; work that runs
// long outside them (reading a file of many gigabytes) looks for one pending.
#pragma once

namespace qgate {

// True once the caller has hung up: the flag is set, or SIGHUP, SIGTERM or
// SIGINT waits held back, which sets it.
bool hangupArrived();

}  // namespace qgate
