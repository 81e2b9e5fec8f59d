// How a call ends, as a state machine of its own with the time passed in:
// the hang-up (the door gets SIGHUP, a second later SIGTERM, a second later
// SIGKILL) and, once the door's process has ended, the drain of its last
// output and the end of what it left running (SIGHUP, SIGTERM and SIGKILL in
// turn, half a second apart, with looks between them so that the call ends as
// soon as nothing of the door is left). It sends nothing and reads no clock:
// it says which signal is due for whom, and when it next needs to be asked.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace qgate::call {

using EndingClock = std::chrono::steady_clock;
using EndingTime = EndingClock::time_point;

inline constexpr std::chrono::milliseconds hangUpGrace{1000};
inline constexpr std::chrono::milliseconds drainTime{500};
inline constexpr std::chrono::milliseconds leftoverGrace{500};
inline constexpr std::chrono::milliseconds leftoverLook{50};

enum class EndingPhase {
    Running,          // the door runs
    Draining,         // the door has ended; its last output comes in
    EndingLeftovers,  // what it left gets the signals
    Done,             // nothing of the door is left, or all was tried
};

struct DoorEnding {
    EndingPhase phase = EndingPhase::Running;
    std::optional<EndingTime> hangUpAt;  // the caller hung up
    std::vector<int> doorSignals;        // sent to the door's own process, in order
    std::optional<EndingTime> doorEndedAt;
    EndingTime nextStep{};  // the end of the drain, or the next signal to the leftovers
    EndingTime nextLook{};  // the next look at what is left
    int rounds = 0;         // signal rounds to the leftovers, a last one to see them gone
    std::vector<int> leftoverSignals;
};

// What the caller found at a look.
struct EndingFacts {
    bool leftoversRunning = false;  // a process of the door's still runs
    bool ptyOpen = true;            // some process still holds the door's pty
    bool transferRunning = false;   // a receiver has not ended yet
};

// The caller hangs up: the signal for the door now (SIGHUP), or none when the
// door has ended (the wait for its last output and its leftovers is cut short)
// or a hang-up is on its way already.
std::optional<int> hangUp(DoorEnding& ending, EndingTime now);

// The next signal of a hang-up that the door has not yet ended on, once due.
std::optional<int> hangUpSignalDue(DoorEnding& ending, EndingTime now);

// The door's process has ended.
void doorEnded(DoorEnding& ending, EndingTime now);

// A look is due: the caller finds the facts and calls stepEnding.
bool lookDue(const DoorEnding& ending, EndingTime now);

// After the door's end: the signal for its leftovers now, if one is due.
std::optional<int> stepEnding(DoorEnding& ending, EndingTime now, const EndingFacts& facts);

// When the machine next needs to be asked; none when it waits for nothing.
std::optional<EndingTime> nextWake(const DoorEnding& ending);

}  // namespace qgate::call
