#include "console/frame_pacer.h"

#include <algorithm>

namespace qgate {

namespace {

// A terminal that has never answered anything gets this long for its first answer.
constexpr auto unmeasuredTimeout = std::chrono::milliseconds(300);
// Room for a busy host or a busy terminal on top of twice the expected time.
constexpr auto timeoutMargin = std::chrono::milliseconds(150);

}  // namespace

Clock::duration answerTimeout(const FramePacer& pacer, std::size_t bytes) {
    if (!pacer.linkMeasured) return unmeasuredTimeout;
    auto expected = pacer.roundTrip + pacer.perByte * static_cast<long>(bytes);
    return 2 * expected + timeoutMargin;
}

FrameSlot nextFrameSlot(FramePacer& pacer, Clock::time_point now) {
    if (pacer.answerAwaited && now >= pacer.requestSent + answerTimeout(pacer, pacer.bytesInFlight)) {
        pacer.answerAwaited = false;
        pacer.askStatus = false;
    }
    auto slot = pacer.lastFrame + framePeriod;
    if (!pacer.answerAwaited && now >= slot) return {true, now};
    if (!pacer.answerAwaited) return {false, slot};
    return {false, std::max(slot, pacer.requestSent + answerTimeout(pacer, pacer.bytesInFlight))};
}

void frameSent(FramePacer& pacer, Clock::time_point now, std::size_t bytes, bool askedStatus) {
    pacer.lastFrame = now;
    if (!askedStatus) return;
    pacer.answerAwaited = true;
    pacer.requestSent = now;
    pacer.bytesInFlight = bytes;
}

void linkMeasured(FramePacer& pacer, std::size_t bytes, Clock::time_point sent, Clock::time_point answered) {
    auto taken = std::max(answered - sent, Clock::duration::zero());
    auto perByte = taken / static_cast<long>(std::max<std::size_t>(bytes, 1));
    if (!pacer.linkMeasured) {
        pacer.linkMeasured = true;
        pacer.perByte = perByte;
        pacer.roundTrip = taken;
        return;
    }
    // Up at once, down slowly: one quick answer does not make a slow link fast.
    pacer.perByte = perByte > pacer.perByte ? perByte : (7 * pacer.perByte + perByte) / 8;
    pacer.roundTrip = taken > pacer.roundTrip ? taken : (7 * pacer.roundTrip + taken) / 8;
}

void statusAnswered(FramePacer& pacer, Clock::time_point now) {
    if (!pacer.answerAwaited) return;
    pacer.answerAwaited = false;
    linkMeasured(pacer, pacer.bytesInFlight, pacer.requestSent, now);
}

Clock::time_point handBackDeadline(const FramePacer& pacer, Clock::time_point now) {
    if (!pacer.answerAwaited) return now;
    return std::min(pacer.requestSent + answerTimeout(pacer, pacer.bytesInFlight), now + handBackAnswerWait);
}

}  // namespace qgate
