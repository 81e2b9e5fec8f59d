// One call: the door on its pty, the user's terminal relayed to it in raw mode,
// Zmodem downloads started by the door's output, Ymodem ones by a hot key, and
// the hang-up, until the door has ended.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call/call_options.h"
#include "call/end_report.h"
#include "call/user_terminal.h"

namespace qgate::call {

struct CallResult {
    DoorEnd end;
    std::optional<HangUp> hangUp;
    bool userGone = false;           // the user's terminal went away
    std::vector<std::string> notes;  // downloads that failed, one line each
};

CallResult runCall(UserTerminal& user, const CallOptions& options);

}  // namespace qgate::call
