// 100 doors at once on this host, each on a pty of its own, all read by this one process
// as fast readers that answer every query: first all at the first attention prompt, then
// all at the key wait before a Zmodem transfer. The doors' CPU together over the window
// (utime+stime and schedstat, % of one core) and the largest resident set among them;
// beside them, by schedstat, the floors: as many processes that only wake 70 times a
// second, and as many that make only a paced frame's calls (least_door).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_texts.h"
#include "bench/frame_slot.h"
#include "bench/terminal_driver.h"

namespace qgate::bench {

namespace {

constexpr int doorCount = 100;
constexpr double windowSeconds = 3;
constexpr auto stepLimit = std::chrono::seconds(60);
constexpr std::size_t searchBack = 1024;

// Ends every door when the bench leaves, however it leaves: all are hung up at once first.
struct EndsRuns {
    explicit EndsRuns(std::vector<PtyRun>& runs) : runs(runs) {}
    ~EndsRuns() {
        for (PtyRun& run : runs)
            if (run.pid > 0 && !run.outputEnded) kill(run.pid, SIGHUP);
        for (PtyRun& run : runs) endRun(run);
    }
    EndsRuns(const EndsRuns&) = delete;
    EndsRuns& operator=(const EndsRuns&) = delete;
    std::vector<PtyRun>& runs;
};

// Reads all until each door's output holds `text` after its offset in `at`, which then
// moves past it.
void awaitAll(std::vector<PtyRun>& runs, std::vector<std::size_t>& at, std::string_view text) {
    std::vector<bool> seen(runs.size(), false);
    std::vector<std::size_t> searched = at;
    auto deadline = Clock::now() + stepLimit;
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (seen[i]) continue;
            OutputMatch found = findText(runs[i], text, searched[i]);
            if (found.end != notFound) {
                seen[i] = true;
                at[i] = found.end;
            } else {
                all = false;
                // A line drawn in pieces is longer than its text: look back far enough.
                std::size_t size = runs[i].output.size();
                searched[i] = std::max(searched[i], size > searchBack ? size - searchBack : 0);
            }
        }
        if (all) return;
        if (Clock::now() >= deadline) {
            std::size_t missing = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), false));
            std::size_t first = static_cast<std::size_t>(std::find(seen.begin(), seen.end(), false) - seen.begin());
            const std::string& output = runs[first].output;
            throw std::runtime_error(
                std::to_string(missing) + " doors never showed \"" + std::string(text) +
                "\"; the first of them ended with: " + output.substr(output.size() > 300 ? output.size() - 300 : 0));
        }
        readRuns(runs, deadline);
    }
}

void readAllFor(std::vector<PtyRun>& runs, Clock::duration duration) {
    auto end = Clock::now() + duration;
    while (Clock::now() < end) readRuns(runs, end);
}

void sendAll(std::vector<PtyRun>& runs, std::string_view keys) {
    for (PtyRun& run : runs) sendInput(run, keys);
}

struct FleetFigures {
    double cpuPercent = 0;
    double scheduledPercent = 0;  // the same by the scheduler's nanosecond count
    double framesPerDoor = 0;     // DSR 5 requests a second, on average
    double largestRssMb = 0;
    double largestPeakMb = 0;
};

FleetFigures measure(std::vector<PtyRun>& runs) {
    auto cpuTotal = [&] {
        double total = 0;
        for (const PtyRun& run : runs) total += cpuSeconds(run.pid);
        return total;
    };
    auto scheduledTotal = [&] {
        double total = 0;
        for (const PtyRun& run : runs) total += std::max(0.0, scheduledSeconds(run.pid));
        return total;
    };
    auto frames = [&] {
        long total = 0;
        for (const PtyRun& run : runs) total += run.scan.statusRequests;
        return total;
    };
    auto start = Clock::now();
    long framesBefore = frames();
    double before = cpuTotal();
    double scheduledBefore = scheduledTotal();
    readAllFor(runs, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(windowSeconds)));
    double after = cpuTotal();
    double scheduledAfter = scheduledTotal();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    FleetFigures figures;
    figures.cpuPercent = (after - before) / elapsed * 100;
    figures.scheduledPercent = (scheduledAfter - scheduledBefore) / elapsed * 100;
    figures.framesPerDoor = static_cast<double>(frames() - framesBefore) / elapsed / static_cast<double>(runs.size());
    for (const PtyRun& run : runs) {
        figures.largestRssMb = std::max(figures.largestRssMb, static_cast<double>(residentKib(run.pid)) / 1024);
        figures.largestPeakMb = std::max(figures.largestPeakMb, static_cast<double>(peakResidentKib(run.pid)) / 1024);
    }
    return figures;
}

// The floor under any door that draws 70 frames a second: as many processes that do
// nothing but wake at that rate, by schedstat over the same window. Each wake costs the
// scheduler and, on a virtual machine, the host; no frame can cost less.
double sleepersScheduledPercent() {
    std::vector<pid_t> sleepers;
    for (int i = 0; i < doorCount; ++i) {
        pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("cannot fork a sleeper");
        if (pid == 0) {
            timespec slot{};
            clock_gettime(CLOCK_MONOTONIC, &slot);
            for (long frame = 0; frame < static_cast<long>((windowSeconds + 1.5) * 70); ++frame) sleepToNextFrame(slot);
            _exit(0);
        }
        sleepers.push_back(pid);
    }
    auto total = [&] {
        double sum = 0;
        for (pid_t pid : sleepers) sum += std::max(0.0, scheduledSeconds(pid));
        return sum;
    };
    usleep(500'000);
    auto start = Clock::now();
    double before = total();
    usleep(static_cast<useconds_t>(windowSeconds * 1'000'000));
    double after = total();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);
    return (after - before) / elapsed * 100;
}

// `doorCount` runs of `program`, each on its pty, read until all show the first prompt.
void startAtFirstPrompt(std::vector<PtyRun>& runs, std::vector<std::size_t>& at, const std::string& program,
                        const std::string& directory) {
    runs.reserve(doorCount);
    for (int i = 0; i < doorCount; ++i) runs.push_back(startOnPty(program, directory));
    at.assign(runs.size(), 0);
    awaitAll(runs, at, welcomeLastRow);
    awaitAll(runs, at, firstPrompt);
}

// The same many of the least door (bench/least_door.cpp, built beside this bench): only
// the door's calls a frame, a sleep, a poll, a read and a write, by schedstat.
double leastDoorScheduledPercent(const std::string& directory) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw std::runtime_error("cannot find this bench's own path");
    std::string program(self, static_cast<std::size_t>(length));
    program = program.substr(0, program.rfind('/') + 1) + "least_door";
    if (access(program.c_str(), X_OK) != 0) throw std::runtime_error(program + " is not built");
    std::vector<PtyRun> runs;
    EndsRuns ends(runs);
    std::vector<std::size_t> at;
    startAtFirstPrompt(runs, at, program, directory);
    return measure(runs).scheduledPercent;
}

int run(const BenchOptions& options) {
    double floorPercent = sleepersScheduledPercent();
    WorkDirectory directory(options.demo);
    double leastPercent = leastDoorScheduledPercent(directory.path);
    std::vector<PtyRun> runs;
    EndsRuns ends(runs);
    std::vector<std::size_t> at;
    startAtFirstPrompt(runs, at, options.door, directory.path);
    FleetFigures prompt = measure(runs);

    sendAll(runs, "x");
    awaitAll(runs, at, clockTimeLabel);
    readAllFor(runs, std::chrono::milliseconds(200));
    // A key in the clock's wait: the second prompt takes it, the caller screen and menu follow.
    sendAll(runs, "x");
    awaitAll(runs, at, menuQuestion);
    sendAll(runs, "z\r");
    awaitAll(runs, at, zmodemKeyPrompt);
    readAllFor(runs, std::chrono::milliseconds(200));
    FleetFigures keyWait = measure(runs);

    std::string doors = std::to_string(doorCount) + " doors";
    // Before the renderer passed over the rows shown exactly, the same 100 doors took 32 %.
    printRow({doors + " at the attention prompt: CPU together", formatValue(prompt.cpuPercent, 1, "%"), "32 % before",
              "<= 10 %", atMost(prompt.cpuPercent, 1, 10)});
    printRow({doors + " at the attention prompt: CPU together by schedstat",
              formatValue(prompt.scheduledPercent, 1, "%"), "33-38 % before", "<= 10 %",
              atMost(prompt.scheduledPercent, 1, 10)});
    printRow({std::to_string(doorCount) + " processes that only wake 70 times a second, by schedstat (the floor)",
              formatValue(floorPercent, 1, "%"), "", "", GoalMet::NoGoal});
    printRow({std::to_string(doorCount) + " programs that make only a frame's calls (bench/least_door), by schedstat",
              formatValue(leastPercent, 1, "%"), "", "", GoalMet::NoGoal});
    printRow({doors + " at the attention prompt: largest RSS", formatValue(prompt.largestRssMb, 2, "MB"), "", "",
              GoalMet::NoGoal});
    printRow({doors + " at the key wait before a transfer: CPU together", formatValue(keyWait.cpuPercent, 1, "%"),
              "1 door 100 %", "< 5 %", below(keyWait.cpuPercent, 1, 5)});
    printRow({doors + " at the key wait before a transfer: largest RSS", formatValue(keyWait.largestRssMb, 2, "MB"), "",
              "", GoalMet::NoGoal});
    printNote("doors: CPU = utime+stime of all doors over " + formatValue(windowSeconds, 0, "s") +
              " as % of one core; this host has " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
              " cores, so no figure can pass " + std::to_string(100 * sysconf(_SC_NPROCESSORS_ONLN)) +
              " %; largest VmHWM " + formatValue(std::max(prompt.largestPeakMb, keyWait.largestPeakMb), 2, "MB") +
              "; frames (DSR 5) a door at the prompt " + formatValue(prompt.framesPerDoor, 1, "/s") +
              "; by schedstat: prompt " + formatValue(prompt.scheduledPercent, 1, "%") + ", key wait " +
              formatValue(keyWait.scheduledPercent, 1, "%"));
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "many_doors_bench", qgate::bench::run); }
