// The console service every screen uses: the screen model, its mirror on the
// caller's terminal (paced frames), the keyboard, line input and the printer.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/frame_pacer.h"
#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "console/printer.h"
#include "console/renderer.h"
#include "console/screen_model.h"
#include "console/stream_writer.h"
#include "console/terminal_port.h"

namespace qgate {

struct TextConsole;

// Paces the model's changes into frames on the terminal.
struct FrameEvents final : ScreenEvents {
    TextConsole* console = nullptr;
    void beforeCellChange(int index) override;
    void beforeScroll() override;
    void bell() override;
};

struct TextConsole {
    TerminalPort* port = nullptr;
    bool screenOutput = false;  // standard output is the terminal: else the stream
    bool consoleInput = false;  // standard input is the terminal: else bytes as keys
    ScreenModel screen;
    StreamState stream;

    // The terminal's side of the mirror.
    TerminalView view;
    RenderOptions renderOptions{Charset::Utf8, BrightColors::AixtermSgr};
    FrameEvents frameEvents;
    std::bitset<cellCount> unsentCells;
    // Unsent cells whose only change is a clear: drawing over them joins the same frame,
    // so a screen and the clear before it arrive together.
    std::bitset<cellCount> clearedOnly;
    int unsentScrolls = 0;
    int unsentBells = 0;  // one BEL goes out with a frame, however many rang
    bool pacing = true;
    FramePacer pacer;
    std::optional<Clock::time_point> startQueriesSent;  // until an answer measures the link
    std::uint64_t modelChanges = 0;  // every change of the model and every bell, counted
    // pollKey's loops: the last call found no key, and what was drawn up to then.
    bool lastPollEmpty = false;
    std::uint64_t changesAtLastPoll = 0;

    // Keyboard.
    std::string pendingInput;  // bytes read and not yet decoded; a few KB at most
    std::uint64_t bytesRead = 0;
    Clock::time_point pendingSince{};
    // While sleepOrKey waits: how many of the undecoded bytes came before it began.
    std::size_t bytesBeforeWait = 0;
    // The last byte read was a CR, at that time: a LF or NUL right behind it is its telnet newline.
    bool carriageReturnLast = false;
    Clock::time_point carriageReturnAt{};
    DecoderModes decoderModes{};
    KeyboardQueue keys;
    // Alt held with digits typed on the keypad: the code they make so far.
    std::optional<std::uint8_t> altKeypadCode;
    bool keyWentDown = false;
    bool pauseRequest = false;
    bool paused = false;
    bool printerEchoRequest = false;
    std::optional<std::pair<int, int>> cursorReport;
    std::optional<std::string> deviceAttributes;
    bool kittyAnswered = false;
    bool kittyPushed = false;
    bool doorWayOn = false;
    Clock::time_point tickOrigin{};

    Printer printer;
    bool ending = false;  // an end is running: waits stop early instead of ending the program
};

// CPR, then the kitty keyboard query, then DA1: every terminal answers DA1, and in order,
// so its answer says that the others have come if they ever will.
inline constexpr std::string_view startQueries = "\x1B[6n\x1B[?u\x1B[c";

enum class QuestionMark { No, Yes };
enum class LineEndAfterReply { No, Yes };

void openConsole(TextConsole& console, TerminalPort& port);
void setColor(TextConsole& console, int foreground, std::optional<int> background = std::nullopt,
              const CallSite& site = CallSite::current());
void locate(TextConsole& console, int row, int column, const CallSite& site = CallSite::current());
void clearScreen(TextConsole& console, const CallSite& site = CallSite::current());
void printText(TextConsole& console, std::string_view text, PrintEnd end,
               const CallSite& site = CallSite::current());
void suspendConsole(TextConsole& console);
void resumeConsole(TextConsole& console);
void closeConsole(TextConsole& console);

std::string pollKey(TextConsole& console);
void sleepOrKey(TextConsole& console, std::int32_t seconds);
std::string inputLine(TextConsole& console, std::string_view prompt, QuestionMark questionMark,
                      LineEndAfterReply endLine, const CallSite& site = CallSite::current());

// Plumbing shared by the console's own files and the program's ends.
void bringTerminalUpToDate(TextConsole& console);
// As bringTerminalUpToDate, unless keys come while the frame waits for its slot: false
// then, and the frame stays pending, so that keys already typed go before it.
bool bringTerminalUpToDateBeforeKeys(TextConsole& console);
void sendFrame(TextConsole& console);

// What a wait reads input for. Keys: only while the keyboard queue has room, so that
// a paste waits in the kernel. Answers: everything, as a terminal's answer or a key
// going down is looked for; keys beyond a full queue are dropped with a bell.
enum class InputNeed { Keys, Answers };
// Reads and decodes input until the deadline or until `done` says stop. Returns
// false when the caller hung up (or input ended) — the caller decides what that means.
template <class Done>
bool pumpInputUntil(TextConsole& console, Clock::time_point deadline, Done done, InputNeed need = InputNeed::Keys);
bool pumpInputOnce(TextConsole& console, Clock::time_point deadline, InputNeed need = InputNeed::Keys);
// Empties the keyboard queue and what has been typed ahead of it, up to a limit.
void discardTypeAhead(TextConsole& console);
// Writes bytes that are not drawing (reports, queries) straight to standard output.
void writeRaw(TextConsole& console, std::string_view bytes);
// Sends what the printer echo collected; error 57 when the printer cannot take it.
void flushPrinter(TextConsole& console, const CallSite& site);
// Copies bytes to the printer while the echo is on; error 57 when it cannot take them.
void echoToPrinter(TextConsole& console, std::string_view bytes, const CallSite& site);
// Bytes onto the stream (standard output is not a terminal), and to the printer echo.
void writeStream(TextConsole& console, std::string_view bytes, const CallSite& site);
// Where the terminal's cursor is, by a cursor position report, if it answers in time.
std::optional<std::pair<int, int>> queryCursorPosition(TextConsole& console);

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
