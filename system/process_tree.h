// The processes of a running command: waiting on them by pidfd, and ending
// all of them, the transfer program included, when the caller hangs up.
#pragma once

#include <sys/types.h>
#include <ctime>

#include <optional>
#include <string>
#include <vector>

namespace qgate {

inline constexpr timespec pollInterval{0, 20'000'000};

// One process as /proc/<pid>/stat shows it.
struct ProcessStatus {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    unsigned long long startTime = 0;  // in clock ticks after boot: with the pid, which process it is
    std::string name;                  // the command name, as the kernel keeps it
    // Not ended: a zombie has, and whoever reaps it has only its status left.
    bool running() const { return state != 'Z' && state != 'X'; }
};

// The one reader of /proc/<pid>/stat: the process, or none once it has gone.
std::optional<ProcessStatus> readProcessStatus(pid_t pid);
// Every process the system shows, in no order.
std::vector<ProcessStatus> listProcesses();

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
