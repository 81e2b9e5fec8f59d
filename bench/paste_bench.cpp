// A paste into the door: 5 MB and 100 MB of text (letters and blanks, no line end) at the
// first attention prompt and at the menu's reply prompt, written as fast as the pty takes
// it while a fast reader answers every query. Measured until the door is idle again: all
// of the paste written, no output and no CPU tick for half a second. Then the door's
// VmHWM, the bytes and BEL bytes it sent from the start of the paste, and the most BEL
// bytes in any one second. A paste that has not ended at the cap is measured there.
//
// Also 4 KB of editing keys at the reply prompt (letters, Left, End, Backspace, Home,
// Ctrl+E; each group of 13 leaves the line empty, the last 14 bytes type a text): the time
// from the first byte written to libvterm showing that text as the reply.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/terminal_driver.h"
#include "bench/terminal_screen.h"

namespace qgate::bench {

namespace {

constexpr std::string_view pasteText = "the quick brown fox jumps over the lazy dog ";
constexpr auto quietForIdle = std::chrono::milliseconds(500);
constexpr auto sampleEvery = std::chrono::milliseconds(20);
constexpr auto bellBucket = std::chrono::milliseconds(100);
constexpr int bucketsPerSecond = 10;
constexpr int replyRow = 18;
constexpr std::string_view editedReply = "all edits done";
constexpr double editCap = 10;

enum class Place { Welcome, Menu };

struct PasteFigures {
    std::optional<double> idleSeconds;  // empty: still busy at the cap
    double cap = 0;
    double peakMb = 0;
    std::size_t written = 0;
    std::size_t bytesOut = 0;
    long bells = 0;
    long mostBellsInASecond = 0;
};

// Brings a new door to `place`; the offset of its output from which the paste is read.
std::size_t reach(PtyRun& run, Place place) {
    std::size_t at = awaitWelcome(run);
    return place == Place::Welcome ? at : walkToMenu(run, at);
}

PasteFigures paste(const std::string& program, const std::string& directory, Place place, std::size_t size,
                   double cap) {
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    reach(run, place);
    ReadPace pace = fastReader();
    std::size_t startBytes = run.output.size();
    long startBells = run.scan.bellBytes;
    auto start = Clock::now();
    run.feed = InputFeed{std::string(pasteText), size, 0, {}};

    double lastTicks = cpuSeconds(run.pid);
    auto lastCpuChange = start;
    auto lastSample = start;
    std::vector<long> bellBuckets;
    long bellsSeen = startBells;
    auto idle = [&] {
        auto now = Clock::now();
        if (run.scan.bellBytes != bellsSeen) {
            auto bucket = static_cast<std::size_t>((now - start) / bellBucket);
            if (bellBuckets.size() <= bucket) bellBuckets.resize(bucket + 1, 0);
            bellBuckets[bucket] += run.scan.bellBytes - bellsSeen;
            bellsSeen = run.scan.bellBytes;
        }
        if (now - lastSample >= sampleEvery) {
            lastSample = now;
            double ticks = cpuSeconds(run.pid);
            if (ticks != lastTicks) {
                lastTicks = ticks;
                lastCpuChange = now;
            }
        }
        return !run.feed.pending() && now - std::max(run.lastOutputTime, start) >= quietForIdle &&
               now - lastCpuChange >= quietForIdle;
    };
    PasteFigures figures;
    figures.cap = cap;
    if (readUntil(run, pace, start + seconds(cap), idle)) {
        auto busyUntil = std::max({run.feed.finished, run.lastOutputTime, lastCpuChange});
        figures.idleSeconds = std::chrono::duration<double>(busyUntil - start).count();
    }
    figures.peakMb = static_cast<double>(peakResidentKib(run.pid)) / 1024;
    figures.written = run.feed.sent;
    figures.bytesOut = run.output.size() - startBytes;
    figures.bells = run.scan.bellBytes - startBells;
    for (std::size_t first = 0; first < bellBuckets.size(); ++first) {
        long sum = 0;
        for (std::size_t i = first; i < std::min(bellBuckets.size(), first + bucketsPerSecond); ++i)
            sum += bellBuckets[i];
        figures.mostBellsInASecond = std::max(figures.mostBellsInASecond, sum);
    }
    return figures;
}

std::string editingKeys() {
    // Types, moves left twice, overwrites or inserts, goes to the end, rubs out two, goes
    // home and deletes to the end: the line is empty again in either typing mode.
    const std::string group = "hello\x1D\x1DX\x0E\x08\x08\x0B\x05";
    std::string keys;
    while (keys.size() + group.size() + editedReply.size() <= 4096) keys += group;
    keys += editedReply;
    return keys;
}

struct EditFigures {
    std::optional<double> seconds;
    std::size_t keys = 0;
};

EditFigures editAtMenu(const std::string& program, const std::string& directory) {
    TerminalScreen screen(WireCharset::Utf8);
    PtyRun run = startOnPty(program, directory);
    EndsRun ends(run);
    run.screen = &screen;
    reach(run, Place::Menu);
    ReadPace pace = fastReader();
    readUntilQuiet(run, pace, std::chrono::milliseconds(200), std::chrono::seconds(2));
    std::string keys = editingKeys();
    const std::string wanted = std::string(menuQuestion) + "  " + std::string(editedReply);
    auto start = Clock::now();
    run.feed = InputFeed{keys, keys.size(), 0, {}};
    Clock::time_point shown{};
    EditFigures figures;
    figures.keys = keys.size();
    if (readUntil(run, pace, start + seconds(editCap), [&] {
            std::string row = screen.rowText(replyRow);
            if (row.rfind(wanted, 0) != 0 || row.find_first_not_of(' ', wanted.size()) != std::string::npos)
                return false;
            shown = Clock::now();
            return true;
        }))
        figures.seconds = std::chrono::duration<double>(shown - start).count();
    return figures;
}

std::string placeName(Place place) { return place == Place::Welcome ? "welcome prompt" : "menu"; }

void printPaste(Place place, std::size_t size, const PasteFigures& figures, const char* peakBaseline) {
    std::string where = "paste " + std::to_string(size / 1000000) + " MB at the " + placeName(place) + ": ";
    bool large = size >= 100000000;
    printRow({where + "door VmHWM", formatValue(figures.peakMb, 1, "MB"), peakBaseline, large ? "< 4 MB" : "",
              large ? below(figures.peakMb, 1, 4) : GoalMet::NoGoal});
    printRow({where + "time until idle", secondsOrCap(figures.idleSeconds, 1, figures.cap),
              size < 100000000 && place == Place::Menu ? "12 s" : "", "", GoalMet::NoGoal});
    // A door still busy at the cap may not have rung its bells yet: no goal is met then.
    printRow({where + "most BEL bytes in a second",
              std::to_string(figures.mostBellsInASecond) + (figures.idleSeconds ? "" : " (busy)"), "", "<= 70",
              figures.idleSeconds && figures.mostBellsInASecond <= 70 ? GoalMet::Yes : GoalMet::No});
    printNote("paste " + std::to_string(size / 1000000) + " MB at the " + placeName(place) + ": " +
              std::to_string(figures.written) + " bytes written, " + std::to_string(figures.bytesOut) +
              " bytes sent to the caller, " + std::to_string(figures.bells) + " of them BEL" +
              (figures.idleSeconds ? "" : " (at the cap)"));
}

int run(const BenchOptions& options) {
    WorkDirectory directory(options.demo);
    EditFigures edit = editAtMenu(options.door, directory.path);
    printRow({"4 KB of editing keys at the reply prompt: handled", secondsOrCap(edit.seconds, 2, editCap), "58 s",
              "<= 0.2 s", timeAtMost(edit.seconds, 2, 0.2)});
    struct Case {
        Place place;
        std::size_t size;
        double cap;
        const char* peakBaseline;
    };
    const Case cases[] = {
        {Place::Menu, 5000000, 15, "45.8 MB"},
        {Place::Menu, 100000000, 20, "860 MB"},
        {Place::Welcome, 5000000, 15, ""},
        {Place::Welcome, 100000000, 20, "860 MB"},
    };
    for (const Case& pasted : cases) {
        PasteFigures figures = paste(options.door, directory.path, pasted.place, pasted.size, pasted.cap);
        printPaste(pasted.place, pasted.size, figures, pasted.peakBaseline);
    }
    printNote(
        "paste: MB = 1024 KiB for VmHWM, 10^6 bytes for a paste; idle = everything written, then no output and "
        "no CPU tick for 0.5 s; baselines: 5 MB at the menu 312,000 BEL bytes in 12 s at 100 % CPU");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "paste_bench", qgate::bench::run); }
