#include "console/output/frame_pacer.h"

#include <algorithm>

namespace qgate {

namespace {

// A request of a terminal that has never answered, sent before anything was measured.
constexpr auto unmeasuredTimeout = std::chrono::milliseconds(300);
// Room for a busy host or a busy terminal on top of twice the expected time.
constexpr auto timeoutMargin = std::chrono::milliseconds(150);
// Until a frame of timedFrameBytes has been timed, a terminal that answers is given the
// time of a 2400 bps link per byte: its first large frame is not overdue before it could
// have crossed such a link.
constexpr auto assumedPerByte = std::chrono::microseconds(1'000'000 / 240);

// Up at once, down slowly: one quick answer does not make a slow link fast.
Clock::duration learnt(Clock::duration known, Clock::duration measured) {
    return measured > known ? measured : (7 * known + measured) / 8;
}

// An answered frame: a small one bounds the round trip, a large one the cost per byte.
void learnLink(FramePacer& pacer, std::size_t bytes, Clock::duration taken) {
    taken = std::max(taken, Clock::duration::zero());
    if (bytes < timedFrameBytes) {
        pacer.roundTrip = pacer.linkMeasured ? learnt(pacer.roundTrip, taken) : taken;
        pacer.linkMeasured = true;
        return;
    }
    auto perByte = taken / static_cast<long>(bytes);
    pacer.perByte = pacer.largestTimedFrame == 0 ? perByte : learnt(pacer.perByte, perByte);
    pacer.largestTimedFrame = std::max(pacer.largestTimedFrame, bytes);
    pacer.linkMeasured = true;
}

}  // namespace

void startAnswers(FramePacer& pacer, TerminalState& terminal, bool answeredStatus) {
    terminal.answersStatus = terminal.answersStatus || answeredStatus;
    pacer.askStatus = terminal.answersStatus;
}

Clock::duration answerTimeout(const FramePacer& pacer, const TerminalState& terminal, std::size_t bytes) {
    if (!terminal.answersStatus && !pacer.linkMeasured) return unmeasuredTimeout;
    auto perByte = pacer.perByte;
    if (terminal.answersStatus && pacer.largestTimedFrame == 0)
        perByte = std::max<Clock::duration>(perByte, assumedPerByte);
    auto expected = pacer.roundTrip + perByte * static_cast<long>(bytes);
    return 2 * expected + timeoutMargin;
}

FrameSlot nextFrameSlot(FramePacer& pacer, const TerminalState& terminal, Clock::time_point now) {
    auto slot = pacer.lastFrame + framePeriod;
    if (pacer.answerAwaited) {
        auto due = pacer.requestSent + answerTimeout(pacer, terminal, pacer.bytesInFlight);
        if (now < due) return {false, std::max(slot, due)};
        if (terminal.answersStatus) {
            // Overdue: the answer is still awaited, and the screen moves at the overdue pace.
            auto next = std::max({slot, due, pacer.lastFrame + overdueFramePeriod});
            if (now >= next) return {true, now};
            return {false, next};
        }
        // A terminal that has never answered: its silence is no slow link.
        pacer.answerAwaited = false;
        pacer.askStatus = false;
    }
    if (now >= slot) return {true, now};
    return {false, slot};
}

std::optional<Clock::time_point> answerExpectedBySlot(const FramePacer& pacer, const TerminalState& terminal,
                                                      Clock::time_point now) {
    if (!pacer.answerAwaited) return std::nullopt;
    auto slot = pacer.lastFrame + framePeriod;
    if (now >= slot) return std::nullopt;
    if (pacer.requestSent + answerTimeout(pacer, terminal, pacer.bytesInFlight) < slot) return std::nullopt;
    auto expected = pacer.requestSent + pacer.roundTrip + pacer.perByte * static_cast<long>(pacer.bytesInFlight);
    if (!pacer.linkMeasured || expected > slot) return std::nullopt;
    return slot;
}

bool frameAsksStatus(const FramePacer& pacer) { return pacer.askStatus && !pacer.answerAwaited; }

void frameSent(FramePacer& pacer, Clock::time_point now, std::size_t bytes, bool askedStatus) {
    pacer.lastFrame = now;
    if (!askedStatus) {
        if (pacer.answerAwaited) pacer.bytesAfterRequest += bytes;
        return;
    }
    pacer.answerAwaited = true;
    pacer.requestSent = now;
    pacer.bytesInFlight = pacer.bytesAfterRequest + bytes;
    pacer.bytesAfterRequest = 0;
}

void linkMeasured(FramePacer& pacer, std::size_t, Clock::time_point sent, Clock::time_point answered) {
    auto taken = std::max(answered - sent, Clock::duration::zero());
    pacer.roundTrip = pacer.linkMeasured ? learnt(pacer.roundTrip, taken) : taken;
    pacer.linkMeasured = true;
}

void statusAnswered(FramePacer& pacer, TerminalState& terminal, Clock::time_point now) {
    terminal.answersStatus = true;
    pacer.askStatus = true;
    if (!pacer.answerAwaited) return;
    pacer.answerAwaited = false;
    if (!pacer.answerUnwatched) learnLink(pacer, pacer.bytesInFlight, now - pacer.requestSent);
}

Clock::time_point handBackDeadline(const FramePacer& pacer, const TerminalState& terminal, Clock::time_point now) {
    if (!pacer.answerAwaited) return now;
    // A terminal that answers gets the whole wait however late its answer is already:
    // an answer left unread would reach the command.
    if (terminal.answersStatus) return now + handBackAnswerWait;
    return std::min(pacer.requestSent + answerTimeout(pacer, terminal, pacer.bytesInFlight), now + handBackAnswerWait);
}

}  // namespace qgate
