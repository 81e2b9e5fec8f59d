// The processes of a running command: waiting on them by pidfd, and ending
// all of them, the transfer program included, when the caller hangs up.
#pragma once

#include <ctime>
#include <sys/types.h>

namespace qgate {

inline constexpr timespec pollInterval{0, 20'000'000};

// A pidfd for the process, or -1 where the system has none.
int openProcessHandle(pid_t pid);
// True when the child has ended; it is reaped then and its wait status stored.
bool reapIfEnded(pid_t pid, int& waitStatus);
// Waits for the child's end; its wait status.
int reap(pid_t pid);
// Every process of the command gets the hang-up; those that stay past a short
// grace are killed, so that no transfer program outlives the door.
void endAfterHangup(pid_t child);

}  // namespace qgate
