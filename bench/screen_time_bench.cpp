// Time until each screen is complete on a slow caller's link: the welcome screen from the
// start, the clock screen from the key at the first prompt, the caller screen from the key
// at the second prompt, read at 960 and at 240 bytes per second in CP437 mode (as SyncTERM
// reads a BBS). Complete: the read after which libvterm shows the same screen as a fast
// reader ends up with (taken from a run of the same binary first; the prompt's colour and
// the clock's digits may differ). So the figure counts the last byte that changes what the
// caller sees, whatever bytes the door chose to draw it with.
//
// A screen that is not complete at the cap is printed as "> cap"; the rest of it is then
// read fast, so that the next screens are still timed from their key.
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/reference_screens.h"
#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

namespace {

constexpr int secondPromptRow = 21;
constexpr auto pauseBeforeKey = std::chrono::milliseconds(300);
const Environment cp437 = {{"QGATE_CHARSET", "cp437"}};

struct ScreenTime {
    std::optional<double> seconds;  // empty: not complete at the cap
    std::size_t bytes = 0;          // read from the start or the key to the screen complete
};

struct LinkTimes {
    double bytesPerSecond = 0;
    double cap = 0;
    ScreenTime welcome;
    ScreenTime keyToClock;
    ScreenTime keyToCaller;
};

ScreenTime awaitScreen(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, const ReferenceScreen& reference,
                       Clock::time_point from, double cap) {
    std::size_t startBytes = run.output.size();
    ScreenTime result;
    Clock::time_point complete{};
    auto looksDone = [&] {
        if (!looksLike(screen, reference)) return false;
        complete = Clock::now();
        return true;
    };
    if (readUntil(run, pace, from + seconds(cap), looksDone)) {
        result.seconds = std::chrono::duration<double>(complete - from).count();
    } else {
        ReadPace fast = fastReader();
        if (!readUntil(run, fast, Clock::now() + stepLimit, looksDone))
            throw std::runtime_error("a screen never came complete");
    }
    result.bytes = run.output.size() - startBytes;
    return result;
}

void awaitSecondPrompt(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, double cap) {
    auto shown = [&] { return screen.rowText(secondPromptRow).find(secondPrompt) != std::string::npos; };
    // The clock's wait of five seconds comes first.
    if (readUntil(run, pace, Clock::now() + seconds(5 + cap), shown)) return;
    ReadPace fast = fastReader();
    if (!readUntil(run, fast, Clock::now() + stepLimit, shown)) throw std::runtime_error("no second prompt");
}

LinkTimes timeScreens(const std::string& program, const std::string& directory, const ReferenceScreens& references,
                      double bytesPerSecond, double cap) {
    TerminalScreen screen(WireCharset::RawBytes);
    PtyRun run = startOnPty(program, directory, cp437);
    EndsRun ends(run);
    run.screen = &screen;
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
    auto bytes = [](const ScreenTime& time) { return std::to_string(time.bytes); };
    return formatValue(times.bytesPerSecond, 0, "B/s") + ": bytes read until complete: welcome " +
           bytes(times.welcome) + ", key to clock " + bytes(times.keyToClock) + ", key to caller " +
           bytes(times.keyToCaller);
}

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    ReferenceScreens references = takeReferenceScreens(options.door, directory.path, cp437, WireCharset::RawBytes);
    LinkTimes fast = timeScreens(options.door, directory.path, references, 960, 10);
    LinkTimes slow = timeScreens(options.door, directory.path, references, 240, 15);

    printRow({"screen complete, 960 B/s: welcome, from start", secondsOrCap(fast.welcome.seconds, 2, fast.cap),
              "2.8 s", "<= 1.3 s", timeAtMost(fast.welcome.seconds, 2, 1.3)});
    printRow({"screen complete, 960 B/s: key to clock screen", secondsOrCap(fast.keyToClock.seconds, 2, fast.cap),
              "1.3-1.7 s", "<= 0.5 s", timeAtMost(fast.keyToClock.seconds, 2, 0.5)});
    printRow({"screen complete, 960 B/s: key to caller screen", secondsOrCap(fast.keyToCaller.seconds, 2, fast.cap),
              "", "", GoalMet::NoGoal});
    printRow({"screen complete, 240 B/s: welcome, from start", secondsOrCap(slow.welcome.seconds, 2, slow.cap),
              "10.6 s", "", GoalMet::NoGoal});
    printRow({"screen complete, 240 B/s: key to clock screen", secondsOrCap(slow.keyToClock.seconds, 2, slow.cap),
              "6.6 s", "<= 2 s", timeAtMost(slow.keyToClock.seconds, 2, 2)});
    printRow({"screen complete, 240 B/s: key to caller screen", secondsOrCap(slow.keyToCaller.seconds, 2, slow.cap),
              "", "", GoalMet::NoGoal});
    printNote("screens: CP437 mode; complete = libvterm shows the screen a fast reader ends up with (the welcome "
              "screen with its prompt line, the caller screen with the reply prompt); baselines SyncTERM at "
              "9600 bps (960 B/s) and 2400 bps (240 B/s); one run each");
    printNote("screens: " + bytesNote(fast));
    printNote("screens: " + bytesNote(slow));
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "screen_time_bench", qgate::bench::run); }
