/*
 * Turns the way the door's process finished into a sentence for the caller and an exit status for
 * qgate-call. When there was a hang-up, the sentence also gives the signals sent and the time
 * taken, and both forms close with the same phrase. Wrapping text to a width is independent of
 * this and works on any line.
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
        // Two signals read "SIGHUP and then SIGTERM", three "SIGHUP, then SIGTERM and then
        // SIGKILL".
        if (index > 0) text += index + 1 == hangUp->signalsSent.size() ? " and then " : ", then ";
        text += signalName(hangUp->signalsSent[index]);
    }
    return text + "; it " + howItEnded(end) + ", " + std::to_string(hangUp->milliseconds) + " ms after the hang-up.\n";
}

// Columns are counted as bytes. The width must be at least 3 once a line wraps: the indent takes
// two, and cutting a word needs room to move forward.
std::string fitColumns(std::string_view line, std::size_t width) {
    std::string out;
    std::string current;
    const std::string indent = "  ";
    const auto flush = [&] {
        out += current + "\n";
        current = indent;
    };
    std::size_t start = 0;
    while (start < line.size()) {
        // A blank inside parentheses does not break: "(SIGHUP, SIGTERM)" stays whole.
        std::size_t end = start;
        for (int depth = 0; end < line.size() && (line[end] != ' ' || depth > 0); ++end) {
            if (line[end] == '(') ++depth;
            if (line[end] == ')' && depth > 0) --depth;
        }
        std::string_view word = line.substr(start, end - start);
        start = end + 1;
        const bool fresh = current.empty() || current == indent;
        if (!fresh && current.size() + 1 + word.size() > width) flush();
        // Runs only on a fresh line. At width 10, a 12-letter word after a short one leaves eight
        // letters behind the indent, then four.
        while (current.size() + word.size() > width) {
            const std::size_t room = width - current.size();
            current += word.substr(0, room);
            word.remove_prefix(room);
            flush();
        }
        if (!(current.empty() || current == indent)) current += ' ';
        current += word;
    }
    if (!(current.empty() || current == indent)) out += current + "\n";
    return out;
}

// A door ended by SIGKILL, signal 9, gives 137.
int callExitStatus(const DoorEnd& end) { return end.killedBySignal ? 128 + end.code : end.code; }

}  // namespace qgate::call
