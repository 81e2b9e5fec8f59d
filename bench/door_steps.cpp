/*
 * Builds the waits of a bench on readUntil, each with its own condition for stopping. The text
 * waits return offsets into the output, and passing one on as the next start keeps a later search
 * from matching earlier text. A missing text throws, but the quiet wait simply returns at its
 * limit.
 */
#include "bench/door_steps.h"

#include <stdexcept>

#include "bench/door_texts.h"

namespace qgate::bench {

std::size_t awaitText(PtyRun& run, std::string_view text, std::size_t from, Clock::duration limit) {
    ReadPace pace = fastReader();
    OutputMatch match;
    readUntil(run, pace, Clock::now() + limit, [&] {
        match = findText(run, text, from);
        return match.end != notFound;
    });
    if (match.end == notFound) throw std::runtime_error("no \"" + std::string(text) + "\" on the screen");
    return match.end;
}

void readUntilQuiet(PtyRun& run, ReadPace& pace, Clock::duration quiet, Clock::duration limit) {
    auto start = Clock::now();
    // Silence from before the call does not count: the quiet time runs from the later of the start
    // and the last output.
    readUntil(run, pace, start + limit, [&] { return Clock::now() - std::max(start, run.lastOutputTime) >= quiet; });
}

void readFor(PtyRun& run, ReadPace& pace, Clock::duration duration) {
    readUntil(run, pace, Clock::now() + duration, [] { return false; });
}

// The inner wait runs first, and its offset is where the search for the prompt begins.
std::size_t awaitWelcome(PtyRun& run) { return awaitText(run, firstPrompt, awaitText(run, welcomeLastRow, 0)); }

std::size_t walkToMenu(PtyRun& run, std::size_t from) {
    sendInput(run, "x");
    std::size_t at = awaitText(run, clockTimeLabel, from);
    // A key during the clock screen's wait ends it and is taken by the next prompt.
    ReadPace pace = fastReader();
    // If output never pauses, the second key still goes out after 2 seconds.
    readUntilQuiet(run, pace, std::chrono::milliseconds(100), std::chrono::seconds(2));
    sendInput(run, "x");
    return awaitText(run, menuQuestion, at);
}

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace qgate::bench
