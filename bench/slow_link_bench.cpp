// The door on links that flatter a small exchange and then crawl: the first 16 bytes or
// the first 4 KB pass at once (a serial FIFO, a modem's buffer, a TCP window), then 240,
// 960 or 3840 bytes a second; the same with a round trip of 0.3 s; and a link that
// stalls once for 1.5 s. The terminal answers DA1 as SyncTERM and every status request.
//
// Figures: from a key to the clock screen complete and to the caller screen complete,
// beside their bound (the screen's bytes and the one prompt frame ahead of it at the
// link's rate, plus the round trip); the most bytes the door had written and the reader
// not yet read; after the stall, when the door asked again and how often in 2 s. Every
// model runs several times, all models of a pass at once, each on its own pty.
#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

constexpr int passes = 3;
constexpr auto pauseBeforeKey = std::chrono::milliseconds(300);
constexpr auto stall = std::chrono::milliseconds(1500);
constexpr long stalledRequest = 3;  // the start's, the welcome's, then the first prompt frame's
constexpr double boundFactor = 1.3;
constexpr long queueGoal = 1024;

// The figures of the door before this pacing on the same model, as printed (runs apart).
struct Baselines {
    const char* clock;
    const char* caller;
    const char* queued;
    const char* queuedAfterWelcome;
    const char* resumed;
    const char* requests;
};

struct LinkModel {
    const char* name;
    double bytesPerSecond;  // 0: as fast as the reader reads
    std::size_t burst;
    double roundTrip;  // seconds
    bool stalls;
    Baselines baselines;
};

// clang-format off
const LinkModel models[] = {
    {"16 B at once, 240 B/s", 240, 16, 0, false,
     {"> 20 s (uncapped: 86.7, 98.5, 98.9 s)", "> 20 s", "19178-19603 B (20.8-23 KB in longer runs)", "16812-17279 B", "", ""}},
    {"16 B at once, 960 B/s", 960, 16, 0, false,
     {"> 10 s (uncapped: 12.9 s)", "> 10 s", "976-19500 B (12.4 KB)", "543-10240 B", "", ""}},
    {"16 B at once, 3840 B/s", 3840, 16, 0, false,
     {"0.10 s", "0.17 s", "989 B", "543 B", "", ""}},
    {"4 KB at once, 240 B/s", 240, 4096, 0, false,
     {"0.02 s", "> 20 s", "971-989 B", "625-627 B", "", ""}},
    {"4 KB at once, 960 B/s", 960, 4096, 0, false,
     {"0.02 s", "0.66 s", "989 B", "549 B", "", ""}},
    {"4 KB at once, 3840 B/s", 3840, 4096, 0, false,
     {"0.02 s", "0.17 s", "971-989 B", "543 B", "", ""}},
    {"16 B at once, 240 B/s, 0.3 s RTT", 240, 16, 0.3, false,
     {"1.61 s", "2.73 s", "973 B", "543 B", "", ""}},
    {"16 B at once, 960 B/s, 0.3 s RTT", 960, 16, 0.3, false,
     {"0.63 s", "0.91 s", "973-989 B", "543 B", "", ""}},
    {"16 B at once, 3840 B/s, 0.3 s RTT", 3840, 16, 0.3, false,
     {"0.38 s", "0.45 s", "973-989 B", "543 B", "", ""}},
    {"4 KB at once, 240 B/s, 0.3 s RTT", 240, 4096, 0.3, false,
     {"0.30 s", "0.30 s", "971-989 B", "543 B", "", ""}},
    {"4 KB at once, 960 B/s, 0.3 s RTT", 960, 4096, 0.3, false,
     {"0.30 s", "0.30 s", "971-989 B", "543 B", "", ""}},
    {"4 KB at once, 3840 B/s, 0.3 s RTT", 3840, 4096, 0.3, false,
     {"0.30-0.60 s", "0.30 s", "971 B", "543 B", "", ""}},
    {"fast, one 1.5 s stall", 0, 0, 0, true,
     {"", "", "6102-6168 B", "6102-6168 B", "never", "0, 0, 0"}},
    {"16 B at once, 960 B/s, one 1.5 s stall", 960, 16, 0, true,
     {"", "", "19156-19449 B", "16409-18277 B", "never (it had stopped asking)", "0, 0, 0"}},
};
// clang-format on

struct KeyTime {
    std::optional<double> seconds;
    double bound = 0;  // seconds
};

struct RunFigures {
    KeyTime clock;
    KeyTime caller;
    long mostQueued = -1;
    long queuedAfterWelcome = -1;        // the most once the welcome screen was complete
    bool stalled = false;                // the stalled request came
    std::optional<double> resumedAfter;  // from the late answer to the next request read
    long requestsAfterStall = 0;         // read in the 2 s after the late answer
};

double capFor(const LinkModel& model) {
    if (model.bytesPerSecond == 0) return 5;
    return model.bytesPerSecond < 500 ? 20 : 10;
}

// The bytes of the last whole frame before `offset`: between its two last status requests.
std::size_t lastFrameBytes(const PtyRun& run, std::size_t offset) {
    const auto& requests = run.scan.statusRequestReads;
    auto end = std::partition_point(requests.begin(), requests.end(),
                                    [&](const auto& request) { return request.first < offset; });
    if (end - requests.begin() < 2) return 0;
    return (end - 1)->first - (end - 2)->first;
}

// The screen's own bytes (from its erase to the request closing its last frame) and the
// prompt frame ahead of it, at the link's rate, and the round trip.
double boundSeconds(const PtyRun& run, const LinkModel& model, std::size_t keyOffset, const ScreenTime& time) {
    if (model.bytesPerSecond == 0 || time.end == notFound) return model.roundTrip;
    std::size_t erase = run.output.find("\x1B[2J", keyOffset);
    std::size_t screenBytes = erase == std::string::npos || erase > time.end ? time.bytes : time.end - erase;
    double bytes = static_cast<double>(screenBytes + lastFrameBytes(run, keyOffset));
    return bytes / model.bytesPerSecond + model.roundTrip;
}

KeyTime timeKey(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, const ReferenceScreen& reference,
                const LinkModel& model) {
    std::size_t keyOffset = run.output.size();
    sendInput(run, "x");
    ScreenTime time = awaitScreen(run, screen, pace, reference, Clock::now(), capFor(model));
    return {time.seconds, boundSeconds(run, model, keyOffset, time)};
}

void stallFigures(PtyRun& run, ReadPace& pace, RunFigures& figures) {
    readUntil(run, pace, Clock::now() + stepLimit, [&] { return run.stalledAnswerWritten != Clock::time_point{}; });
    auto lateAnswer = run.stalledAnswerWritten;
    figures.stalled = lateAnswer != Clock::time_point{};
    if (!figures.stalled) return;  // a door that had stopped asking before its third request
    readFor(run, pace, std::max(Clock::duration::zero(), lateAnswer + std::chrono::seconds(2) - Clock::now()));
    for (const auto& [offset, read] : run.scan.statusRequestReads) {
        if (read <= lateAnswer) continue;
        if (!figures.resumedAfter) figures.resumedAfter = secondsSince(lateAnswer, read);
        if (read < lateAnswer + std::chrono::seconds(2)) ++figures.requestsAfterStall;
    }
}

RunFigures runModel(const LinkModel& model, const std::string& program, const std::string& directory,
                    const ReferenceScreens& references) {
    TerminalScreen screen(WireCharset::RawBytes);
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    run.screen = &screen;
    run.deviceAttributes = ctermAttributes;
    run.answerDelay = seconds(model.roundTrip);
    if (model.stalls) {
        run.stallAtRequest = stalledRequest;
        run.stall = stall;
    }
    ReadPace pace = model.bytesPerSecond == 0 ? fastReader() : bufferedLink(model.bytesPerSecond, model.burst);
    RunFigures figures;
    double cap = capFor(model);
    awaitScreen(run, screen, pace, references.welcome, run.started, 15);
    figures.mostQueued = run.mostQueued;
    run.mostQueued = -1;
    if (model.stalls) {
        stallFigures(run, pace, figures);
    } else {
        readFor(run, pace, pauseBeforeKey);
        figures.clock = timeKey(run, screen, pace, references.clock, model);
        awaitSecondPrompt(run, screen, pace, cap);
        readFor(run, pace, pauseBeforeKey);
        figures.caller = timeKey(run, screen, pace, references.caller, model);
    }
    figures.queuedAfterWelcome = run.mostQueued;
    figures.mostQueued = std::max(figures.mostQueued, run.mostQueued);
    return figures;
}

// "median s (min-max)", or the cap when a run did not finish.
std::string timesText(const std::vector<KeyTime>& times, double cap) {
    std::vector<double> values;
    for (const KeyTime& time : times) {
        if (!time.seconds) return "> " + formatValue(cap, 0, "s");
        values.push_back(*time.seconds);
    }
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    return formatValue(median(values), 2, "s") + " (" + formatValue(*low, 2, "") + "-" + formatValue(*high, 2, "") +
           ")";
}

GoalMet withinBound(const std::vector<KeyTime>& times) {
    for (const KeyTime& time : times)
        if (!time.seconds || asPrinted(*time.seconds, 2) > asPrinted(boundFactor * time.bound, 2)) return GoalMet::No;
    return GoalMet::Yes;
}

std::string boundText(const std::vector<KeyTime>& times) {
    std::vector<double> bounds;
    for (const KeyTime& time : times) bounds.push_back(time.bound);
    return "<= 1.3 x bound (" + formatValue(median(bounds), 2, "s") + ")";
}

void printModel(const LinkModel& model, const std::vector<RunFigures>& runs) {
    std::string name = std::string("slow link, ") + model.name;
    long mostQueued = -1;
    std::vector<double> queued;
    std::vector<double> queuedLater;
    for (const RunFigures& run : runs) {
        mostQueued = std::max(mostQueued, run.mostQueued);
        queued.push_back(static_cast<double>(run.mostQueued));
        queuedLater.push_back(static_cast<double>(run.queuedAfterWelcome));
    }
    if (model.stalls) {
        std::vector<double> resumed;
        std::vector<double> requests;
        bool allResumed = true;
        bool allStalled = true;
        for (const RunFigures& run : runs) {
            allStalled = allStalled && run.stalled;
            allResumed = allResumed && run.resumedAfter.has_value();
            if (run.resumedAfter) resumed.push_back(*run.resumedAfter);
            requests.push_back(static_cast<double>(run.requestsAfterStall));
        }
        printRow({name + ": next status request after the late answer",
                  !allStalled  ? "no " + std::to_string(stalledRequest) + "rd request in some run"
                  : allResumed ? listValues(resumed, 3) + " s"
                               : "never in some run",
                  model.baselines.resumed, "resumes", allResumed ? GoalMet::Yes : GoalMet::No});
        printRow({name + ": status requests in the 2 s after it", listValues(requests, 0), model.baselines.requests, "",
                  GoalMet::NoGoal});
    } else {
        std::vector<KeyTime> clock;
        std::vector<KeyTime> caller;
        for (const RunFigures& run : runs) {
            clock.push_back(run.clock);
            caller.push_back(run.caller);
        }
        printRow({name + ": key to clock screen complete", timesText(clock, capFor(model)), model.baselines.clock,
                  boundText(clock), withinBound(clock)});
        printRow({name + ": key to caller screen complete", timesText(caller, capFor(model)), model.baselines.caller,
                  boundText(caller), withinBound(caller)});
    }
    printRow({name + ": most bytes queued unread", listValues(queued, 0) + " B", model.baselines.queued, "<= 1024 B",
              mostQueued >= 0 ? atMost(static_cast<double>(mostQueued), 0, queueGoal) : GoalMet::No});
    printRow({name + ": most bytes queued unread, after the welcome", listValues(queuedLater, 0) + " B",
              model.baselines.queuedAfterWelcome, "", GoalMet::NoGoal});
}

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    ReferenceScreens references =
        takeReferenceScreens(options.door, directory.path, ctermAttributes, WireCharset::RawBytes);
    constexpr std::size_t modelCount = std::size(models);
    std::vector<std::vector<RunFigures>> figures(modelCount);
    std::mutex failureLock;
    std::string failure;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<RunFigures> results(modelCount);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < modelCount; ++i) {
            threads.emplace_back([&, i] {
                try {
                    results[i] = runModel(models[i], options.door, directory.path, references);
                } catch (const std::exception& error) {
                    std::lock_guard lock(failureLock);
                    failure = std::string(models[i].name) + ": " + error.what();
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        if (!failure.empty()) throw std::runtime_error(failure);
        for (std::size_t i = 0; i < modelCount; ++i) figures[i].push_back(results[i]);
    }
    for (std::size_t i = 0; i < modelCount; ++i) printModel(models[i], figures[i]);
    printNote(
        "slow link: DA1 answered as SyncTERM (CP437); every status request answered once read, after the "
        "round trip where one is set; " +
        std::to_string(passes) +
        " passes, all models of a pass at once; times median (min-max); bound = (the screen's bytes from its "
        "erase to the request closing its last frame + the last prompt frame before the key) / rate + round trip");
    printNote(
        "slow link: queued = the door's write(2) count (/proc/PID/io wchar) less the bytes read, the most before "
        "any read of the run; the welcome frame alone counts while it crosses the link");
    printNote("slow link: stall = on reading the " + std::to_string(stalledRequest) +
              "rd status request (the start's first) the reader reads nothing for 1.5 s and answers after it");
    printNote(
        "slow link: baselines = the door before this pacing, run by this bench on the same models (3 passes, "
        "min-max); in brackets the figures of longer, uncapped runs of it");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "slow_link_bench", qgate::bench::run); }
