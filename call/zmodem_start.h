// Finding the Zmodem start in a door's output, as BBS clients do: the sender's
// first header, ZRQINIT in hex form, starts a download. The output comes in
// reads of any size, so the header may be split across them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qgate::call {

// ZPAD ZPAD ZDLE 'B', then the frame type in hex: 00 ZRQINIT.
inline constexpr std::string_view zmodemStart = "**\x18" "B00";

// How much of its sequence the bytes seen so far end with.
struct SequenceDetector {
    std::string_view sequence = zmodemStart;
    std::size_t matched = 0;
};

// One read, split at the sequence.
struct SequenceScan {
    std::string before;  // the bytes before the sequence, or all when it is not there
    bool found = false;
    // Once found: the whole sequence (also the part held from earlier reads) and
    // every byte after it in this read.
    std::string fromSequence;
};

// Bytes that could begin the sequence are held back from `before` until the
// next read tells; finding the sequence resets the detector.
SequenceScan scanForSequence(SequenceDetector& detector, std::string_view bytes);

// The bytes held back, when no more have come for a while.
std::string releaseHeld(SequenceDetector& detector);

}  // namespace qgate::call
