// Timing a screen of the door on a slow reader: until libvterm shows what a fast reader
// ends up with, and until the status request that closes the frame it showed in.
#pragma once

#include <cstddef>
#include <optional>

#include "bench/reference_screens.h"
#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

inline constexpr int secondPromptRow = 21;

struct ScreenTime {
    std::optional<double> seconds;      // to the last byte of its frames; empty: not there at the cap
    std::optional<double> seenSeconds;  // to the read after which it shows
    std::size_t bytes = 0;              // read from the start or the key to the last byte of its frames
    std::size_t end = notFound;         // offset of the status request that closes its last frame
};

double secondsSince(Clock::time_point from, Clock::time_point to);

// Reads at `pace` until the screen is complete, at most `cap` seconds from `from`. A screen
// not complete by then is read fast to its end, so that the next screen is timed from its
// own key, and has no seconds.
ScreenTime awaitScreen(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, const ReferenceScreen& reference,
                       Clock::time_point from, double cap);

// Reads at `pace` through the clock screen's wait of five seconds to the second prompt.
void awaitSecondPrompt(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, double cap);

}  // namespace qgate::bench
