// Bytes of each screen change, in CP437 and in UTF-8: the welcome screen, the key at
// the first prompt to the clock screen, the key at the second prompt to the caller
// screen with the menu's prompt, and a reply that brings the menu back. A change is
// counted from the frame that erases the old screen to the frame that completes the
// new one; the status requests that end the frames are left out. The baselines are
// the counts of the door before its renderer used erases.
#include <sys/stat.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_texts.h"
#include "bench/terminal_driver.h"

namespace qgate::bench {

namespace {

constexpr auto stepLimit = std::chrono::seconds(15);
constexpr std::string_view statusRequest = "\x1B[5n";  // DSR: the end of each paced frame
constexpr std::string_view eraseDisplay = "\x1B[2J";   // ED: how a clear goes out
constexpr std::string_view clockLastText = "The Time is: ";
constexpr std::string_view menuPrompt = "Enter Desired Protocol [Z,Y,P]:";

struct ScreenChange {
    const char* name;
    double cp437Baseline;  // 0: none measured
    double utf8Baseline;
};

// clang-format off
constexpr ScreenChange changes[] = {
    {"welcome",          2392, 2676},
    {"welcome to clock", 2709, 1355},
    {"clock to caller",  0,    2645},
    {"menu re-prompt",   0,    0},
};
// clang-format on
constexpr double cp437WelcomeGoal = 1200;
constexpr double cp437ClockGoal = 450;
constexpr double utf8OverCp437Goal = 1.3;

// The door with QGATE_CHARSET set: the driver's child takes its environment from a script.
std::string wrapperFor(const std::string& door, const std::string& directory, const char* charset) {
    std::string path = directory + "/qgate-" + charset;
    std::ofstream script(path);
    script << "#!/bin/sh\nQGATE_CHARSET=" << charset << " exec '" << door << "'\n";
    script.close();
    if (!script || chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot write " + path);
    return path;
}

// Bytes from the frame that begins the change to the end of the frame holding `last`
// after it, without the frames' status requests; `from` moves past it. The change
// begins at the frame holding the first ED at or after `from`; a renderer that clears
// without ED begins it at `from`, or after the last frame of `promptBefore` (the
// prompt that the key ended) where one is given.
double changeBytes(PtyRun& run, ReadPace& pace, std::size_t& from, std::string_view last, const char* what,
                   std::string_view promptBefore = {}) {
    std::size_t text = notFound, end = notFound;
    bool seen = readUntil(run, pace, Clock::now() + stepLimit, [&] {
        text = findOutput(run, last, from);
        if (text == notFound) return false;
        end = findOutput(run, statusRequest, text);
        return end != notFound;
    });
    if (!seen) throw std::runtime_error(std::string("the screen never came: ") + what);
    std::size_t erase = findOutput(run, eraseDisplay, from);
    std::size_t start = from;
    if (erase != notFound && erase < text) {
        std::size_t request = run.output.rfind(statusRequest, erase);
        if (request != notFound && request >= from) start = request + statusRequest.size();
    } else if (!promptBefore.empty()) {
        for (std::size_t at = findOutput(run, promptBefore, from); at != notFound && at < text;
             at = findOutput(run, promptBefore, at + 1)) {
            std::size_t request = findOutput(run, statusRequest, at);
            if (request != notFound && request < text) start = request + statusRequest.size();
        }
    }
    double bytes = 0;
    for (std::size_t at = start; at < end;) {
        std::size_t request = run.output.find(statusRequest, at);
        if (request == notFound || request > end) request = end;
        bytes += static_cast<double>(request - at);
        at = request + statusRequest.size();
    }
    from = end + statusRequest.size();
    return bytes;
}

// One run through the four changes on a fast reader that answers DA1 as `attributes`.
std::vector<double> measureRun(const std::string& program, const std::string& directory,
                               std::string_view attributes = vt100Attributes) {
    PtyRun run = startOnPty(program, directory);
    run.deviceAttributes = attributes;
    ReadPace pace = fastReader();
    std::vector<double> bytes;
    // The start-up queries and modes come before the first frame: from the end of the
    // start sequence (cursor hidden) on.
    std::size_t from = notFound;
    readUntil(run, pace, Clock::now() + stepLimit, [&] { return (from = findOutput(run, "\x1B[?25l")) != notFound; });
    if (from == notFound) throw std::runtime_error(program + ": no start sequence");
    bytes.push_back(changeBytes(run, pace, from, welcomeLastRow, "welcome"));
    readUntil(run, pace, Clock::now() + stepLimit, [&] { return findOutput(run, firstPrompt, from) != notFound; });
    sendInput(run, " ");
    bytes.push_back(changeBytes(run, pace, from, clockLastText, "clock", firstPrompt));
    sendInput(run, " ");  // ends the clock's wait; the second prompt takes it
    bytes.push_back(changeBytes(run, pace, from, menuPrompt, "caller", secondPrompt));
    sendInput(run, "A\r");
    bytes.push_back(changeBytes(run, pace, from, menuPrompt, "menu again"));
    sendInput(run, "N\r");
    endRun(run);
    return bytes;
}

std::string formatBytes(double bytes) { return bytes > 0 ? formatValue(bytes, 0, "B") : "-"; }

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    std::vector<double> cp437 = measureRun(wrapperFor(options.door, directory.path, "cp437"), directory.path);
    std::vector<double> utf8 = measureRun(wrapperFor(options.door, directory.path, "utf8"), directory.path);
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const ScreenChange& change = changes[i];
        std::string goal = "-";
        GoalMet met = GoalMet::NoGoal;
        if (i == 0 || i == 1) {
            double limit = i == 0 ? cp437WelcomeGoal : cp437ClockGoal;
            goal = "<= " + formatValue(limit, 0, "B");
            met = cp437[i] <= limit ? GoalMet::Yes : GoalMet::No;
        }
        printRow({std::string("screen bytes, CP437: ") + change.name, formatBytes(cp437[i]),
                  formatBytes(change.cp437Baseline), goal, met});
    }
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const ScreenChange& change = changes[i];
        double limit = utf8OverCp437Goal * cp437[i];
        printRow({std::string("screen bytes, UTF-8: ") + change.name, formatBytes(utf8[i]),
                  formatBytes(change.utf8Baseline), "<= 1.3 x CP437 (" + formatValue(limit, 0, "B") + ")",
                  utf8[i] <= limit ? GoalMet::Yes : GoalMet::No});
    }
    // CTerm draws REP: the same screens on a terminal that answers DA1 as SyncTERM does.
    std::vector<double> ctermCp437 =
        measureRun(wrapperFor(options.door, directory.path, "cp437"), directory.path, ctermAttributes);
    std::vector<double> ctermUtf8 =
        measureRun(wrapperFor(options.door, directory.path, "utf8"), directory.path, ctermAttributes);
    // The goals on a terminal that draws REP; the baselines, the door before it used REP
    // (the same screens on a VT-class terminal, where it still does not).
    const double repGoals[] = {880, 150, 380, 0};
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const ScreenChange& change = changes[i];
        bool goal = repGoals[i] > 0;
        printRow({std::string("screen bytes, CP437 with REP (CTerm): ") + change.name, formatBytes(ctermCp437[i]),
                  formatBytes(cp437[i]), goal ? "<= " + formatValue(repGoals[i], 0, "B") : "-",
                  goal ? (ctermCp437[i] <= repGoals[i] ? GoalMet::Yes : GoalMet::No) : GoalMet::NoGoal});
    }
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const ScreenChange& change = changes[i];
        double limit = 1.1 * ctermCp437[i];
        printRow({std::string("screen bytes, UTF-8 with REP (CTerm): ") + change.name, formatBytes(ctermUtf8[i]),
                  formatBytes(utf8[i]), "<= 1.1 x CP437 with REP (" + formatValue(limit, 0, "B") + ")",
                  ctermUtf8[i] <= limit ? GoalMet::Yes : GoalMet::No});
    }
    printNote(
        "screen bytes: from the frame that clears the old screen to the one that completes the new, "
        "without the frames' status requests; baselines: the door before its renderer used erases, "
        "and for the REP rows the same door on a VT-class terminal");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "screen_bytes_bench", qgate::bench::run); }
