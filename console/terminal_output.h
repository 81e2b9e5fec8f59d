// The one writer: every byte the console sends goes out here, to the caller's
// terminal, to the terminal the keys come from while standard output is
// redirected (the reply's echo), or onto the stream.
//
// Drawing (setColor, locate, clearScreen, printText, the line editor's changes)
// only records into the screen model: it never waits, reads or ends the run. The
// waits (pollKey, sleepOrKey, line input) and the ends call this unit, which turns
// what the model holds unshown into frames, each in its pacing slot.
//
// When recorded changes outrun the link, what the terminal sees is thinned, never
// torn. An operation that draws over a state the terminal has not yet seen renders
// that state at once into a queue of finished frames (the closing line before the
// clear that wipes it); the queue holds at most queuedFramesLimit frames and
// queuedBytesLimit bytes, and a state beyond that, or one drawn over while keys
// typed ahead wait, is passed over: the terminal goes straight to a later one. Every
// frame shows the screen between two operations, never the middle of one. The model
// itself is a fixed 80x25 grid, so a paste or a 64 KB name costs no memory beyond
// it: the name scrolls the model, and the frame after it shows where it ended.
//
// The stream (standard output a file or a pipe) is written at once: nothing tears
// there and nothing is paced, except the passes of a loop that polls, which go at
// the frame rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "console/output/screen_model.h"
#include "console/terminal/terminal_requests.h"
#include "system/run_time_error.h"

namespace qgate {

struct TextConsole;

// Where frames go: the terminal on standard output, or, while a reply is typed with
// standard output redirected, the terminal the keys come from.
enum class FrameTarget { Output, InputTerminal };

inline constexpr std::size_t queuedFramesLimit = 8;
inline constexpr std::size_t queuedBytesLimit = 64 * 1024;

// Finished frames waiting for their slots, oldest first, and where frames go.
struct FrameQueue {
    std::deque<std::string> frames;
    std::size_t bytes = 0;
    FrameTarget target = FrameTarget::Output;
    std::uint64_t passedOver = 0;  // states the terminal never saw, counted
};

// Sends what the model holds unshown, in paced frames. True when the last frame's
// wait read input as its slot came, right before it went, and nothing had just woken
// it: what had come is taken.
bool bringTerminalUpToDate(TextConsole& console);
// As bringTerminalUpToDate, unless keys come while a frame waits for its slot: false
// then, and the frames stay pending, so that keys already typed go before them.
bool bringTerminalUpToDateBeforeKeys(TextConsole& console);

enum class FrameWait { Complete, UntilKey };
// `before`, the model as it was before an operation that drew over what the terminal
// had not yet seen, becomes a finished frame in the queue; with UntilKey and keys
// waiting, or with the queue full, it is passed over. Never waits.
void recordEarlierState(TextConsole& console, const ScreenModel& before, FrameWait wait);

// A request to the terminal frames go to, written and counted as outstanding.
void sendRequest(TextConsole& console, Request request, std::string_view bytes);
// Bytes that are not drawing (the start's requests and modes, the probe), straight
// to standard output; only where no frame is queued.
void writeRaw(TextConsole& console, std::string_view bytes);
// Bytes onto the stream (standard output is not a terminal), and to the printer echo.
void writeStream(TextConsole& console, std::string_view bytes, const CallSite& site);
// A loop that polls with output on the stream: the pass's bytes take a frame slot.
void paceStreamPass(TextConsole& console);

// Before a command and at the end: the terminal up to date, no answer left unread,
// keyboard modes popped, the terminal's own modes back.
void handTerminalBack(TextConsole& console);
// After a command has drawn: the terminal shows nothing the model holds, the door's
// modes go on again, and the cursor is where the terminal reports it within
// `patience` (else where the console had it).
void retakeTerminal(TextConsole& console, Clock::duration patience);
// The keyboard modes on the terminal: pushed after the start and a command, popped before.
void pushKeyboardModes(TextConsole& console);
void popKeyboardModes(TextConsole& console);

// The reply's echo while standard output is redirected: frames go to the terminal
// the keys come from, starting at that terminal's cursor, until endEcho hands it
// back as it was found. Nothing when standard output is the terminal.
void startEcho(TextConsole& console);
void endEcho(TextConsole& console);

}  // namespace qgate
