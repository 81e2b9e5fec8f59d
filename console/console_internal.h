// The console's own wiring, shared by its files and no one else: operations on
// the model, input pumping and the printer echo. Writing is terminal_output.h's.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/terminal_output.h"
#include "console/text_console.h"

namespace qgate {

// What a change of the model may touch. CursorOnly: the cursor, the colours or the
// modes, but no cell and no scroll, so it cannot draw over anything unshown.
enum class ChangeReach { Cells, CursorOnly };

// Runs one change of the model as a console operation. It only records: if it drew
// over what the terminal had not yet seen, the state before it becomes a finished
// frame of its own (recordEarlierState), so that no frame shows the middle of an
// operation. With UntilKey, keys already typed go first and that state is passed over.
// A change that reaches no cell needs no copy of the state before it.
template <class Change>
void modelOperation(TextConsole& console, Change change, FrameWait wait = FrameWait::Complete,
                    ChangeReach reach = ChangeReach::Cells);

// What a wait reads input for. Keys: only while the keyboard queue has room, so that
// a paste waits in the kernel. Answers: everything, as a terminal's answer or a key
// going down is looked for; keys beyond a full queue are dropped with a bell.
enum class InputNeed { Keys, Answers };
// Reads and decodes input until the deadline or until `done` says stop. Returns
// false when the caller hung up (or input ended): the caller decides what that means.
template <class Done>
bool pumpInputUntil(TextConsole& console, Clock::time_point deadline, Done done, InputNeed need = InputNeed::Keys);
bool pumpInputOnce(TextConsole& console, Clock::time_point deadline, InputNeed need = InputNeed::Keys);

// The next byte of a redirected standard input, waited for; nothing at its end.
std::optional<std::uint8_t> readInputByte(TextConsole& console);

// A terminal that has answered a cursor position report is waited for this long
// for the next; one that has not, this short.
inline constexpr auto provenAnswerWait = std::chrono::seconds(10);
inline constexpr auto unprovenAnswerWait = std::chrono::milliseconds(500);

// Where the terminal's cursor is, by a cursor position report. `patience` is how long
// an answer may take: a terminal that has answered one before is waited for long.
std::optional<std::pair<int, int>> queryCursorPosition(TextConsole& console, Clock::duration patience);

// Answers to the start's requests that came after the first screen: what they show
// is learnt, and the screen drawn again where that changes how it is drawn.
void learnLateAnswers(TextConsole& console);

// Sends what the printer echo collected; error 57 when the printer cannot take it.
void flushPrinter(TextConsole& console, const CallSite& site);
// Copies bytes to the printer while the echo is on; error 57 when it cannot take them.
void echoToPrinter(TextConsole& console, std::string_view bytes, const CallSite& site);

template <class Change>
void modelOperation(TextConsole& console, Change change, FrameWait wait, ChangeReach reach) {
    if (reach == ChangeReach::CursorOnly) {
        // Nothing it does can draw over a change: there is no operation to track.
        change();
        return;
    }
    ScreenModel& screen = console.screen;
    bool framesGo = console.screenOutput || console.frames.target == FrameTarget::InputTerminal;
    if (!framesGo || !damagePending(screen.damage)) {
        beginOperation(screen);
        change();
        return;
    }
    ScreenModel before = screen;
    beginOperation(screen);
    change();
    if (screen.damage.overwroteUnshown) recordEarlierState(console, before, wait);
}

template <class Done>
bool pumpInputUntil(TextConsole& console, Clock::time_point deadline, Done done, InputNeed need) {
    while (!done()) {
        if (console.port->now() >= deadline && deadline != Clock::time_point::max()) {
            pumpInputOnce(console, console.port->now(), need);
            return true;
        }
        if (!pumpInputOnce(console, deadline, need)) return false;
    }
    return true;
}

}  // namespace qgate
