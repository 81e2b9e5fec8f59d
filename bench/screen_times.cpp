#include "bench/screen_times.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "bench/door_steps.h"
#include "bench/door_texts.h"

namespace qgate::bench {

double secondsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

ScreenTime awaitScreen(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, const ReferenceScreen& reference,
                       Clock::time_point from, double cap) {
    std::size_t startBytes = run.output.size();
    auto capEnd = from + seconds(cap);
    ScreenTime result;
    std::size_t readStart = run.output.size();  // where the read that made the screen complete began
    std::size_t previousSize = readStart;
    Clock::time_point shown{};
    auto looksDone = [&] {
        readStart = previousSize;
        previousSize = run.output.size();
        if (!looksLike(screen, reference)) return false;
        shown = Clock::now();
        return true;
    };
    if (!readUntil(run, pace, capEnd, looksDone)) {
        // Read the rest fast, so that the next screen is timed from its own key.
        ReadPace fast = fastReader();
        if (!readUntil(run, fast, Clock::now() + stepLimit, looksDone))
            throw std::runtime_error("a screen never came complete");
        result.bytes = run.output.size() - startBytes;
        return result;
    }
    result.seenSeconds = secondsSince(from, shown);
    const auto& requests = run.scan.statusRequestReads;
    // The first status request from the read that made the screen show on closes its frame.
    auto frameEnd = [&]() -> const std::pair<std::size_t, Clock::time_point>* {
        auto first = std::partition_point(requests.begin(), requests.end(),
                                          [&](const auto& request) { return request.first < readStart; });
        return first == requests.end() ? nullptr : &*first;
    };
    if (readUntil(run, pace, capEnd, [&] { return frameEnd() != nullptr; })) {
        result.seconds = secondsSince(from, frameEnd()->second);
        result.bytes = frameEnd()->first - startBytes;
        result.end = frameEnd()->first;
    } else if (run.scan.statusRequests == 0) {
        result.seconds = result.seenSeconds;  // a door that sends no status requests: no frame end to see
        result.bytes = previousSize - startBytes;
    }
    return result;
}

void awaitSecondPrompt(PtyRun& run, const TerminalScreen& screen, ReadPace& pace, double cap) {
    auto shown = [&] { return screen.rowText(secondPromptRow).find(secondPrompt) != std::string::npos; };
    // The clock's wait of five seconds comes first.
    if (readUntil(run, pace, Clock::now() + seconds(5 + cap), shown)) return;
    ReadPace fast = fastReader();
    if (!readUntil(run, fast, Clock::now() + stepLimit, shown)) throw std::runtime_error("no second prompt");
}

}  // namespace qgate::bench
