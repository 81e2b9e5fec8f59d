// How the door ended, as qgate-call reports it after the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qgate::call {

struct DoorEnd {
    bool killedBySignal = false;
    int code = 0;  // the exit status, or the signal's number
};

// A hang-up: the signals sent in order (SIGHUP first) and how long the door
// took from the first to its end.
struct HangUp {
    std::vector<int> signalsSent;
    long milliseconds = 0;
};

std::string doorEndText(const DoorEnd& end, const std::optional<HangUp>& hangUp);

// A signal by its name in the reports: "SIGHUP", "SIGTERM", "SIGKILL", else "signal N".
std::string signalName(int signal);

// The line broken at blanks (not inside parentheses) into lines of at most
// `width` columns, the later ones indented by two; each line ends with "\n".
// A word longer than a line is cut.
std::string fitColumns(std::string_view line, std::size_t width);

// qgate-call's own exit status: the door's, or 128 and the signal's number.
int callExitStatus(const DoorEnd& end);

}  // namespace qgate::call
