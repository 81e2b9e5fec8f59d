// The console's one edge to the outside: bytes to and from the caller's
// terminal and the clock. The real one is PosixTerminal; tests script their own.
// Only terminal_output writes to it; console_input reads from it.
#pragma once

#include <string>
#include <string_view>

#include "console/terminal/clock.h"

namespace qgate {

enum class ReadStatus {
    Data,        // bytes were appended
    Timeout,     // the deadline passed with nothing to read
    EndOfInput,  // standard input ended (a file or pipe, or the terminal went away)
    Hangup,      // the caller hung up (SIGHUP or SIGTERM)
};

struct TerminalPort {
    virtual ~TerminalPort() = default;
    virtual bool inputIsTerminal() const = 0;
    virtual bool outputIsTerminal() const = 0;
    // Appends what can be read by the deadline; returns at once when bytes are already there.
    virtual ReadStatus read(std::string& into, Clock::time_point deadline) = 0;
    // Writes everything unless the terminal has gone away or the caller hangs up; never fails.
    virtual void write(std::string_view bytes) = 0;
    // Writes to the terminal that standard input is, while standard output is not a
    // terminal (the reply's echo); dropped when there is no such terminal to write to.
    virtual void writeInputTerminal(std::string_view bytes) = 0;
    // Waits without reading; false when the caller hung up meanwhile.
    virtual bool sleepUntil(Clock::time_point deadline) = 0;
    virtual Clock::time_point now() const = 0;
    // Raw mode on (true) or the modes as found (false), around commands and at the end.
    virtual void setRawMode(bool raw) = 0;
    virtual bool hangupRequested() const = 0;
};

}  // namespace qgate
