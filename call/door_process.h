// The door on a new 80x25 (or 80x24) pseudo-terminal in a session of its own, with the
// pty as its controlling terminal, as a BBS starts it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qgate::call {

struct DoorProcess {
    pid_t pid = -1;
    int master = -1;  // non-blocking
};

// The qgate beside this program, else "qgate" on PATH.
std::vector<std::string> defaultDoorCommand();

// Starts the command in the directory; raises CallFailure when the directory
// is not one or the pty cannot be had. A command that cannot run ends with 127
// after saying so on the pty.
DoorProcess startDoor(const std::vector<std::string>& command, const std::filesystem::path& directory, int rows);

}  // namespace qgate::call
