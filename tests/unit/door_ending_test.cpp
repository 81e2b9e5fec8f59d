// How a call ends: the hang-up's signals to the door, the drain of its last
// output and the signals to what it left, as timed events against the state
// machine; which processes are the door's; the report's lines at 80 columns.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "call/door_ending.h"
#include "call/end_report.h"
#include "call/leftovers.h"

namespace qgate::call {
namespace {

using std::chrono::milliseconds;

// Each value picks the calls the test makes: HangUp runs hangUp, DoorEnds runs doorEnded, and Tick
// asks hangUpSignalDue and then, if lookDue agrees, runs stepEnding.
enum class Event {
    HangUp,    // the caller hangs up
    DoorEnds,  // the door's process has ended
    Tick,      // the loop runs its timers: a hang-up's signal, or a look when one is due
};

// One event at a time after the start, what is seen if a look is due, and what must come of it.
struct TimedEvent {
    // Counted from the start and not from the event before, so the rows of a case must stand in
    // rising order; equal times are fine and run in table order.
    int at;  // milliseconds after the call's start
    Event event;
    // Read only by a Tick on which a look is due. Rows for the other events leave it as {}.
    EndingFacts facts;
    // Filled by a HangUp at once or by a later Tick. With a hang-up at 100, SIGHUP comes at 100,
    // SIGTERM at 1100 and SIGKILL at 2100.
    std::optional<int> doorSignal;      // sent to the door's process
    std::optional<int> leftoverSignal;  // sent to what the door left
    EndingPhase phase;                  // afterwards
};

// One run of the state machine. All events act on the same DoorEnding, so each row's expectation
// depends on the rows before it.
struct EndingCase {
    const char* name;
    std::vector<TimedEvent> events;
};

// Draws the whole series after the door's end at 0: a drain until 500, then SIGHUP at 500, SIGTERM
// at 1000, SIGKILL at 1500, and Done at 2000.
constexpr EndingFacts leftAndOpen{true, true, false};
// Goes through the same half-second rounds as leftAndOpen, but no round sends a signal, and the
// ending is still Done at 2000.
constexpr EndingFacts openOnly{false, true, false};
// Finishes the ending at the first look that sees it, whether still draining or between two
// signals, as at 550 after the SIGHUP at 500.
constexpr EndingFacts nothing{false, false, false};
// Holds the ending in Draining; once a later look sees nothing, as at 300, it is Done without any
// signal.
constexpr EndingFacts transferOnly{false, false, true};
constexpr auto none = std::nullopt;
using Phase = EndingPhase;

// clang-format off
const EndingCase endingCases[] = {
    {"DoorEndsAloneAndThePtyCloses", {
        {0,   Event::DoorEnds, {},          none, none, Phase::Draining},
        {0,   Event::Tick,     nothing,     none, none, Phase::Done},
    }},
    {"LastOutputIsAwaitedBeforeTheSignals", {
        {0,   Event::DoorEnds, {},          none, none,    Phase::Draining},
        {0,   Event::Tick,     leftAndOpen, none, none,    Phase::Draining},
        {499, Event::Tick,     leftAndOpen, none, none,    Phase::Draining},
        {500, Event::Tick,     leftAndOpen, none, SIGHUP,  Phase::EndingLeftovers},
        {999, Event::Tick,     leftAndOpen, none, none,    Phase::EndingLeftovers},
        {1000, Event::Tick,    leftAndOpen, none, SIGTERM, Phase::EndingLeftovers},
        {1500, Event::Tick,    leftAndOpen, none, SIGKILL, Phase::EndingLeftovers},
        {2000, Event::Tick,    leftAndOpen, none, none,    Phase::Done},
    }},
    {"WhatEndsOnTheFirstSignalNeedsNoMore", {
        {0,   Event::DoorEnds, {},          none, none,   Phase::Draining},
        {500, Event::Tick,     leftAndOpen, none, SIGHUP, Phase::EndingLeftovers},
        {550, Event::Tick,     nothing,     none, none,   Phase::Done},
    }},
    {"AnOpenPtyWithNothingOfTheDoorsIsLeftAfterTheRounds", {
        {0,    Event::DoorEnds, {},       none, none, Phase::Draining},
        {500,  Event::Tick,     openOnly, none, none, Phase::EndingLeftovers},
        {1000, Event::Tick,     openOnly, none, none, Phase::EndingLeftovers},
        {1500, Event::Tick,     openOnly, none, none, Phase::EndingLeftovers},
        {2000, Event::Tick,     openOnly, none, none, Phase::Done},
    }},
    {"ARunningReceiverIsAwaited", {
        {0,   Event::DoorEnds, {},           none, none, Phase::Draining},
        {0,   Event::Tick,     transferOnly, none, none, Phase::Draining},
        {300, Event::Tick,     nothing,      none, none, Phase::Done},
    }},
    {"HangUpSignalsTheDoorASecondApart", {
        {100,  Event::HangUp,   {}, SIGHUP,  none, Phase::Running},
        {1099, Event::Tick,     {}, none,    none, Phase::Running},
        {1100, Event::Tick,     {}, SIGTERM, none, Phase::Running},
        {2100, Event::Tick,     {}, SIGKILL, none, Phase::Running},
        {9000, Event::Tick,     {}, none,    none, Phase::Running},
        {9001, Event::DoorEnds, {}, none,    none, Phase::Draining},
        // A hang-up has waited for the door already: no drain.
        {9001, Event::Tick,     leftAndOpen, none, SIGHUP, Phase::EndingLeftovers},
    }},
    {"ASecondHangUpSendsNothingMore", {
        {0,   Event::HangUp, {}, SIGHUP, none, Phase::Running},
        {10,  Event::HangUp, {}, none,   none, Phase::Running},
    }},
    {"AHangUpAfterTheDoorsEndCutsTheDrainShort", {
        {0,   Event::DoorEnds, {},          none, none,   Phase::Draining},
        {100, Event::HangUp,   {},          none, none,   Phase::Draining},
        {100, Event::Tick,     leftAndOpen, none, SIGHUP, Phase::EndingLeftovers},
    }},
};
// clang-format on

void PrintTo(const EndingCase& ending, std::ostream* out) { *out << ending.name; }

class DoorEndingTest : public ::testing::TestWithParam<EndingCase> {};

// Replays a case's events in order on one DoorEnding and checks the signals and the phase after
// every event, so a step that comes too early fails as surely as one that comes too late.
TEST_P(DoorEndingTest, SignalsComeAsTheirTimesAreDue) {
    // A fixed time point stands in for the clock. The test never sleeps, and an edge such as 499
    // against 500 is exact.
    const EndingTime start{};
    DoorEnding ending;
    for (const TimedEvent& event : GetParam().events) {
        const EndingTime now = start + milliseconds(event.at);
        // Both start empty for every event, so a signal returned earlier cannot satisfy a later
        // row, and a row with none proves that nothing was sent.
        std::optional<int> doorSignal;
        std::optional<int> leftoverSignal;
        switch (event.event) {
            case Event::HangUp: doorSignal = hangUp(ending, now); break;
            case Event::DoorEnds: doorEnded(ending, now); break;
            case Event::Tick:
                doorSignal = hangUpSignalDue(ending, now);
                // The facts reach stepEnding only when lookDue says so. If no look is due,
                // leftoverSignal stays empty and the phase must be unchanged from the row before.
                if (lookDue(ending, now)) leftoverSignal = stepEnding(ending, now, event.facts);
                break;
        }
        EXPECT_EQ(doorSignal, event.doorSignal) << "at " << event.at;
        EXPECT_EQ(leftoverSignal, event.leftoverSignal) << "at " << event.at;
        EXPECT_EQ(ending.phase, event.phase) << "at " << event.at;
        // The loop is never told to sleep past what is due next.
        if (const std::optional<EndingTime> wake = nextWake(ending)) {
            EXPECT_GE(*wake, now - milliseconds(1));
        }
    }
}

// The case name becomes the test's name. GoogleTest accepts only letters, digits and underscores
// there and needs each name to be unique in the suite.
INSTANTIATE_TEST_SUITE_P(CallEnd, DoorEndingTest, ::testing::ValuesIn(endingCases),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// stepEnding's return values are dropped here; what counts is the list that builds up in the
// DoorEnding itself, in the order sent.
TEST(CallEnd, TheLeftoversSignalsAreKeptForTheReport) {
    DoorEnding ending;
    doorEnded(ending, EndingTime{});
    // The look at 0 falls in the drain and adds nothing; the other three add one signal each.
    for (int at : {0, 500, 1000, 1500}) {
        const EndingTime now = EndingTime{} + milliseconds(at);
        if (lookDue(ending, now)) stepEnding(ending, now, leftAndOpen);
    }
    EXPECT_EQ(ending.leftoverSignals, (std::vector<int>{SIGHUP, SIGTERM, SIGKILL}));
}

// Fixed pids for the three roles. In the table, 201 to 206 descend from the door or stand in for
// what it left, 301 belongs to the receiver, 400 and 401 are strangers, and 50 is the caller's
// parent.
constexpr pid_t caller = 100;
constexpr pid_t door = 200;
constexpr pid_t receiver = 300;

// Start time and name are derived from the pid, so the test can tell whether a result carries its
// own process's data: pid 201 gets start time 1407 and name "p201".
ProcessStatus process(pid_t pid, pid_t parent, pid_t group, pid_t session, char state = 'S') {
    // Filled by position: state comes second here although it is the last parameter, so a change
    // to the field order of ProcessStatus must be followed here.
    return {pid, state, parent, group, session, static_cast<unsigned long long>(pid) * 7, "p" + std::to_string(pid)};
}

struct LineageCase {
    const char* name;
    std::vector<ProcessStatus> processes;
    // Compared as a whole vector, so the order counts too: 203 must come before 204, its child.
    std::vector<pid_t> doors;  // the pids taken as the door's
};

// clang-format off
const LineageCase lineageCases[] = {
    {"InTheDoorsSession", {process(door, caller, door, door, 'Z'), process(201, 1, door, door)}, {201}},
    {"InAGroupOfItsOwnInTheDoorsSession", {process(door, caller, door, door, 'Z'), process(202, 1, 202, door)}, {202}},
    {"LeftTheSessionAndCameToTheCaller", {process(door, caller, door, door, 'Z'), process(203, caller, 203, 203)}, {203}},
    {"BelowOneThatLeftTheSession",
     {process(door, caller, door, door, 'Z'), process(203, caller, 203, 203), process(204, 203, 204, 204)}, {203, 204}},
    {"ChildOfTheDoorWhileItRuns", {process(door, caller, door, door), process(205, door, 205, 205)}, {205}},
    {"NotTheDoorItself", {process(door, caller, door, door)}, {}},
    {"NotAZombie", {process(door, caller, door, door, 'Z'), process(206, caller, door, door, 'Z')}, {}},
    {"NotTheReceiverNorWhatItStarted",
     {process(door, caller, door, door, 'Z'), process(receiver, caller, receiver, receiver),
      process(301, receiver, receiver, receiver)}, {}},
    {"NotAStrangerInItsOwnSession", {process(door, caller, door, door, 'Z'), process(400, 1, 400, 400),
                                     process(401, 400, 400, 400)}, {}},
    {"NotTheCallersParentNorItself", {process(caller, 50, 50, 50), process(50, 1, 50, 50)}, {}},
};
// clang-format on

void PrintTo(const LineageCase& lineage, std::ostream* out) { *out << lineage.name; }

class DoorProcessesTest : public ::testing::TestWithParam<LineageCase> {};

TEST_P(DoorProcessesTest, OnlyThoseProvenTheDoorsAreFound) {
    const LineageCase& lineage = GetParam();
    std::vector<pid_t> found;
    // The same three pids are passed for every case, even where the list holds no receiver or, in
    // the last case, no door.
    for (const Leftover& leftover : doorProcesses(lineage.processes, {door, caller, receiver})) {
        found.push_back(leftover.pid);
        EXPECT_EQ(leftover.startTime, static_cast<unsigned long long>(leftover.pid) * 7);
        EXPECT_EQ(leftover.name, "p" + std::to_string(leftover.pid));
    }
    EXPECT_EQ(found, lineage.doors);
}

INSTANTIATE_TEST_SUITE_P(CallEnd, DoorProcessesTest, ::testing::ValuesIn(lineageCases),
                         [](const ::testing::TestParamInfo<LineageCase>& info) {
                             return std::string(info.param.name);
                         });

// Up to eight processes are named and the rest only counted, while the leading number covers them
// all: ten give eight names "and 2 others".
TEST(CallEnd, EveryProcessEndedIsCountedAndEightNamed) {
    std::vector<Leftover> ended;
    for (pid_t pid = 1; pid <= 10; ++pid) ended.push_back({pid, 0, pid == 1 ? "sh" : "sleep"});
    EXPECT_EQ(leftoversText({ended.begin(), ended.begin() + 2}, {SIGHUP}),
              "Ended 2 processes the door left: 1 sh, 2 sleep (SIGHUP).\n");
    // A single process takes the singular, and several signals are joined by commas in the order
    // given.
    EXPECT_EQ(leftoversText({ended.begin(), ended.begin() + 1}, {SIGHUP, SIGTERM}),
              "Ended 1 process the door left: 1 sh (SIGHUP, SIGTERM).\n");
    EXPECT_EQ(leftoversText(ended, {SIGHUP, SIGTERM, SIGKILL}),
              "Ended 10 processes the door left: 1 sh, 2 sleep, 3 sleep, 4 sleep, 5 sleep, 6 sleep, 7 sleep, 8 sleep "
              "and 2 others (SIGHUP, SIGTERM, SIGKILL).\n");
    // With no process ended there is no line at all, even though a signal is passed.
    EXPECT_EQ(leftoversText({}, {SIGHUP}), "");
}

TEST(CallEnd, ReportLinesFitTheColumns) {
    // A long line breaks at a space, which the newline and a two-space indent replace; here that
    // is after column 70, keeping the bracketed signals together. A text without spaces is cut at
    // the limit: 100 letters become 79 and 21. Every result ends in a newline, which the input
    // lacks.
    const std::pair<std::string, std::string> cases[] = {
        {"short line", "short line\n"},
        {"Ended 3 processes the door left: 18617 sleep, 18618 sleep, 18619 sleep (SIGHUP, SIGTERM, SIGKILL).",
         "Ended 3 processes the door left: 18617 sleep, 18618 sleep, 18619 sleep\n  (SIGHUP, SIGTERM, SIGKILL).\n"},
        {std::string(100, 'x'), std::string(79, 'x') + "\n  " + std::string(21, 'x') + "\n"},
    };
    for (const auto& [line, fitted] : cases) EXPECT_EQ(fitColumns(line, 79), fitted);
}

}  // namespace
}  // namespace qgate::call
