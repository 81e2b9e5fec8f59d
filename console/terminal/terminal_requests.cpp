/*
 * Keeps one queue of send times for each kind of request: sending appends, and an answer takes the
 * oldest off and notes its time and kind. The queries judge from these whether incoming bytes can
 * be an answer; the caller passes in the time.
 */
#include "console/terminal/terminal_requests.h"

#include <algorithm>

namespace qgate {

namespace {

// The enumerator's value is the index, so a new Request needs both arrays in TerminalRequests
// enlarged.
std::size_t slot(Request request) { return static_cast<std::size_t>(request); }

}  // namespace

void requestSent(TerminalRequests& requests, Request request, Clock::time_point now) {
    requests.outstanding[slot(request)].push_back(now);
}

bool answerArrived(TerminalRequests& requests, Request request, Clock::time_point now) {
    auto& queue = requests.outstanding[slot(request)];
    if (queue.empty()) return false;
    queue.pop_front();
    requests.lastAnswer[slot(request)] = now;
    requests.lastAnswered = request;
    // One awaited answer of any kind lifts the trust limit for all kinds.
    requests.unprovenUntil.reset();
    return true;
}

void unanswered(TerminalRequests& requests, Request request) { requests.outstanding[slot(request)].clear(); }

bool awaiting(const TerminalRequests& requests, Request request) {
    return !requests.outstanding[slot(request)].empty();
}

bool awaitingAny(const TerminalRequests& requests) {
    return std::any_of(requests.outstanding.begin(), requests.outstanding.end(),
                       [](const auto& queue) { return !queue.empty(); });
}

bool answerMayFollow(const TerminalRequests& requests, Clock::time_point now) {
    if (requests.unprovenUntil && now >= *requests.unprovenUntil) return false;
    return awaitingAny(requests);
}

void giveUpStale(TerminalRequests& requests, Clock::time_point now) {
    // Send times are appended in order, so the first one young enough ends the loop; one exactly
    // 10 s old goes.
    for (auto& queue : requests.outstanding)
        while (!queue.empty() && now - queue.front() >= requestGivenUpAfter) queue.pop_front();
}

bool answerForm(const TerminalRequests& requests, Request request, Clock::time_point now) {
    if (awaiting(requests, request)) return true;
    const auto& last = requests.lastAnswer[slot(request)];
    return last && now - *last < repeatedAnswerWindow;
}

bool nulFollowsAnswer(const TerminalRequests& requests, Clock::time_point now) {
    // A status answer taken after DA1's ends the window early, even 0.2 s later.
    if (requests.lastAnswered != Request::DeviceAttributes) return false;
    const auto& last = requests.lastAnswer[slot(Request::DeviceAttributes)];
    return last && now - *last < nulAfterAnswerWindow;
}

}  // namespace qgate
