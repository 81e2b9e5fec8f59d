// One call: the door on its pty, the user's terminal relayed to it in raw mode,
// Zmodem downloads started by the door's output, Ymodem ones by a hot key, the
// hang-up, and after the door's end its last output and whatever it left
// running, until nothing of the door is left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call/arrivals.h"
#include "call/call_options.h"
#include "call/end_report.h"
#include "call/user_terminal.h"

namespace qgate::call {

struct CallResult {
    DoorEnd end;
    std::optional<HangUp> hangUp;
    bool userGone = false;            // the user's terminal went away
    std::vector<std::string> notes;   // downloads that failed, processes ended: one line each
    std::vector<Download> downloads;  // every file of every download, in order
    bool downloadFailed = false;      // a receiver failed, or a file is not whole or not saved
    std::string modeReset;            // the bytes that put back what the door set on the terminal
    int reportRow = 0;                // where qgate-call's lines begin, as reportRow() tells
    int terminalRows = 25;
    // The door's lines that tell what went wrong, empty when it showed none.
    std::string errorReport;   // its error report: "File not found in module QGATE    at address ..."
    std::string failedLine;    // "Download failed.  Please try again later."
    std::string transferLine;  // the transfer program's last line before that
};

CallResult runCall(UserTerminal& user, const CallOptions& options);

}  // namespace qgate::call
