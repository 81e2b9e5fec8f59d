// When the next frame may go to the terminal: at most one every 1/70 s, and,
// while the terminal answers status requests, only once it has answered the
// one sent behind the previous frame. Pure: the time and the terminal's
// answers go in, "send now" or "wait until" comes out.
#pragma once

#include <chrono>
#include <cstddef>

#include "console/terminal_port.h"

namespace qgate {

// A PC text display's refresh.
inline constexpr auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / 70);
// Before a command and at the end, an outstanding answer is awaited no longer than this.
inline constexpr auto handBackAnswerWait = std::chrono::milliseconds(250);

struct FramePacer {
    // Frames carry a status request (CSI 5 n) and wait for its answer; cleared for
    // good once a request goes unanswered: from then on the frame rate alone paces.
    bool askStatus = true;
    bool answerAwaited = false;
    Clock::time_point lastFrame{};
    Clock::time_point requestSent{};
    std::size_t bytesInFlight = 0;
    // What a byte costs on this link, there and back, at most: learnt from the
    // answers. Unknown until the terminal has answered anything.
    bool linkMeasured = false;
    Clock::duration perByte{};
    Clock::duration roundTrip{};
};

struct FrameSlot {
    bool sendNow = false;
    Clock::time_point waitUntil{};  // when sendNow is false: when to look again
};

// Whether a frame may go now. A request that has waited past its time-out is
// given up here, and so are all later requests.
FrameSlot nextFrameSlot(FramePacer& pacer, Clock::time_point now);
// How long the answer to a request sent behind `bytes` bytes may take.
Clock::duration answerTimeout(const FramePacer& pacer, std::size_t bytes);
// A frame of `bytes` bytes went out at `now`, with a status request when `askedStatus`.
void frameSent(FramePacer& pacer, Clock::time_point now, std::size_t bytes, bool askedStatus);
// The terminal answered a status request. An answer to a request already given up
// changes nothing.
void statusAnswered(FramePacer& pacer, Clock::time_point now);
// A query of `bytes` bytes sent at `sent` was answered at `answered`: a measure of the link.
void linkMeasured(FramePacer& pacer, std::size_t bytes, Clock::time_point sent, Clock::time_point answered);
// Until when to wait for an outstanding answer before the terminal is handed back.
Clock::time_point handBackDeadline(const FramePacer& pacer, Clock::time_point now);

}  // namespace qgate
