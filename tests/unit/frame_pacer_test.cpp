// The frame pacing on its own, driven by terminals of several kinds: one that
// answers every status request, none, the start queries but no status request, late
// answers, slow links (960 and 240 bytes a second), links whose first bytes pass at
// once and then crawl, a long round trip, and a fast link that stalls once.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "console/output/frame_pacer.h"

namespace qgate {
namespace {

using namespace std::chrono_literals;

enum class Answers { Every, None, StartQueriesOnly };

struct Link {
    const char* name;
    Answers answers;
    Clock::duration latency;      // each way
    double bytesPerSecond;        // 0: as fast as the host
    std::size_t burstBytes;       // the first bytes of the run that pass at once, whatever the rate
    Clock::duration answerDelay;  // the terminal's own delay before it answers a status request
    int stalledAnswer;  // the request (counted from 1, the start-up one first) ahead of which the link stalls 1.5 s; 0:
                        // none
};

constexpr auto stall = 1500ms;

// clang-format off
const Link links[] = {
    {"answers every request",                    Answers::Every,            1ms,   0,    0,    0ms, 0},
    {"answers none",                             Answers::None,             1ms,   0,    0,    0ms, 0},
    {"answers DA1 but never CSI 5 n",            Answers::StartQueriesOnly, 1ms,   0,    0,    0ms, 0},
    {"answers 3 s late",                         Answers::Every,            1ms,   0,    0,    3s,  0},
    {"a 960 byte/s link",                        Answers::Every,            20ms,  960,  0,    0ms, 0},
    {"a 240 byte/s link",                        Answers::Every,            20ms,  240,  0,    0ms, 0},
    {"16 B at once, then 240 byte/s",            Answers::Every,            1ms,   240,  16,   0ms, 0},
    {"16 B at once, then 960 byte/s",            Answers::Every,            1ms,   960,  16,   0ms, 0},
    {"16 B at once, then 3840 byte/s",           Answers::Every,            1ms,   3840, 16,   0ms, 0},
    {"4 KB at once, then 240 byte/s",            Answers::Every,            1ms,   240,  4096, 0ms, 0},
    {"4 KB at once, then 960 byte/s",            Answers::Every,            1ms,   960,  4096, 0ms, 0},
    {"4 KB at once, then 3840 byte/s",           Answers::Every,            1ms,   3840, 4096, 0ms, 0},
    {"0.3 s round trip, 16 B at once, 240 B/s",  Answers::Every,            150ms, 240,  16,   0ms, 0},
    {"0.3 s round trip, 16 B at once, 960 B/s",  Answers::Every,            150ms, 960,  16,   0ms, 0},
    {"0.3 s round trip, 16 B at once, 3840 B/s", Answers::Every,            150ms, 3840, 16,   0ms, 0},
    {"0.3 s round trip, 4 KB at once, 240 B/s",  Answers::Every,            150ms, 240,  4096, 0ms, 0},
    {"0.3 s round trip, 4 KB at once, 960 B/s",  Answers::Every,            150ms, 960,  4096, 0ms, 0},
    {"0.3 s round trip, 4 KB at once, 3840 B/s", Answers::Every,            150ms, 3840, 4096, 0ms, 0},
    {"a fast link whose third answer stalls",    Answers::Every,            1ms,   0,    0,    0ms, 3},
    {"a 960 byte/s link whose third answer stalls", Answers::Every,         20ms,  960,  16,   0ms, 3},
};
// clang-format on

// The start queries with their status request, and how long the console waits for them.
constexpr std::size_t startQueryBytes = 15;
constexpr auto startQueryWait = 400ms;

// The bytes of a run: the welcome screen, then small prompt frames.
std::size_t frameBytes(int frame) { return frame == 0 ? 1000 : 100; }

Clock::duration transfer(const Link& link, std::size_t bytes) {
    if (link.bytesPerSecond == 0) return 0ms;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / link.bytesPerSecond));
}

// The link's side: what it has carried of the bytes sent, and when.
struct LinkState {
    struct Sent {
        std::size_t bytes;
        Clock::time_point at;
        Clock::time_point crawlFrom;  // the rest of the bytes after those that passed at once
        Clock::time_point crawlTo;
        std::size_t atOnce;
    };
    const Link* link;
    std::size_t burstLeft;
    Clock::time_point busyUntil{};
    std::vector<Sent> sent;

    // Sends `bytes` at `now`; returns when the terminal has read the last of them.
    Clock::time_point send(Clock::time_point now, std::size_t bytes) {
        std::size_t atOnce = std::min(bytes, burstLeft);
        burstLeft -= atOnce;
        Clock::time_point from = std::max(busyUntil, now);
        busyUntil = from + transfer(*link, bytes - atOnce);
        sent.push_back({bytes, now, from, busyUntil, atOnce});
        return busyUntil + link->latency;
    }

    // Bytes sent that the terminal has not read by `now`.
    std::size_t unread(Clock::time_point now) const {
        double left = 0;
        for (const Sent& s : sent) {
            double crawl = static_cast<double>(s.bytes - s.atOnce);
            Clock::time_point readFrom = s.crawlFrom + link->latency;
            Clock::time_point readTo = s.crawlTo + link->latency;
            if (now < s.at + link->latency) left += static_cast<double>(s.atOnce);
            if (now < readFrom) {
                left += crawl;
            } else if (now < readTo) {
                double done = std::chrono::duration<double>(now - readFrom) / (readTo - readFrom);
                left += crawl * (1 - done);
            }
        }
        return static_cast<std::size_t>(left);
    }
};

struct Frame {
    Clock::time_point at;
    bool asked;
    bool allAnswered;    // every request before it had been answered, and no frame went since without one
    bool answersStatus;  // the terminal state said the terminal answers status requests
};

struct PacedRun {
    std::vector<Frame> frames;
    std::size_t mostUnread = 0;  // bytes sent and not yet read, right after a frame went
    std::optional<Clock::time_point> stalledAnswerAt;
    bool answeredAtStart = false;
};

// Drives the pacer over a link for a span: frames go whenever it lets them, the
// terminal answers as the link says.
PacedRun drive(const Link& link, Clock::duration span) {
    PacedRun run;
    FramePacer pacer;
    TerminalState terminal;
    Clock::time_point start = Clock::time_point(std::chrono::hours(1000));
    LinkState carried{&link, link.burstBytes, {}, {}};
    std::deque<Clock::time_point> answers;  // the status answers on their way, in order
    int answersSent = 0;
    auto answer = [&](Clock::time_point requestRead) {
        Clock::time_point at = requestRead + link.answerDelay + link.latency;
        if (++answersSent == link.stalledAnswer) run.stalledAnswerAt = at;
        answers.push_back(std::max(at, answers.empty() ? at : answers.back()));
    };
    // The start queries: DA1 answered unless the terminal answers nothing; the status
    // request only by a terminal that answers every one.
    Clock::time_point queriesRead = carried.send(start, startQueryBytes);
    Clock::time_point startAnswered = queriesRead + link.latency;
    if (link.answers == Answers::Every) answer(queriesRead);
    Clock::time_point now = start + startQueryWait;
    if (link.answers != Answers::None && startAnswered <= now) {
        now = startAnswered;
        linkMeasured(pacer, startQueryBytes, start, startAnswered);
    }
    if (!answers.empty() && answers.front() <= now) {
        statusAnswered(pacer, terminal, answers.front());
        answers.pop_front();
        run.answeredAtStart = true;
    }
    startAnswers(pacer, terminal, run.answeredAtStart);
    // The start-up status request counts among the requests.
    int requests = 1;
    int answered = run.answeredAtStart ? 1 : 0;
    bool blindSinceAnswer = false;
    int frame = 0;
    while (now < start + span) {
        if (!answers.empty() && answers.front() <= now) {
            statusAnswered(pacer, terminal, answers.front());
            answers.pop_front();
            ++answered;
            blindSinceAnswer = false;
            continue;
        }
        FrameSlot slot = nextFrameSlot(pacer, terminal, now);
        if (!slot.sendNow) {
            EXPECT_GT(slot.waitUntil, now);
            now = answers.empty() ? slot.waitUntil : std::min(slot.waitUntil, answers.front());
            continue;
        }
        bool ask = frameAsksStatus(pacer);
        std::size_t bytes = frameBytes(frame++) + (ask ? 4 : 0);
        run.frames.push_back({now, ask, answered == requests && !blindSinceAnswer, terminal.answersStatus});
        frameSent(pacer, now, bytes, ask);
        // The link stops carrying anything for a while: this frame and all behind it wait.
        if (ask && answersSent + 1 == link.stalledAnswer) carried.busyUntil = std::max(carried.busyUntil, now) + stall;
        Clock::time_point read = carried.send(now, bytes);
        run.mostUnread = std::max(run.mostUnread, carried.unread(now));
        if (ask) {
            ++requests;
            if (link.answers == Answers::Every) answer(read);
        } else {
            blindSinceAnswer = true;
        }
        // The prompt draws its next pass at once.
        now += 1ms;
    }
    return run;
}

TEST(FramePacer, PacesEveryKindOfTerminal) {
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        PacedRun run = drive(link, 10s);
        ASSERT_GE(run.frames.size(), 2u);
        for (std::size_t i = 1; i < run.frames.size(); ++i)
            ASSERT_GE(run.frames[i].at - run.frames[i - 1].at, framePeriod) << "frame " << i;
        if (link.answers != Answers::Every) {
            // Never answered a status request: never asked, and the frame rate alone paces.
            for (std::size_t i = 0; i < run.frames.size(); ++i) EXPECT_FALSE(run.frames[i].asked) << "frame " << i;
            EXPECT_GE(run.frames.size(), 60u * 10) << "at least 60 frames a second";
            continue;
        }
        EXPECT_LE(run.mostUnread, 1024u) << "bytes left unread on the link";
        bool late = link.answerDelay > 0ms || link.stalledAnswer != 0;
        if (!late) {
            // While the answers come in time, every frame asks and waits for the one before.
            for (std::size_t i = 0; i < run.frames.size(); ++i) {
                ASSERT_TRUE(run.frames[i].asked) << "frame " << i;
                ASSERT_TRUE(run.frames[i].allAnswered) << "frame " << i << " went before the answer to the one before";
            }
            continue;
        }
        // A late answer is waited for: meanwhile frames go without asking, at most one each
        // overdue period, and the first frame after an answer asks again.
        for (std::size_t i = 0; i < run.frames.size(); ++i) {
            const Frame& frame = run.frames[i];
            if (frame.allAnswered && frame.answersStatus) {
                EXPECT_TRUE(frame.asked) << "frame " << i << " after an answer asks";
            }
            if (frame.asked || !frame.answersStatus) continue;
            ASSERT_GT(i, 0u);
            EXPECT_GE(frame.at - run.frames[i - 1].at, overdueFramePeriod) << "frame " << i;
        }
        if (link.stalledAnswer != 0) {
            ASSERT_TRUE(run.stalledAnswerAt.has_value());
            // Pacing resumes with the answer after the stall: the frames of the next
            // 2 s ask, and come at the rate the link allows again.
            int askedAfter = 0;
            for (const Frame& frame : run.frames)
                if (frame.at > *run.stalledAnswerAt && frame.at < *run.stalledAnswerAt + 2s) {
                    EXPECT_TRUE(frame.asked);
                    ++askedAfter;
                }
            EXPECT_GE(askedAfter, link.bytesPerSecond == 0 ? 100 : 10) << "asks after the stall";
        }
    }
}

TEST(FramePacer, FastTerminalGetsTheFrameRate) {
    PacedRun run = drive(links[0], 2s);
    EXPECT_TRUE(run.answeredAtStart);
    EXPECT_GE(run.frames.size(), 130u);
    EXPECT_LE(run.frames.size(), 141u);
}

const Clock::time_point t = Clock::time_point(std::chrono::hours(1));

TEST(FramePacer, TheStartExchangeNeverMakesALinkFast) {
    // The start queries passed at once, as through a FIFO: the welcome frame is still
    // given the time of a slow link before it is overdue.
    FramePacer pacer;
    TerminalState terminal;
    linkMeasured(pacer, startQueryBytes, t, t + 1ms);
    startAnswers(pacer, terminal, true);
    EXPECT_GT(answerTimeout(pacer, terminal, 1000), 8s) << "1000 bytes take over 4 s at 240 bytes a second";
    EXPECT_GT(answerTimeout(pacer, terminal, 2000), answerTimeout(pacer, terminal, 1000));
    // A large frame answered at once teaches a fast link.
    frameSent(pacer, t, 1000, true);
    statusAnswered(pacer, terminal, t + 5ms);
    EXPECT_LT(answerTimeout(pacer, terminal, 1000), 300ms);
    // A large frame answered late raises the cost at once.
    frameSent(pacer, t + 1s, 1000, true);
    statusAnswered(pacer, terminal, t + 1s + 4200ms);
    EXPECT_GT(answerTimeout(pacer, terminal, 1000), 8s);
    // A small one teaches the round trip, not the cost per byte.
    FramePacer small;
    TerminalState smallTerminal;
    startAnswers(small, smallTerminal, true);
    frameSent(small, t, 100, true);
    statusAnswered(small, smallTerminal, t + 300ms);
    EXPECT_GT(answerTimeout(small, smallTerminal, 1000), 8s);
    EXPECT_GT(answerTimeout(small, smallTerminal, 100), 600ms);
}

TEST(FramePacer, AnUnansweredTerminalIsGivenUpOnlyWhenItNeverAnswered) {
    // Before the start is known, a request left unanswered stops the asking.
    FramePacer unknown;
    TerminalState unknownTerminal;
    frameSent(unknown, t, 60, true);
    EXPECT_FALSE(nextFrameSlot(unknown, unknownTerminal, t + 100ms).sendNow);
    EXPECT_TRUE(nextFrameSlot(unknown, unknownTerminal, t + 300ms).sendNow);
    EXPECT_FALSE(frameAsksStatus(unknown));
    // A late answer shows that it answers after all: asking resumes.
    statusAnswered(unknown, unknownTerminal, t + 2s);
    EXPECT_TRUE(unknownTerminal.answersStatus);
    EXPECT_TRUE(frameAsksStatus(unknown));

    FramePacer silent;

    TerminalState silentTerminal;
    startAnswers(silent, silentTerminal, false);
    EXPECT_FALSE(frameAsksStatus(silent)) << "no status answer at start: the frame rate alone";
    EXPECT_TRUE(nextFrameSlot(silent, silentTerminal, t).sendNow);
    frameSent(silent, t, 60, false);
    EXPECT_EQ(nextFrameSlot(silent, silentTerminal, t).waitUntil, t + framePeriod);
    EXPECT_TRUE(nextFrameSlot(silent, silentTerminal, t + framePeriod).sendNow);
}

// A terminal that answers, and a request whose answer is 1.5 s late.
TEST(FramePacer, AnOverdueAnswerIsAwaitedWhileFramesGoAtTheOverduePace) {
    FramePacer pacer;
    TerminalState terminal;
    linkMeasured(pacer, startQueryBytes, t, t + 2ms);
    startAnswers(pacer, terminal, true);
    frameSent(pacer, t, 1000, true);
    statusAnswered(pacer, terminal, t + 10ms);
    Clock::time_point sent = t + 100ms;
    ASSERT_TRUE(nextFrameSlot(pacer, terminal, sent).sendNow);
    ASSERT_TRUE(frameAsksStatus(pacer));
    frameSent(pacer, sent, 100, true);
    Clock::time_point due = sent + answerTimeout(pacer, terminal, 100);
    ASSERT_LT(due, sent + overdueFramePeriod);
    // clang-format off
    struct Step { Clock::duration after; bool sendNow; Clock::time_point waitUntil; };
    const Step steps[] = {
        {framePeriod,        false, due},                        // awaited until its time-out
        {due - sent,         false, sent + overdueFramePeriod},  // then overdue: the overdue pace
        {500ms,              false, sent + overdueFramePeriod},
        {overdueFramePeriod, true,  {}},
    };
    // clang-format on
    for (const Step& step : steps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.after).count());
        FrameSlot slot = nextFrameSlot(pacer, terminal, sent + step.after);
        EXPECT_EQ(slot.sendNow, step.sendNow);
        if (!step.sendNow) {
            EXPECT_EQ(slot.waitUntil, step.waitUntil);
        }
        EXPECT_TRUE(pacer.answerAwaited) << "a terminal that answers is never given up";
    }
    EXPECT_FALSE(frameAsksStatus(pacer)) << "one request at a time";
    frameSent(pacer, sent + overdueFramePeriod, 100, false);
    EXPECT_EQ(nextFrameSlot(pacer, terminal, sent + 1500ms).waitUntil, sent + 2 * overdueFramePeriod);
    statusAnswered(pacer, terminal, sent + 1500ms);
    EXPECT_TRUE(nextFrameSlot(pacer, terminal, sent + 1500ms).sendNow);
    EXPECT_TRUE(frameAsksStatus(pacer)) << "the late answer resumes the asking";
    EXPECT_GE(pacer.roundTrip, 1500ms) << "and teaches the link";
    frameSent(pacer, sent + 1500ms, 100, true);
    EXPECT_EQ(pacer.bytesInFlight, 200u) << "the frame that went without a request is ahead of this one";
}

TEST(FramePacer, HandBackWaitsShortlyForAnOutstandingAnswer) {
    FramePacer pacer;
    TerminalState terminal;
    EXPECT_EQ(handBackDeadline(pacer, terminal, t), t) << "nothing outstanding";
    linkMeasured(pacer, startQueryBytes, t, t + 46ms);
    startAnswers(pacer, terminal, true);
    frameSent(pacer, t, 2000, true);
    EXPECT_EQ(handBackDeadline(pacer, terminal, t + 10ms), t + 10ms + handBackAnswerWait);
    EXPECT_EQ(handBackDeadline(pacer, terminal, t + 30s), t + 30s + handBackAnswerWait)
        << "overdue: the same short wait";
    FramePacer unknown;
    TerminalState unknownTerminal;
    linkMeasured(unknown, startQueryBytes, t, t + 1ms);
    frameSent(unknown, t, 10, true);
    EXPECT_EQ(handBackDeadline(unknown, unknownTerminal, t + 1s), t + answerTimeout(unknown, unknownTerminal, 10))
        << "its own time-out is shorter";
}

TEST(FramePacer, NoFrameBeforeTheAnswerOrTheFramePeriod) {
    FramePacer pacer;
    TerminalState terminal;
    linkMeasured(pacer, startQueryBytes, t, t + 2ms);
    startAnswers(pacer, terminal, true);
    EXPECT_TRUE(nextFrameSlot(pacer, terminal, t).sendNow);
    frameSent(pacer, t, 60, true);
    FrameSlot slot = nextFrameSlot(pacer, terminal, t + framePeriod);
    EXPECT_FALSE(slot.sendNow) << "the answer is still awaited";
    EXPECT_EQ(slot.waitUntil, t + answerTimeout(pacer, terminal, 60));
    statusAnswered(pacer, terminal, t + 3ms);
    slot = nextFrameSlot(pacer, terminal, t + 3ms);
    EXPECT_FALSE(slot.sendNow);
    EXPECT_EQ(slot.waitUntil, t + framePeriod);
    EXPECT_TRUE(nextFrameSlot(pacer, terminal, t + framePeriod).sendNow);
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// The link's round trip goes up at once and down slowly: one quick answer after a
// slow one leaves the estimate near the slow one, and only a run of quick ones
// brings it down.
TEST(FramePacer, OneQuickAnswerAfterASlowOneLeavesTheEstimateNearTheSlowOne) {
    FramePacer pacer;
    TerminalState terminal;
    startAnswers(pacer, terminal, true);
    Clock::time_point t{};
    auto answered = [&](Clock::duration taken) {
        t += 1s;
        frameSent(pacer, t, 100, true);
        statusAnswered(pacer, terminal, t + taken);
        t += taken;
    };
    answered(800ms);
    EXPECT_EQ(pacer.roundTrip, 800ms) << "up at once";
    answered(10ms);
    EXPECT_GE(pacer.roundTrip, 650ms) << "one quick answer moves it an eighth of the way";
    EXPECT_LT(pacer.roundTrip, 800ms);
    for (int i = 0; i < 40; ++i) answered(10ms);
    EXPECT_LT(pacer.roundTrip, 50ms) << "a run of them brings it down";
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

// When a wait may sleep to the frame's slot and take the awaited answer there.
TEST(FramePacer, TheAnswerIsExpectedByTheSlotOnlyWhileTheLinkBringsItInTime) {
    struct Case {
        const char* name;
        Clock::duration roundTrip;
        bool asked;                 // the last frame asked for the status
        Clock::duration sinceSent;  // now, after the frame
        Clock::duration sentLate;   // the last frame went this long after the request
        bool expected;
    };
    // clang-format off
    const Case cases[] = {
        {"a fast link, the slot ahead",             2ms,  true,  1ms,               0ms, true},
        {"the answer due right at the slot",        framePeriod, true, 1ms,         0ms, true},
        {"a link slower than the frame period",     30ms, true,  1ms,               0ms, false},
        {"the slot has come",                       2ms,  true,  framePeriod,       0ms, false},
        {"nothing awaited",                         2ms,  false, 1ms,               0ms, false},
        {"overdue before the slot",                 2ms,  true,  1ms,               2s,  false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        TerminalState terminal;
        linkMeasured(pacer, 20, t, t + c.roundTrip);
        startAnswers(pacer, terminal, true);
        frameSent(pacer, t, 60, c.asked);
        if (c.sentLate > 0ms) frameSent(pacer, t + c.sentLate, 60, false);
        Clock::time_point lastFrame = t + c.sentLate;
        auto slot = answerExpectedBySlot(pacer, terminal, lastFrame + c.sinceSent);
        EXPECT_EQ(slot.has_value(), c.expected);
        if (slot) {
            EXPECT_EQ(*slot, lastFrame + framePeriod);
        }
    }
}

}  // namespace
}  // namespace qgate
