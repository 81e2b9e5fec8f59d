// Driving the door from screen to screen on a pty, for the benches that measure one
// place of its run: waits for its texts and screens, and its end at the end of scope.
#pragma once

#include <string>
#include <string_view>

#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

// Ends the run (hang-up, drain, reap) when it goes out of scope, whatever happened.
struct EndsRun {
    explicit EndsRun(PtyRun& run) : run(run) {}
    ~EndsRun() { endRun(run); }
    EndsRun(const EndsRun&) = delete;
    EndsRun& operator=(const EndsRun&) = delete;
    PtyRun& run;
};

inline constexpr auto stepLimit = std::chrono::seconds(15);

// Reads fast until `text` has come after `from`; the offset just past it. Throws when it
// has not come within `limit`.
std::size_t awaitText(PtyRun& run, std::string_view text, std::size_t from, Clock::duration limit = stepLimit);

// Reads at `pace` until no byte has come for `quiet`, or `limit` has passed.
void readUntilQuiet(PtyRun& run, ReadPace& pace, Clock::duration quiet, Clock::duration limit);

// Reads at `pace` for `duration`.
void readFor(PtyRun& run, ReadPace& pace, Clock::duration duration);

// The welcome screen's last row and the first prompt below it have come.
std::size_t awaitWelcome(PtyRun& run);

// From the first prompt to the menu's reply prompt, a key at each wait; the offset past it.
std::size_t walkToMenu(PtyRun& run, std::size_t from);

Clock::duration seconds(double value);

}  // namespace qgate::bench
