// A terminal that answers the door's start-up queries (CPR, DA1) but never a status
// request (DSR 5), read fast: the first prompt's passes a second, counted as the caller
// sees them (libvterm) from one second after the welcome screen's last row for three
// seconds, and the time from a key to the clock screen shown (libvterm shows the clock
// screen of a run on a terminal that answers everything).
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/prompt_passes.h"
#include "bench/reference_screens.h"
#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

namespace {

constexpr double firstSecond = 1;
constexpr double windowSeconds = 3;
constexpr double keyCap = 20;

struct SilentFigures {
    double framesPerSecond = 0;
    long passesBefore = 0;  // passes seen in the first second
    std::optional<double> keyToClock;
};

SilentFigures runSilent(const std::string& program, const std::string& directory, const ReferenceScreens& references) {
    TerminalScreen screen(WireCharset::Utf8);
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    run.screen = &screen;
    run.answersStatus = false;
    ReadPace pace = fastReader();
    PromptPasses passes{18, firstPrompt};
    auto count = [&] {
        notePass(passes, screen);
        return false;
    };
    SilentFigures figures;

    awaitText(run, welcomeLastRow, 0);
    auto welcome = Clock::now();
    readUntil(run, pace, welcome + seconds(firstSecond), count);
    figures.passesBefore = passes.passes;
    auto windowStart = Clock::now();
    readUntil(run, pace, windowStart + seconds(windowSeconds), count);
    double elapsed = std::chrono::duration<double>(Clock::now() - windowStart).count();
    figures.framesPerSecond = static_cast<double>(passes.passes - figures.passesBefore) / elapsed;

    sendInput(run, "x");
    auto key = Clock::now();
    Clock::time_point complete{};
    if (readUntil(run, pace, key + seconds(keyCap), [&] {
            if (!looksLike(screen, references.clock)) return false;
            complete = Clock::now();
            return true;
        }))
        figures.keyToClock = std::chrono::duration<double>(complete - key).count();
    return figures;
}

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    ReferenceScreens references =
        takeReferenceScreens(options.door, directory.path, vt100Attributes, WireCharset::Utf8);
    SilentFigures figures = runSilent(options.door, directory.path, references);
    std::optional<double> keyMs;
    if (figures.keyToClock) keyMs = *figures.keyToClock * 1000;
    printRow({"no DSR answers: prompt passes after the first second", formatValue(figures.framesPerSecond, 1, "/s"),
              "0.7 /s after 14 s", ">= 60 /s", atLeast(figures.framesPerSecond, 1, 60)});
    printRow({"no DSR answers: key to clock screen shown",
              keyMs ? formatValue(*keyMs, 1, "ms") : "> " + formatValue(keyCap, 0, "s"), "2.5 s", "<= 60 ms",
              keyMs ? atMost(*keyMs, 1, 60) : GoalMet::No});
    printNote("no DSR answers: CPR and DA1 answered, DSR 5 never; passes seen in libvterm, " +
              std::to_string(figures.passesBefore) +
              " in the first second after the welcome screen's last row; "
              "baseline: 14.3 s of nothing, then one prompt colour every 1.4 s");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) {
    return qgate::bench::benchMain(argc, argv, "silent_status_bench", qgate::bench::run);
}
