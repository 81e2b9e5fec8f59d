// The processes a door leaves running when its own process has ended, and
// only those proven to be the door's. The door is not reaped until they are
// ended, so its pid stays its own: no other process can be given it, nor lead
// a session or group of that number. A process is the door's when it is
//  - in the door's session or its process group (the door leads both), or
//  - descended from the door: below qgate-call, which is the subreaper of
//    everything it starts, so that a child that left the door's session and
//    lost its parent comes to qgate-call, not to init;
// but never the receiver of a download, nor anything in the receiver's
// session. Each is signalled through a pidfd opened on the process as it was
// found (the same pid and start time), never by a group's number.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "system/process_tree.h"

namespace qgate::call {

struct Leftover {
    pid_t pid = 0;
    unsigned long long startTime = 0;
    std::string name;  // its command name, from /proc
    bool operator==(const Leftover&) const = default;
};

// Whose processes are whose: the door's pid (not reaped), qgate-call's own,
// and the session of a running receiver (0: none).
struct DoorLineage {
    pid_t door = 0;
    pid_t caller = 0;
    pid_t receiverSession = 0;
};

// The door's running processes (not zombies, not the door itself) among `processes`.
std::vector<Leftover> doorProcesses(const std::vector<ProcessStatus>& processes, const DoorLineage& lineage);

// The same, from /proc now.
std::vector<Leftover> findLeftovers(const DoorLineage& lineage);

// Sends the signal to that process if it is still the one found; false when it has gone.
bool signalLeftover(const Leftover& process, int signal);

// "Ended 2 processes the door left: 812 sh, 815 sleep (SIGHUP, SIGTERM, SIGKILL)."
// Eight are named at most, then "and N others".
std::string leftoversText(const std::vector<Leftover>& ended, const std::vector<int>& signalsSent);

}  // namespace qgate::call
