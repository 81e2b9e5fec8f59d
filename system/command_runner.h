// Runs one command line through the command interpreter and waits for it;
// nothing of its outcome comes back.
#pragma once

#include <string_view>

#include "system/run_time_error.h"

namespace qgate {

// The console hands the terminal to the command and takes it back.
struct ConsoleHandover {
    virtual ~ConsoleHandover() = default;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

// The interpreter is COMSPEC (exact upper-case name) or /bin/sh, run as
// `interpreter -c command`. Raises 5 for a command over 124 bytes (before
// anything starts) and, after the console is back, 7 or 5 when the
// interpreter could not be started. A hang-up during the wait ends the
// command; the function then returns and the caller takes the normal end.
void runShellCommand(std::string_view command, ConsoleHandover& console,
                     const CallSite& site = CallSite::current());

}  // namespace qgate
