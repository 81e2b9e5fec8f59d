/*
 * Decides, from the times and facts passed in, which signal is due to the door or to what it left,
 * and when to ask again. While the phase is Running, hangUp and hangUpSignalDue work through the
 * door's signals; doorEnded turns it to Draining, after which stepEnding brings it to Done. All
 * state is in the caller's DoorEnding. A signal returned is already noted as sent, so the caller
 * has to deliver it.
 */
#include "call/door_ending.h"

#include <algorithm>
#include <csignal>

namespace qgate::call {

namespace {

constexpr int signalOrder[] = {SIGHUP, SIGTERM, SIGKILL};
constexpr int signalRounds = 3;

bool nothingLeft(const EndingFacts& facts) {
    return !facts.leftoversRunning && !facts.ptyOpen && !facts.transferRunning;
}

}  // namespace

std::optional<int> hangUp(DoorEnding& ending, EndingTime now) {
    if (ending.phase != EndingPhase::Running) {
        if (ending.phase != EndingPhase::Done) {
            ending.nextStep = std::min(ending.nextStep, now);
            ending.nextLook = now;
        }
        return std::nullopt;
    }
    if (ending.hangUpAt) return std::nullopt;
    ending.hangUpAt = now;
    ending.doorSignals.push_back(SIGHUP);
    return SIGHUP;
}

std::optional<int> hangUpSignalDue(DoorEnding& ending, EndingTime now) {
    if (!ending.hangUpAt || ending.phase != EndingPhase::Running) return std::nullopt;
    const std::size_t sent = ending.doorSignals.size();
    // Counted from the hang-up, not from the last signal, so late calls do not stretch the
    // schedule: with one sent, SIGTERM is due at 1000 ms; with two, SIGKILL at 2000 ms.
    if (sent >= 3 || now < *ending.hangUpAt + hangUpGrace * static_cast<int>(sent)) return std::nullopt;
    const int signal = signalOrder[sent];
    ending.doorSignals.push_back(signal);
    return signal;
}

void doorEnded(DoorEnding& ending, EndingTime now) {
    if (ending.phase != EndingPhase::Running) return;
    ending.phase = EndingPhase::Draining;
    ending.doorEndedAt = now;
    // A hang-up has waited for the door already.
    ending.nextStep = now + (ending.hangUpAt ? std::chrono::milliseconds(0) : drainTime);
    // The first look is due at once, so a call with nothing left need not wait out the drain.
    ending.nextLook = now;
}

bool lookDue(const DoorEnding& ending, EndingTime now) {
    return (ending.phase == EndingPhase::Draining || ending.phase == EndingPhase::EndingLeftovers) &&
           now >= std::min(ending.nextLook, ending.nextStep);
}

std::optional<int> stepEnding(DoorEnding& ending, EndingTime now, const EndingFacts& facts) {
    if (ending.phase != EndingPhase::Draining && ending.phase != EndingPhase::EndingLeftovers) return std::nullopt;
    ending.nextLook = now + leftoverLook;
    // The pty closed with nothing of the door left running: its output is all in.
    if (nothingLeft(facts)) {
        ending.phase = EndingPhase::Done;
        return std::nullopt;
    }
    if (now < ending.nextStep) return std::nullopt;
    ending.phase = EndingPhase::EndingLeftovers;
    // After SIGKILL and its grace, whatever still holds the pty is none of the door's.
    if (ending.rounds == signalRounds) {
        ending.phase = EndingPhase::Done;
        return std::nullopt;
    }
    // A round counts even with no leftovers to signal, so an open pty alone cannot keep the call
    // waiting for ever.
    ++ending.rounds;
    ending.nextStep = now + leftoverGrace;
    if (!facts.leftoversRunning) return std::nullopt;
    // Chosen by the signals sent, not by the round, so leftovers first seen in round two still
    // start with SIGHUP.
    const int signal = signalOrder[std::min<std::size_t>(ending.leftoverSignals.size(), signalRounds - 1)];
    ending.leftoverSignals.push_back(signal);
    return signal;
}

std::optional<EndingTime> nextWake(const DoorEnding& ending) {
    switch (ending.phase) {
        case EndingPhase::Running:
            // Same condition and time as in hangUpSignalDue: if the two drift apart, the caller
            // wakes for nothing or sleeps past a signal.
            if (ending.hangUpAt && ending.doorSignals.size() < 3) {
                return *ending.hangUpAt + hangUpGrace * static_cast<int>(ending.doorSignals.size());
            }
            return std::nullopt;
        case EndingPhase::Draining:
        case EndingPhase::EndingLeftovers: return std::min(ending.nextLook, ending.nextStep);
        case EndingPhase::Done: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace qgate::call
