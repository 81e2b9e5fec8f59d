// The requests sent to the caller's terminal that it has not yet answered. While
// one is outstanding, bytes of its answer's form are its answer however slowly
// they come; an answer nobody asked for (a second one) is dropped. Pure.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <optional>

#include "console/terminal/terminal_port.h"

namespace qgate {

enum class Request { CursorPosition, Status, DeviceAttributes, KittyFlags };

// An answer this late is not coming: the request stops being awaited.
inline constexpr auto requestGivenUpAfter = std::chrono::seconds(10);
// A second answer to one request comes this soon after the first, if at all.
inline constexpr auto repeatedAnswerWindow = std::chrono::seconds(1);
// A NUL that a terminal sends behind its answer comes as its next byte, even on a
// slow link.
inline constexpr auto nulAfterAnswerWindow = std::chrono::seconds(1);

struct TerminalRequests {
    std::array<std::deque<Clock::time_point>, 4> outstanding;  // send times, by Request
    std::array<std::optional<Clock::time_point>, 4> lastAnswer;
    // A terminal that has answered nothing yet is trusted to be answering only until
    // then: past it, the start of an answer holds nothing back, and a lone Esc is a key.
    std::optional<Clock::time_point> unprovenUntil;
    std::optional<Request> lastAnswered;  // the request whose answer came last
};

void requestSent(TerminalRequests& requests, Request request, Clock::time_point now);
// True when the answer was awaited; false for one nobody asked for, which is dropped.
bool answerArrived(TerminalRequests& requests, Request request, Clock::time_point now);
// The terminal has answered a later request: in order, so these are not coming.
void unanswered(TerminalRequests& requests, Request request);
bool awaiting(const TerminalRequests& requests, Request request);
bool awaitingAny(const TerminalRequests& requests);
// Whether bytes that may still become an answer wait for their rest now: a request
// is outstanding, and the terminal has answered one or is still trusted to.
bool answerMayFollow(const TerminalRequests& requests, Clock::time_point now);
// Forgets requests older than the give-up time.
void giveUpStale(TerminalRequests& requests, Clock::time_point now);
// Whether an answer of this kind now would still be read as one: awaited, or a
// repeat of one that has just come.
bool answerForm(const TerminalRequests& requests, Request request, Clock::time_point now);
// Whether a NUL now may be the one a terminal sends right behind its device
// attributes (Qodem's): the last answer was DA1's, and it came within the window.
// A NUL behind any other answer is a key (Ctrl+2, Ctrl+Space).
bool nulFollowsAnswer(const TerminalRequests& requests, Clock::time_point now);

}  // namespace qgate
