// Finding the Zmodem start in a door's output, as BBS clients do: the sender's
// first header, ZRQINIT in hex form, starts a download. The output comes in
// reads of any size, so the header may be split across them. Door text may
// hold those bytes too: a download begun on them alone is the sender's only
// once the sender answers the receiver with a frame of its own (ZFILE, ZSINIT,
// ZFIN, ...). Until then the door's bytes and the keys typed are kept; when no
// such frame comes in `startConfirmTime`, the start was the door's text after
// all: the receiver is ended, the text shown and the keys given to the door.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "call/zmodem_stream.h"

namespace qgate::call {

// ZPAD ZPAD ZDLE 'B', then the frame type in hex: 00 ZRQINIT.
inline constexpr std::string_view zmodemStart =
    "**\x18"
    "B00";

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

// A sender answers at once: its ZFILE follows the receiver's first header in
// well under a second even at 2400 bit/s.
inline constexpr std::chrono::milliseconds startConfirmTime{5000};
inline constexpr std::size_t startCheckBytes = 1 << 16;
// The message then.
inline constexpr std::string_view startNotConfirmedText = "No Zmodem sender answered: the door's text is shown.";

// A download begun on the Zmodem start, until its sender shows itself.
struct StartCheck {
    bool pending = false;
    std::chrono::steady_clock::time_point deadline{};
    std::string doorBytes;  // the door's output from the start on
    std::string keys;       // typed meanwhile, for the door
};

void beginStartCheck(StartCheck& check, std::chrono::steady_clock::time_point now);

// Keeps the door's bytes that went to the receiver, and ends the check once the
// stream holds a frame of the sender's beyond its ZRQINIT. More than
// `startCheckBytes` without one are no sender's either: the check is then due.
void watchStartCheck(StartCheck& check, std::string_view bytes, const ZmodemStream& stream);

}  // namespace qgate::call
