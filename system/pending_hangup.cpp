/*
 * Turns a hang-up signal that is blocked and still pending into the lasting flag.
 */
#include "system/pending_hangup.h"

#include <csignal>
#include <initializer_list>

#include "system/hangup.h"

namespace qgate {

bool hangupArrived() {
    if (hangupRequested()) return true;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    // sigpending consumes nothing: a signal found here stays pending.
    for (int signal : {SIGHUP, SIGTERM, SIGINT})
        if (sigismember(&pending, signal) == 1) requestHangup();
    return hangupRequested();
}

}  // namespace qgate
