/*
 * Turns the door's end, and the hang-up if there was one, into a sentence for the user and an exit
 * status. howItEnded supplies the wording shared by both forms of the sentence.
 */
#include "call/end_report.h"

#include <csignal>
#include <cstring>

namespace qgate::call {

namespace {

std::string howItEnded(const DoorEnd& end) {
    if (end.killedBySignal) {
        return "was ended by " + signalName(end.code) + " (" + std::string(strsignal(end.code)) + ")";
    }
    return "ended with exit status " + std::to_string(end.code);
}

}  // namespace

std::string signalName(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGTERM: return "SIGTERM";
        case SIGKILL: return "SIGKILL";
        default: return "signal " + std::to_string(signal);
    }
}

std::string doorEndText(const DoorEnd& end, const std::optional<HangUp>& hangUp) {
    if (!hangUp) return "The door " + howItEnded(end) + ".\n";
    std::string text = "Hung up: the door got ";
    for (std::size_t index = 0; index < hangUp->signalsSent.size(); ++index) {
        // Three signals read "SIGHUP, then SIGTERM and then SIGKILL"; two are joined by "and then"
        // alone.
        if (index > 0) text += index + 1 == hangUp->signalsSent.size() ? " and then " : ", then ";
        text += signalName(hangUp->signalsSent[index]);
    }
    return text + "; it " + howItEnded(end) + ", " + std::to_string(hangUp->milliseconds) + " ms after the hang-up.\n";
}

// A door ended by SIGKILL, signal 9, gives 137, as in a shell.
int callExitStatus(const DoorEnd& end) { return end.killedBySignal ? 128 + end.code : end.code; }

}  // namespace qgate::call
