// Time until each screen is complete on a slow caller's link: the welcome screen from the
// start, the clock screen from the key at the first prompt, the caller screen from the key
// at the second prompt, read at 960 and at 240 bytes per second by a terminal that answers
// DA1 as SyncTERM does (so the door sends CP437 with ANSI-BBS colours). A screen shows once
// libvterm shows the same screen as a fast reader ends up with (taken from a run of the same
// binary first; the prompt's colour and the clock's digits may differ), whatever bytes the
// door chose to draw it with. It is complete at the last byte of its frames: the frame it
// came to show in may still carry bytes that change nothing the caller sees (blanks over
// blanks), and they hold the link as long as any other.
//
// A screen that is not complete at the cap is printed as "> cap"; the rest of it is then
// read fast, so that the next screens are still timed from their key.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/reference_screens.h"
#include "bench/screen_times.h"
#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

namespace {

constexpr auto pauseBeforeKey = std::chrono::milliseconds(300);

struct LinkTimes {
    double bytesPerSecond = 0;
    double cap = 0;
    ScreenTime welcome;
    ScreenTime keyToClock;
    ScreenTime keyToCaller;
};

LinkTimes timeScreens(const std::string& program, const std::string& directory, const ReferenceScreens& references,
                      double bytesPerSecond, double cap) {
    TerminalScreen screen(WireCharset::RawBytes);
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    run.screen = &screen;
    run.deviceAttributes = ctermAttributes;
    ReadPace pace = serialLink(bytesPerSecond);
    LinkTimes times{bytesPerSecond, cap, {}, {}, {}};

    times.welcome = awaitScreen(run, screen, pace, references.welcome, run.started, cap);
    readFor(run, pace, pauseBeforeKey);
    sendInput(run, "x");
    times.keyToClock = awaitScreen(run, screen, pace, references.clock, Clock::now(), cap);
    awaitSecondPrompt(run, screen, pace, cap);
    readFor(run, pace, pauseBeforeKey);
    sendInput(run, "x");
    times.keyToCaller = awaitScreen(run, screen, pace, references.caller, Clock::now(), cap);
    return times;
}

std::string bytesNote(const LinkTimes& times) {
    auto figures = [&](const char* name, const ScreenTime& time) {
        return std::string(name) + " " + std::to_string(time.bytes) + " bytes, shown after " +
               secondsOrCap(time.seenSeconds, 2, times.cap);
    };
    return formatValue(times.bytesPerSecond, 0, "B/s") + ": " + figures("welcome", times.welcome) + "; " +
           figures("key to clock", times.keyToClock) + "; " + figures("key to caller", times.keyToCaller);
}

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    ReferenceScreens references =
        takeReferenceScreens(options.door, directory.path, ctermAttributes, WireCharset::RawBytes);
    LinkTimes fast = timeScreens(options.door, directory.path, references, 960, 10);
    LinkTimes slow = timeScreens(options.door, directory.path, references, 240, 15);

    printRow({"screen complete, 960 B/s: welcome, from start", secondsOrCap(fast.welcome.seconds, 2, fast.cap), "2.8 s",
              "<= 1.3 s", timeAtMost(fast.welcome.seconds, 2, 1.3)});
    printRow({"screen complete, 960 B/s: key to clock screen", secondsOrCap(fast.keyToClock.seconds, 2, fast.cap),
              "1.3-1.7 s", "<= 0.5 s", timeAtMost(fast.keyToClock.seconds, 2, 0.5)});
    printRow({"screen complete, 960 B/s: key to caller screen", secondsOrCap(fast.keyToCaller.seconds, 2, fast.cap), "",
              "", GoalMet::NoGoal});
    printRow({"screen complete, 240 B/s: welcome, from start", secondsOrCap(slow.welcome.seconds, 2, slow.cap),
              "10.6 s", "", GoalMet::NoGoal});
    printRow({"screen complete, 240 B/s: key to clock screen", secondsOrCap(slow.keyToClock.seconds, 2, slow.cap),
              "6.6 s", "<= 2 s", timeAtMost(slow.keyToClock.seconds, 2, 2)});
    printRow({"screen complete, 240 B/s: key to caller screen", secondsOrCap(slow.keyToCaller.seconds, 2, slow.cap), "",
              "", GoalMet::NoGoal});
    printNote(
        "screens: DA1 answered as SyncTERM (CP437, ANSI-BBS colours); complete = the status request that "
        "closes the frame after which libvterm shows the screen a fast reader ends up with (the welcome screen "
        "with its prompt line, the caller screen with the reply prompt); shown = that read itself; baselines "
        "SyncTERM at 9600 bps (960 B/s) and 2400 bps (240 B/s); one run each");
    printNote("screens: " + bytesNote(fast));
    printNote("screens: " + bytesNote(slow));
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "screen_time_bench", qgate::bench::run); }
