#include "call/zmodem_start.h"

#include <algorithm>

namespace qgate::call {

namespace {

// Takes one byte: the detector then holds the longest end of what it has seen
// that begins the sequence; returns what falls out of the held part.
std::string advance(SequenceDetector& detector, char byte) {
    std::string seen(detector.sequence.substr(0, detector.matched));
    seen += byte;
    std::size_t length = std::min(seen.size(), detector.sequence.size());
    while (length > 0 && !detector.sequence.starts_with(std::string_view(seen).substr(seen.size() - length))) --length;
    detector.matched = length;
    return seen.substr(0, seen.size() - length);
}

bool complete(SequenceDetector& detector) {
    if (detector.matched < detector.sequence.size()) return false;
    detector.matched = 0;
    return true;
}

}  // namespace

SequenceScan scanForSequence(SequenceDetector& detector, std::string_view bytes) {
    SequenceScan scan;
    scan.before.reserve(bytes.size());
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (detector.matched == 0) {
            // Nothing held: plain output up to the next byte that could begin the sequence.
            const std::size_t next = bytes.find(detector.sequence.front(), index);
            const std::size_t end = next == std::string_view::npos ? bytes.size() : next;
            scan.before.append(bytes.substr(index, end - index));
            index = end;
            if (index == bytes.size()) break;
        }
        scan.before += advance(detector, bytes[index]);
        if (complete(detector)) {
            scan.found = true;
            scan.fromSequence = std::string(detector.sequence);
            scan.fromSequence += bytes.substr(index + 1);
            return scan;
        }
    }
    return scan;
}

std::string releaseHeld(SequenceDetector& detector) {
    std::string held(detector.sequence.substr(0, detector.matched));
    detector.matched = 0;
    return held;
}

void beginStartCheck(StartCheck& check, std::chrono::steady_clock::time_point now) {
    check = StartCheck{true, now + startConfirmTime, {}, {}};
}

void watchStartCheck(StartCheck& check, std::string_view bytes, const ZmodemStream& stream) {
    if (!check.pending) return;
    // A ZRQINIT sent again confirms nothing; any other header of the sender's does.
    if (stream.lastHeader > 0 || stream.finished || !stream.files.empty()) {
        check = StartCheck{};
        return;
    }
    check.doorBytes.append(bytes);
    if (check.doorBytes.size() > startCheckBytes) check.deadline = std::chrono::steady_clock::time_point{};
}

}  // namespace qgate::call
