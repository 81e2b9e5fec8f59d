// The first attention prompt of the real door on a pty: output rate, frame rate and CPU
// while it waits, and the time from a key to the first byte of the clock screen, read as
// fast as possible and at 960 bytes per second (a 9600-baud caller).
//
// Frames: the paced door ends every frame with a status request (DSR 5), so frames are
// those requests. The baseline sends none; each pass of the prompt draws in a colour of
// its own, so its frames are the SGRs that differ from the one before. Both are counted from the read of one
// frame to the read of the last one after the window, over the time between those reads.
//
// Clock screen: after the key, the first CUP off row 18 (or ED) is where the next screen
// begins, together with an SGR right before it; prompt passes never leave row 18.
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_texts.h"
#include "bench/terminal_driver.h"

namespace qgate::bench {

namespace {

constexpr std::string_view promptText = "Hit any key to continue";
constexpr double linkBytesPerSecond = 960;
constexpr double windowSeconds = 3;
constexpr double shortWindowSeconds = 0.4;
constexpr int fastKeySamples = 5;
constexpr int slowKeySamples = 3;
constexpr auto welcomeLimit = std::chrono::seconds(20);
constexpr auto fastKeyLimit = std::chrono::seconds(5);
constexpr auto slowKeyLimit = std::chrono::seconds(5);  // past it the rest is read fast and timed by the link's rate

enum class FrameCount { StatusRequests, ColourChanges };

struct PromptRun {
    double bytesPerSecond = 0;
    double framesPerSecond = 0;
    double otherFramesPerSecond = 0;  // the other way of counting, as a cross-check
    double cpuPercent = 0;
    double keyToScreenMs = -1;
    bool extrapolated = false;
    double queuedBeforeScreen = 0;  // bytes read between the key and the clock screen
};

long frames(const OutputScan& scan, FrameCount count) {
    return count == FrameCount::StatusRequests ? scan.statusRequests : scan.colourChanges;
}

long otherFrames(const OutputScan& scan, FrameCount count) {
    return count == FrameCount::StatusRequests ? scan.colourChanges : scan.statusRequests;
}

bool waitForWelcome(PtyRun& run, ReadPace& pace) {
    auto deadline = Clock::now() + welcomeLimit;
    std::size_t searched = 0;
    std::size_t note = notFound;
    return readUntil(run, pace, deadline, [&] {
        if (note == notFound) {
            // A row drawn in pieces is longer than its text: look back far enough.
            std::size_t back = 8 * welcomeLastRow.size();
            std::size_t from = searched > back ? searched - back : 0;
            note = findOutput(run, welcomeLastRow, from);
            searched = run.output.size();
            if (note == notFound) return false;
        }
        return findOutput(run, promptText, note) != notFound;
    });
}

// Reads for about `seconds`, from the read of one frame to the read of a later one.
bool measureWindow(PtyRun& run, ReadPace& pace, FrameCount count, double seconds, PromptRun& result) {
    auto limit = Clock::now() + std::chrono::seconds(10);
    long before = frames(run.scan, count);
    if (!readUntil(run, pace, limit, [&] { return frames(run.scan, count) > before; })) return false;
    auto start = Clock::now();
    long startFrames = frames(run.scan, count);
    long startOther = otherFrames(run.scan, count);
    std::size_t startBytes = run.output.size();
    double startCpu = cpuSeconds(run.pid);

    auto windowEnd = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    readUntil(run, pace, windowEnd, [] { return false; });
    long lastSeen = frames(run.scan, count);
    if (!readUntil(run, pace, windowEnd + std::chrono::seconds(10), [&] { return frames(run.scan, count) > lastSeen; }))
        return false;
    auto end = Clock::now();
    double elapsed = std::chrono::duration<double>(end - start).count();
    result.framesPerSecond = static_cast<double>(frames(run.scan, count) - startFrames) / elapsed;
    result.otherFramesPerSecond = static_cast<double>(otherFrames(run.scan, count) - startOther) / elapsed;
    result.bytesPerSecond = static_cast<double>(run.output.size() - startBytes) / elapsed;
    result.cpuPercent = (cpuSeconds(run.pid) - startCpu) / elapsed * 100;
    return true;
}

bool measureKeyToScreen(PtyRun& run, ReadPace& pace, PromptRun& result) {
    run.scan.watchFrom = run.output.size();
    sendInput(run, "x");
    auto keySent = Clock::now();
    auto limit = keySent + (pace.bytesPerSecond > 0 ? slowKeyLimit : fastKeyLimit);
    auto screenBegun = [&] { return run.scan.screenStart != notFound; };
    if (readUntil(run, pace, limit, screenBegun)) {
        result.keyToScreenMs = millisecondsBetween(keySent, run.scan.screenStartTime);
        result.queuedBeforeScreen = static_cast<double>(run.scan.screenStart - run.scan.watchFrom);
        return true;
    }
    if (pace.bytesPerSecond <= 0) return false;
    // The link is still carrying what was queued before the key: what is left is timed at its rate.
    auto cut = Clock::now();
    std::size_t readAtCut = run.output.size();
    ReadPace drain = fastReader();
    if (!readUntil(run, drain, cut + std::chrono::seconds(30), screenBegun)) return false;
    double left = static_cast<double>(run.scan.screenStart - readAtCut) / pace.bytesPerSecond;
    result.keyToScreenMs = millisecondsBetween(keySent, cut) + left * 1000;
    result.extrapolated = true;
    result.queuedBeforeScreen = static_cast<double>(run.scan.screenStart - run.scan.watchFrom);
    return true;
}

PromptRun runPrompt(const std::string& program, const std::string& demo, ReadPace pace, FrameCount count,
                    double seconds) {
    WorkDirectory directory(demo);
    PtyRun run = startOnPty(program, directory.path);
    PromptRun result;
    const char* failure = !waitForWelcome(run, pace)                          ? "the welcome screen never came"
                          : !measureWindow(run, pace, count, seconds, result) ? "the prompt's frames stopped"
                          : !measureKeyToScreen(run, pace, result)            ? "the clock screen never came"
                                                                              : nullptr;
    endRun(run);
    if (failure) throw std::runtime_error(program + ": " + failure);
    return result;
}

struct ReaderFigures {
    PromptRun rates;
    std::vector<double> keyToScreen;
    std::vector<double> queuedBeforeScreen;
    bool extrapolated = false;
};

ReaderFigures measureReader(const std::string& program, const std::string& demo, bool slow, FrameCount count,
                            int keySamples) {
    auto pace = [&] { return slow ? serialLink(linkBytesPerSecond) : fastReader(); };
    ReaderFigures figures;
    figures.rates = runPrompt(program, demo, pace(), count, windowSeconds);
    figures.keyToScreen.push_back(figures.rates.keyToScreenMs);
    figures.queuedBeforeScreen.push_back(figures.rates.queuedBeforeScreen);
    figures.extrapolated = figures.rates.extrapolated;
    for (int sample = 1; sample < keySamples; ++sample) {
        // Windows of different lengths put the key at different points of the frame period.
        double seconds = shortWindowSeconds + 0.037 * sample;
        PromptRun run = runPrompt(program, demo, pace(), count, seconds);
        figures.keyToScreen.push_back(run.keyToScreenMs);
        figures.queuedBeforeScreen.push_back(run.queuedBeforeScreen);
        figures.extrapolated = figures.extrapolated || run.extrapolated;
    }
    return figures;
}

std::string milliseconds(const ReaderFigures& figures) {
    return (figures.extrapolated ? "~" : "") + formatValue(median(figures.keyToScreen), 1, "ms");
}

int run(const BenchOptions& options) {
    ReaderFigures fastDoor =
        measureReader(options.door, options.demo, false, FrameCount::StatusRequests, fastKeySamples);
    ReaderFigures fastBase =
        measureReader(options.baseline, options.demo, false, FrameCount::ColourChanges, fastKeySamples);
    // A door that stops asking for status on a slow link still draws one prompt pass per frame.
    ReaderFigures slowDoor = measureReader(options.door, options.demo, true, FrameCount::ColourChanges, slowKeySamples);
    ReaderFigures slowBase = measureReader(options.baseline, options.demo, true, FrameCount::ColourChanges, 1);

    double fastKb = fastDoor.rates.bytesPerSecond / 1000;
    printRow({"prompt, fast reader: output", formatValue(fastKb, 2, "KB/s"),
              formatValue(fastBase.rates.bytesPerSecond / 1000, 0, "KB/s"), "<= 8 KB/s", atMost(fastKb, 2, 8)});
    printRow({"prompt, fast reader: frames", formatValue(fastDoor.rates.framesPerSecond, 1, "/s"),
              formatValue(fastBase.rates.framesPerSecond, 0, "/s"), "<= 70 /s",
              atMost(fastDoor.rates.framesPerSecond, 1, 70)});
    printRow({"prompt, fast reader: door CPU", formatValue(fastDoor.rates.cpuPercent, 1, "%"),
              formatValue(fastBase.rates.cpuPercent, 1, "%"), "< 10 %", below(fastDoor.rates.cpuPercent, 1, 10)});
    double fastKey = median(fastDoor.keyToScreen);
    printRow({"prompt, fast reader: key to clock screen", milliseconds(fastDoor), milliseconds(fastBase), "<= 30 ms",
              atMost(fastKey, 1, 30)});
    printRow({"prompt, 9600-baud reader: output", formatValue(slowDoor.rates.bytesPerSecond, 0, "B/s"),
              formatValue(slowBase.rates.bytesPerSecond, 0, "B/s"), "", GoalMet::NoGoal});
    printRow({"prompt, 9600-baud reader: frames", formatValue(slowDoor.rates.framesPerSecond, 1, "/s"),
              formatValue(slowBase.rates.framesPerSecond, 1, "/s"), "", GoalMet::NoGoal});
    printRow({"prompt, 9600-baud reader: door CPU", formatValue(slowDoor.rates.cpuPercent, 1, "%"),
              formatValue(slowBase.rates.cpuPercent, 1, "%"), "", GoalMet::NoGoal});
    double slowKey = median(slowDoor.keyToScreen);
    printRow({"prompt, 9600-baud reader: key to clock screen", milliseconds(slowDoor), milliseconds(slowBase),
              "<= 250 ms", slowDoor.extrapolated ? GoalMet::No : atMost(slowKey, 1, 250)});

    printNote("prompt: KB = 1000 bytes; rates over " + formatValue(windowSeconds, 0, "s") +
              " from the read of one frame to the read of the first frame after the window");
    printNote(
        "prompt: frames = DSR 5 requests (door), passes drawn = SGR colour changes (baseline); cross-check: door " +
        formatValue(fastDoor.rates.otherFramesPerSecond, 1, "passes/s") + ", baseline " +
        formatValue(fastBase.rates.otherFramesPerSecond, 1, "DSR/s"));
    printNote("prompt: 9600-baud frames = passes drawn (SGR colour changes) for both; door's DSR 5 requests there " +
              formatValue(slowDoor.rates.otherFramesPerSecond, 1, "/s"));
    printNote(
        "prompt: key to clock screen = key written to the first byte of the clock screen read; medians, "
        "fast door [" +
        listValues(fastDoor.keyToScreen, 1) + "] ms, fast baseline [" + listValues(fastBase.keyToScreen, 1) +
        "] ms, 9600-baud door [" + listValues(slowDoor.keyToScreen, 1) + "] ms");
    printNote("prompt: 9600-baud bytes still queued between the key and the clock screen: door [" +
              listValues(slowDoor.queuedBeforeScreen, 0) + "], baseline [" +
              listValues(slowBase.queuedBeforeScreen, 0) + "]");
    if (slowBase.extrapolated || slowDoor.extrapolated)
        printNote("prompt: ~ = the link still carried output queued before the key after " +
                  formatValue(std::chrono::duration<double>(slowKeyLimit).count(), 0, "s") +
                  "; the rest is counted at 960 B/s");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) {
    return qgate::bench::benchMain(argc, argv, "attention_prompt_bench", qgate::bench::run);
}
