// Peak resident memory of a whole run: the door driven through every screen to the
// protocol menu and an "N" reply, which ends it; ru_maxrss from wait4. That figure also
// holds the bench's own pages that the child had before exec, so /bin/true run the same
// way is printed as the floor, and the door's own high-water mark (VmHWM, read at the
// menu) beside it.
#include <stdexcept>
#include <string>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/terminal_driver.h"

namespace qgate::bench {

namespace {

constexpr std::string_view clockBottom = "\xE2\x95\x99";  // the box's lower-left corner in UTF-8
constexpr double goalMegabytes = 4;

struct WholeRun {
    long maxResidentKib = 0;
    long ownPeakKib = 0;
};

WholeRun driveWholeRun(const std::string& program, const std::string& directory) {
    PtyRun run = startOnPty(program, directory);
    WholeRun result;
    try {
        std::size_t at = awaitText(run, welcomeLastRow, 0);
        at = awaitText(run, firstPrompt, at);
        sendInput(run, "x");
        // A key during the clock screen's wait ends it and is taken by the next prompt.
        at = awaitText(run, clockBottom, at);
        sendInput(run, "x");
        awaitText(run, menuQuestion, at);
        result.ownPeakKib = peakResidentKib(run.pid);
        sendInput(run, "N\r");
        ReadPace pace = fastReader();
        readUntil(run, pace, Clock::now() + stepLimit, [] { return false; });
    } catch (...) {
        endRun(run);
        throw;
    }
    bool ended = run.outputEnded;
    rusage usage = endRun(run);
    if (!ended) throw std::runtime_error(program + " did not end after the reply N");
    result.maxResidentKib = usage.ru_maxrss;
    return result;
}

long floorKib(const std::string& directory) {
    PtyRun run = startOnPty("/bin/true", directory);
    return endRun(run).ru_maxrss;
}

std::string megabytes(long kib) { return formatValue(static_cast<double>(kib) / 1024, 2, "MB"); }

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    WholeRun door = driveWholeRun(options.door, directory.path);
    WholeRun baseline = driveWholeRun(options.baseline, directory.path);
    long floor = floorKib(directory.path);

    double doorMb = static_cast<double>(door.maxResidentKib) / 1024;
    printRow({"whole run to the menu and N: peak RSS", megabytes(door.maxResidentKib),
              megabytes(baseline.maxResidentKib), "< 4 MB",
              asPrinted(doorMb, 2) < goalMegabytes ? GoalMet::Yes : GoalMet::No});
    printNote("memory: MB = 1024 KiB; ru_maxrss of wait4; /bin/true run the same way " + megabytes(floor) +
              "; door's own VmHWM at the menu " + megabytes(door.ownPeakKib) + " (baseline " +
              megabytes(baseline.ownPeakKib) + ")");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "memory_bench", qgate::bench::run); }
