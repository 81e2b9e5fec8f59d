// CPU of one door in each of its waits, with a fast reader that answers every query:
// the two attention prompts, the clock screen's wait, the menu's reply prompt, the key
// wait before a Zmodem transfer and the key wait of the end after an error report (a
// directory without DOOR.SYS). utime+stime from /proc/PID/stat over the window, as % of
// one core; the scheduler's own count (/proc/PID/schedstat) beside it in the notes.
// The first prompt's passes are also counted as the caller sees them (libvterm).
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/prompt_passes.h"
#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

namespace {

// The note at the end of run calls a tick 0.25 %, which is 0.01 s in these 4 s; another window
// needs another figure there.
constexpr double windowSeconds = 4;
constexpr double clockWindowSeconds = 3.5;  // inside the clock's wait of five seconds
constexpr auto settle = std::chrono::milliseconds(200);

// A scheduledPercent below zero means there was no scheduler count, and run prints "?" for it.
struct WaitCpu {
    std::string name;
    double tickPercent = 0;
    double scheduledPercent = -1;
};

struct PromptFigures {
    double framesPerSecond = 0;
    long dropped = 0;
};

// Takes the CPU counters before and after a stretch of reading and divides the difference by the
// time passed: 0.04 s of CPU in 4 s is 1 %. The run must already be in the wait to be measured,
// since whatever the door does in the window is counted.
WaitCpu measureWait(PtyRun& run, const std::string& name, double windowLength, PromptPasses* passes = nullptr,
                    PromptFigures* prompt = nullptr) {
    ReadPace pace = fastReader();
    auto start = Clock::now();
    double startTicks = cpuSeconds(run.pid);
    double startScheduled = scheduledSeconds(run.pid);
    // The counts in passes are running totals, so their values at the start are taken off at the
    // end.
    long startPasses = passes ? passes->passes : 0;
    long startDropped = passes ? passes->dropped : 0;
    // The condition never asks to stop, so reading goes on to the deadline; it is there to look at
    // the screen for a new pass each time it is called.
    readUntil(run, pace, start + seconds(windowLength), [&] {
        if (passes) notePass(*passes, *run.screen);
        return false;
    });
    // The time really passed, not windowLength, since the read may end a little off its deadline.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    WaitCpu result{name, (cpuSeconds(run.pid) - startTicks) / elapsed * 100, -1};
    double scheduled = scheduledSeconds(run.pid);
    // Both readings must have worked; with one of them negative the difference would mean nothing,
    // and -1 stays.
    if (scheduled >= 0 && startScheduled >= 0) result.scheduledPercent = (scheduled - startScheduled) / elapsed * 100;
    if (passes && prompt) {
        prompt->framesPerSecond = static_cast<double>(passes->passes - startPasses) / elapsed;
        prompt->dropped = passes->dropped - startDropped;
    }
    return result;
}

// Lets the door finish drawing a screen, so that this work does not fall into the window that
// follows. The attention prompts are measured without it, as the first one goes on changing colour
// all through its wait.
void settleQuietly(PtyRun& run) {
    ReadPace pace = fastReader();
    readUntilQuiet(run, pace, settle, std::chrono::seconds(2));
}

// Takes one door from wait to wait in the order a caller meets them. The position each awaitText
// returns is where the next search starts, so the steps cannot be reordered on their own.
std::vector<WaitCpu> doorWaits(const std::string& program, const std::string& directory, PromptFigures& prompt) {
    // Declared before the run, which keeps a pointer to it, so that it is destroyed after the run.
    TerminalScreen screen(WireCharset::Utf8);
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    run.screen = &screen;
    PromptPasses passes{18, firstPrompt};
    std::vector<WaitCpu> waits;

    std::size_t at = awaitWelcome(run);
    waits.push_back(measureWait(run, "first attention prompt", windowSeconds, &passes, &prompt));
    sendInput(run, "x");
    at = awaitText(run, clockTimeLabel, at);
    settleQuietly(run);
    // No key is sent after this: the clock's wait runs out by itself and the second prompt
    // follows. The window has to end before that, or it would measure part of the prompt too.
    waits.push_back(measureWait(run, "clock screen's wait", clockWindowSeconds));
    at = awaitText(run, secondPrompt, at);
    waits.push_back(measureWait(run, "second attention prompt", windowSeconds));
    sendInput(run, "x");
    at = awaitText(run, menuQuestion, at);
    settleQuietly(run);
    waits.push_back(measureWait(run, "reply prompt", windowSeconds));
    sendInput(run, "z\r");
    awaitText(run, zmodemKeyPrompt, at);
    settleQuietly(run);
    // The key is not sent, so no transfer starts and the door stays in its wait.
    waits.push_back(measureWait(run, "key wait before a transfer", windowSeconds));
    return waits;
}

// DOOR.SYS has to be gone before the door starts, as its absence is what leads to the error
// report. The door runs in a WorkDirectory made for this wait alone.
WaitCpu errorEndWait(const std::string& program, const std::string& demo) {
    WorkDirectory directory(demo);
    std::filesystem::remove(std::filesystem::path(directory.path) / "DOOR.SYS");
    PtyRun run = startOnPty(program, directory.path);
    EndsRun ends(run);
    awaitText(run, errorKeyPrompt, 0);
    settleQuietly(run);
    return measureWait(run, "\"Hit any key\" after an error", windowSeconds);
}

// Goes by the exact names given in doorWaits, as the transfer test in run does; a wait renamed
// there loses its baseline here. Waits without one get an empty column.
std::string baselineOf(const std::string& name) {
    if (name == "first attention prompt") return "0.7 %";
    if (name == "key wait before a transfer") return "100 %";
    return "";
}

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    PromptFigures prompt;
    std::vector<WaitCpu> waits = doorWaits(options.door, directory.path, prompt);
    waits.push_back(errorEndWait(options.door, options.demo));

    std::string scheduled;
    for (const WaitCpu& wait : waits) {
        // This wait has a stricter goal than the others. The goal's text and the limit passed to
        // the check are written separately and must be changed together.
        bool transfer = wait.name == "key wait before a transfer";
        printRow({"wait CPU: " + wait.name, formatValue(wait.tickPercent, 2, "%"), baselineOf(wait.name),
                  transfer ? "< 0.5 %" : "<= 1 %",
                  transfer ? below(wait.tickPercent, 2, 0.5) : atMost(wait.tickPercent, 2, 1)});
        if (!scheduled.empty()) scheduled += ", ";
        scheduled += wait.name + " " +
                     (wait.scheduledPercent < 0 ? std::string("?") : formatValue(wait.scheduledPercent, 3, "%"));
    }
    printRow({"prompt, fast reader: passes seen", formatValue(prompt.framesPerSecond, 1, "/s"), "69 /s", "",
              GoalMet::NoGoal});
    // A single colour missed in the first prompt's window fails this goal.
    printRow({"prompt, fast reader: colours dropped", std::to_string(prompt.dropped), "0", "0",
              prompt.dropped == 0 ? GoalMet::Yes : GoalMet::No});
    printNote("waits: % of one core from utime+stime over " + formatValue(windowSeconds, 0, "s") + " (clock wait " +
              formatValue(clockWindowSeconds, 1, "s") + "), a tick is 0.25 %; schedstat: " + scheduled);
    printNote(
        "waits: passes seen = the whole prompt line in a new colour in libvterm after a read, over the "
        "first prompt's window; dropped = colours of the cycle never seen between two passes");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "wait_cpu_bench", qgate::bench::run); }
