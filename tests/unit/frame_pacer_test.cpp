// The frame pacing on its own, driven by terminals of several kinds: one that
// answers every status request, none, the start queries but no status request,
// late answers, and slow links that carry 960 and 240 bytes a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/frame_pacer.h"

namespace qgate {
namespace {

using namespace std::chrono_literals;

enum class Answers { Every, None, StartQueriesOnly };

struct Link {
    const char* name;
    Answers answers;
    Clock::duration latency;      // each way
    double bytesPerSecond;        // 0: as fast as the host
    Clock::duration answerDelay;  // the terminal's own delay before it answers a status request
    bool givesUp;                 // the pacing is expected to stop asking
};

// clang-format off
const Link links[] = {
    {"answers every request",        Answers::Every,            1ms,  0,   0ms,  false},
    {"answers none",                 Answers::None,             1ms,  0,   0ms,  true},
    {"answers DA1 but never CSI 5 n", Answers::StartQueriesOnly, 1ms,  0,   0ms,  true},
    {"answers late",                 Answers::Every,            1ms,  0,   3s,   true},
    {"a 960 byte/s link",            Answers::Every,            20ms, 960, 0ms,  false},
    {"a 240 byte/s link",            Answers::Every,            20ms, 240, 0ms,  false},
};
// clang-format on

constexpr std::size_t startQueryBytes = 11;

// The bytes of a run: the welcome screen, then small prompt frames.
std::size_t frameBytes(int frame) { return frame == 0 ? 1200 : 100; }

struct PacedRun {
    std::vector<Clock::time_point> frames;
    std::vector<bool> asked;
    std::vector<Clock::time_point> linkFree;  // when the link had carried each frame
    std::optional<Clock::time_point> gaveUpAt;
    int lateAnswersTaken = 0;
};

Clock::duration transfer(const Link& link, std::size_t bytes) {
    if (link.bytesPerSecond == 0) return 0ms;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / link.bytesPerSecond));
}

// Drives the pacer over a link for a span: frames go whenever it lets them, the
// terminal answers as the link says.
PacedRun drive(const Link& link, Clock::duration span) {
    PacedRun run;
    FramePacer pacer;
    Clock::time_point start = Clock::time_point(std::chrono::hours(1000));
    Clock::time_point now = start;
    Clock::time_point linkBusyUntil = now;
    // The start queries: DA1 answered unless the terminal answers nothing.
    linkBusyUntil = now + transfer(link, startQueryBytes);
    if (link.answers != Answers::None)
        linkMeasured(pacer, startQueryBytes, now, linkBusyUntil + 2 * link.latency);
    now = linkBusyUntil + 2 * link.latency;
    constexpr Clock::time_point noAnswer = Clock::time_point::max();
    Clock::time_point answerAt = noAnswer;
    int frame = 0;
    while (now < start + span) {
        if (answerAt <= now) {
            bool wasAwaited = pacer.answerAwaited;
            bool asked = pacer.askStatus;
            statusAnswered(pacer, answerAt);
            if (!wasAwaited && (pacer.answerAwaited || pacer.askStatus != asked)) ++run.lateAnswersTaken;
            answerAt = noAnswer;
        }
        bool asking = pacer.askStatus;
        FrameSlot slot = nextFrameSlot(pacer, now);
        if (asking && !pacer.askStatus) run.gaveUpAt = now;
        if (!slot.sendNow) {
            EXPECT_GT(slot.waitUntil, now);
            now = std::min(slot.waitUntil, answerAt);
            continue;
        }
        std::size_t bytes = frameBytes(frame++) + (pacer.askStatus ? 4 : 0);
        bool ask = pacer.askStatus;
        frameSent(pacer, now, bytes, ask);
        linkBusyUntil = std::max(linkBusyUntil, now) + transfer(link, bytes);
        run.frames.push_back(now);
        run.asked.push_back(ask);
        run.linkFree.push_back(linkBusyUntil + link.latency);
        if (ask && link.answers == Answers::Every && answerAt == noAnswer)
            answerAt = linkBusyUntil + 2 * link.latency + link.answerDelay;
        // The next moment that matters: the frame period or an answer.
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
            ASSERT_GE(run.frames[i] - run.frames[i - 1], framePeriod) << "frame " << i;
        EXPECT_EQ(run.gaveUpAt.has_value(), link.givesUp);
        EXPECT_EQ(run.lateAnswersTaken, 0) << "an answer after the time-out counts for nothing";
        if (link.givesUp) {
            // It stops asking within the first second, then the frame rate alone paces.
            EXPECT_LT(*run.gaveUpAt - run.frames.front(), 1s);
            int late = 0;
            for (std::size_t i = 0; i < run.frames.size(); ++i) {
                if (run.frames[i] <= *run.gaveUpAt) continue;
                EXPECT_FALSE(run.asked[i]) << "frame " << i << " asked again";
                ++late;
            }
            EXPECT_GE(late, 60 * 8) << "at least 60 frames a second once it stopped asking";
        } else {
            // Every frame waits until the terminal has taken the one before: no backlog.
            for (std::size_t i = 1; i < run.frames.size(); ++i)
                ASSERT_GE(run.frames[i], run.linkFree[i - 1]) << "frame " << i << " queued behind " << i - 1;
            EXPECT_TRUE(std::all_of(run.asked.begin(), run.asked.end(), [](bool a) { return a; }));
        }
    }
}

TEST(FramePacer, FastTerminalGetsTheFrameRate) {
    PacedRun run = drive(links[0], 2s);
    EXPECT_GE(run.frames.size(), 130u);
    EXPECT_LE(run.frames.size(), 141u);
}

TEST(FramePacer, TimeoutFitsTheBytesInFlight) {
    FramePacer pacer;
    Clock::time_point t = Clock::time_point(std::chrono::hours(1));
    EXPECT_EQ(answerTimeout(pacer, 100), answerTimeout(pacer, 5000)) << "nothing measured yet";
    // The start queries took 46 ms: a 240 byte/s link.
    linkMeasured(pacer, startQueryBytes, t, t + 46ms);
    EXPECT_GT(answerTimeout(pacer, 1200), 5s) << "1200 bytes take 5 s there";
    EXPECT_GT(answerTimeout(pacer, 2400), answerTimeout(pacer, 1200));
    FramePacer fast;
    linkMeasured(fast, startQueryBytes, t, t + 1ms);
    EXPECT_LT(answerTimeout(fast, 1200), 1s);
}

TEST(FramePacer, HandBackWaitsShortlyForAnOutstandingAnswer) {
    FramePacer pacer;
    Clock::time_point t = Clock::time_point(std::chrono::hours(1));
    EXPECT_EQ(handBackDeadline(pacer, t), t) << "nothing outstanding";
    linkMeasured(pacer, startQueryBytes, t, t + 46ms);
    frameSent(pacer, t, 2000, true);
    EXPECT_EQ(handBackDeadline(pacer, t + 10ms), t + 10ms + handBackAnswerWait);
    FramePacer fast;
    linkMeasured(fast, startQueryBytes, t, t + 1ms);
    frameSent(fast, t, 10, true);
    EXPECT_EQ(handBackDeadline(fast, t + 1s), t + answerTimeout(fast, 10)) << "its own time-out is shorter";
}

TEST(FramePacer, NoFrameBeforeTheAnswerOrTheFramePeriod) {
    FramePacer pacer;
    Clock::time_point t = Clock::time_point(std::chrono::hours(1));
    linkMeasured(pacer, startQueryBytes, t, t + 2ms);
    EXPECT_TRUE(nextFrameSlot(pacer, t).sendNow);
    frameSent(pacer, t, 60, true);
    FrameSlot slot = nextFrameSlot(pacer, t + framePeriod);
    EXPECT_FALSE(slot.sendNow) << "the answer is still awaited";
    EXPECT_EQ(slot.waitUntil, t + answerTimeout(pacer, 60));
    statusAnswered(pacer, t + 3ms);
    slot = nextFrameSlot(pacer, t + 3ms);
    EXPECT_FALSE(slot.sendNow);
    EXPECT_EQ(slot.waitUntil, t + framePeriod);
    EXPECT_TRUE(nextFrameSlot(pacer, t + framePeriod).sendNow);
}

}  // namespace
}  // namespace qgate
