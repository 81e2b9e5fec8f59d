// Runs one command line through the command interpreter and waits for it;
// how the interpreter ended comes back, for the closing line alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "system/run_time_error.h"

namespace qgate {

// The console hands the terminal to the command and takes it back.
struct ConsoleHandover {
    virtual ~ConsoleHandover() = default;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

// The longest command line the interpreter is given.
constexpr std::size_t maximumCommandLength = 124;

// The interpreter the commands run with: the first environment entry spelled
// exactly "COMSPEC=", else /bin/sh.
std::string commandInterpreter();

// How the interpreter ended: its exit status, or the signal that ended it.
struct CommandEnd {
    int exitStatus = 0;
    int signal = 0;  // 0 when it exited
    bool succeeded() const { return signal == 0 && exitStatus == 0; }
};

// The interpreter is COMSPEC (exact upper-case name) or /bin/sh, run as
// `interpreter -c command`. Raises 5 for a command over 124 bytes (before
// anything starts) and, after the console is back, 7 or 5 when the
// interpreter could not be started. It inherits every descriptor the door
// was started with; the door's own are close-on-exec. A hang-up during the
// wait (SIGHUP, SIGTERM, or a SIGINT that a process sent) ends the command;
// the function then returns and the caller takes the normal end.
CommandEnd runShellCommand(std::string_view command, ConsoleHandover& console,
                           const CallSite& site = CallSite::current());

}  // namespace qgate
