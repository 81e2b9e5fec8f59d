// The processes a door leaves running when its own process has ended: those
// still in its session or its process group (the door leads both). qgate-call
// ends them as a hang-up ends a door, and says which it had to end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qgate::call {

struct Leftover {
    pid_t pid = 0;
    std::string name;  // its command name, from /proc
};

// The running processes (not zombies) of the session or group `leader` leads.
std::vector<Leftover> findLeftovers(pid_t leader);

// "Ended 2 processes the door left: 812 sh, 815 sleep (SIGHUP, SIGTERM, SIGKILL)."
std::string leftoversText(const std::vector<Leftover>& ended, const std::vector<int>& signalsSent);

}  // namespace qgate::call
