// When the next frame may go to the terminal. Pure: the time and the terminal's
// answers go in, "send now" or "wait until" comes out.
//
// Two kinds of terminal:
// - One that has answered a status request (CSI 5 n), at start or since: each frame
//   carries a request and the next frame waits for its answer, so at most one frame
//   is unacknowledged and nothing piles up on a slow link. An answer that is late
//   is a slow or stalled link, never a silent terminal: the pacer keeps waiting for
//   it, lets one frame go without a request per overdueFramePeriod so that the
//   screen still moves, and resumes asking with the answer, whose time teaches the
//   link's cost.
// - One that has never answered a status request: the frame rate alone paces.
// Frames never go closer than framePeriod.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "console/terminal/terminal_port.h"
#include "console/terminal/terminal_profile.h"

namespace qgate {

// A PC text display's refresh.
inline constexpr auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / 70);
// Before a command and at the end, an outstanding answer is awaited no longer than this.
inline constexpr auto handBackAnswerWait = std::chrono::milliseconds(250);
// While the answer of a terminal that answers is overdue, one frame without a request
// goes at most this often: a stall does not freeze the screen, nor flood the link.
inline constexpr auto overdueFramePeriod = std::chrono::seconds(1);

// Whether the terminal answers status requests is the terminal state's
// (TerminalState::answersStatus): the pacer writes it and paces by it.
struct FramePacer {
    // Frames carry a status request. Before the console says what the start showed
    // (startAnswers), a terminal is asked, and the first request left unanswered
    // past its time-out stops the asking until an answer comes after all.
    bool askStatus = true;
    bool answerAwaited = false;
    Clock::time_point lastFrame{};
    Clock::time_point requestSent{};
    std::size_t bytesInFlight = 0;  // ahead of the awaited answer: the request's frame and what was still unanswered
    std::size_t bytesAfterRequest = 0;  // sent without a request behind the awaited one
    // What the link costs, there and back: a round trip and a cost per byte, each an
    // upper bound learnt from answers. The cost per byte comes from frames of at least
    // timedFrameBytes only: small exchanges pass at once where the first bytes fill a
    // FIFO, a modem's buffer or a TCP window, and make any link look fast.
    bool linkMeasured = false;
    Clock::duration roundTrip{};
    Clock::duration perByte{};
    std::size_t largestTimedFrame = 0;
    // The wait for the awaited answer slept to the frame slot without reading: an answer
    // read then came at some time before, and does not time the link.
    bool answerUnwatched = false;
};

// Frames at least this large teach the cost per byte.
inline constexpr std::size_t timedFrameBytes = 256;

struct FrameSlot {
    bool sendNow = false;
    Clock::time_point waitUntil{};  // when sendNow is false: when to look again
};

// What the start-up queries showed: whether the terminal answered the status request
// among them. Called once they are done. A terminal that answered is paced by its
// answers from the first frame on; one that did not is paced by the frame rate alone
// until it answers a status request after all (statusAnswered).
void startAnswers(FramePacer& pacer, TerminalState& terminal, bool answeredStatus);
// Whether a frame may go now. A terminal that has never answered gives up its request
// here once it has waited past its time-out.
FrameSlot nextFrameSlot(FramePacer& pacer, const TerminalState& terminal, Clock::time_point now);
// While the awaited answer is expected before the next frame's slot (by the link's
// cost as learnt) and is not overdue before it: the slot. A wait may sleep until then
// without watching for the answer, and take it at the slot. Nothing otherwise: the
// slot has come, nothing is awaited, or the answer is expected later.
std::optional<Clock::time_point> answerExpectedBySlot(const FramePacer& pacer, const TerminalState& terminal,
                                                      Clock::time_point now);
// Whether the next frame carries a status request: never while one is awaited.
bool frameAsksStatus(const FramePacer& pacer);
// How long the answer to a request behind `bytes` bytes may take before it is overdue.
Clock::duration answerTimeout(const FramePacer& pacer, const TerminalState& terminal, std::size_t bytes);
// A frame of `bytes` bytes went out at `now`, with a status request when `askedStatus`.
void frameSent(FramePacer& pacer, Clock::time_point now, std::size_t bytes, bool askedStatus);
// The terminal answered a status request: the awaited one, however late, teaches the
// link; any answer shows that the terminal answers, and asking resumes.
void statusAnswered(FramePacer& pacer, TerminalState& terminal, Clock::time_point now);
// A small query exchange of `bytes` bytes (the start-up queries) sent at `sent` was
// answered at `answered`: it bounds the round trip, and says nothing of the cost per byte.
void linkMeasured(FramePacer& pacer, std::size_t bytes, Clock::time_point sent, Clock::time_point answered);
// Until when to wait for an outstanding answer before the terminal is handed back.
Clock::time_point handBackDeadline(const FramePacer& pacer, const TerminalState& terminal, Clock::time_point now);

}  // namespace qgate
