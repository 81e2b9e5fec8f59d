/*
 * Keeps one process-wide hang-up flag that, once set, is never cleared.
 */
#include "system/hangup.h"

#include <csignal>

namespace qgate {

namespace {
volatile std::sig_atomic_t hangup = 0;
}

bool hangupRequested() { return hangup != 0; }
void requestHangup() { hangup = 1; }

}  // namespace qgate
