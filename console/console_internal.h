// The console's own wiring, shared by its files and no one else: frames, input
// pumping, raw writes and the printer echo.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/text_console.h"

namespace qgate {

// Sends what the model holds unshown, in one paced frame.
void bringTerminalUpToDate(TextConsole& console);
// As bringTerminalUpToDate, unless keys come while the frame waits for its slot: false
// then, and the frame stays pending, so that keys already typed go before it.
bool bringTerminalUpToDateBeforeKeys(TextConsole& console);

enum class FrameWait { Complete, UntilKey };
// Runs one change of the model as a console operation: if it changed again what the
// terminal had not yet seen, the state before it is sent first, so no state is lost
// and no frame shows the middle of an operation. With UntilKey, keys already typed
// go first and the state in between is dropped.
template <class Change>
void modelOperation(TextConsole& console, Change change, FrameWait wait = FrameWait::Complete);
// Sends `before`, a copy of the model from before the operation, as its own frame.
void sendEarlierState(TextConsole& console, const ScreenModel& before, FrameWait wait);

// What a wait reads input for. Keys: only while the keyboard queue has room, so that
// a paste waits in the kernel. Answers: everything, as a terminal's answer or a key
// going down is looked for; keys beyond a full queue are dropped with a bell.
enum class InputNeed { Keys, Answers };
// Reads and decodes input until the deadline or until `done` says stop. Returns
// false when the caller hung up (or input ended): the caller decides what that means.
template <class Done>
bool pumpInputUntil(TextConsole& console, Clock::time_point deadline, Done done, InputNeed need = InputNeed::Keys);
bool pumpInputOnce(TextConsole& console, Clock::time_point deadline, InputNeed need = InputNeed::Keys);

// A terminal that has answered a cursor position report is waited for this long
// for the next; one that has not, this short.
inline constexpr auto provenAnswerWait = std::chrono::seconds(10);
inline constexpr auto unprovenAnswerWait = std::chrono::milliseconds(500);

// A request to the terminal, written and counted as outstanding.
void sendRequest(TextConsole& console, Request request, std::string_view bytes);
// Where the terminal's cursor is, by a cursor position report. `patience` is how long
// an answer may take: a terminal that has answered one before is waited for long.
std::optional<std::pair<int, int>> queryCursorPosition(TextConsole& console, Clock::duration patience);

// Answers to the start's requests that came after the first screen: what they show
// is learnt, and the screen drawn again where that changes how it is drawn.
void learnLateAnswers(TextConsole& console);

// Writes bytes that are not drawing (queries, the probe) straight to standard output.
void writeRaw(TextConsole& console, std::string_view bytes);
// Sends what the printer echo collected; error 57 when the printer cannot take it.
void flushPrinter(TextConsole& console, const CallSite& site);
// Copies bytes to the printer while the echo is on; error 57 when it cannot take them.
void echoToPrinter(TextConsole& console, std::string_view bytes, const CallSite& site);
// Bytes onto the stream (standard output is not a terminal), and to the printer echo.
void writeStream(TextConsole& console, std::string_view bytes, const CallSite& site);
// Before a command and at the end: the terminal up to date, no answer left unread,
// keyboard modes popped, the terminal's own modes back.
void handTerminalBack(TextConsole& console);
// After a command has drawn: nothing the model holds is on the terminal any more.
void forgetDisplay(TextConsole& console);
// The keyboard modes on the terminal: pushed after the start and a command, popped before.
void pushKeyboardModes(TextConsole& console);
void popKeyboardModes(TextConsole& console);

template <class Change>
void modelOperation(TextConsole& console, Change change, FrameWait wait) {
    ScreenModel& screen = console.screen;
    if (!console.screenOutput || !damagePending(screen.damage)) {
        beginOperation(screen);
        change();
        return;
    }
    ScreenModel before = screen;
    beginOperation(screen);
    change();
    if (screen.damage.overwroteUnshown) sendEarlierState(console, before, wait);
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
