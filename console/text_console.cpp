#include "console/text_console.h"

#include <algorithm>
#include <cstdlib>

#include "console/charset_probe.h"
#include "system/program_end.h"

namespace qgate {

namespace {

constexpr auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / 70);  // a PC text display's refresh
constexpr auto firstStatusTimeout = std::chrono::milliseconds(300);
// A terminal known to answer gets time for the frame to cross a slow link: one
// second plus 5 ms a byte (200 bytes a second, a 2400-baud caller).
Clock::duration statusTimeout(const TextConsole& console) {
    if (!console.terminalAnswersStatus) return firstStatusTimeout;
    return std::chrono::seconds(1) + std::chrono::milliseconds(5) * static_cast<long>(console.bytesInFlight);
}
constexpr auto startQueryTimeout = std::chrono::milliseconds(400);

// QGATE_CHARSET, a CTerm terminal, the probe's measurement, the locale (console/charset_probe.h).
CharsetClues charsetClues(bool ansiBbsTerminal) {
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
    if (!locale || !*locale) locale = std::getenv("LANG");
    return CharsetClues{forcedCharset(std::getenv("QGATE_CHARSET")), ansiBbsTerminal, std::nullopt,
                        localeSaysUtf8(locale)};
}

// Writes the probe at the cursor's known place, reads where it left the cursor, and
// erases it again.
std::optional<Charset> measureCharset(TextConsole& console, int row, int column) {
    int probeAt = probeColumn(column);
    console.port->write(probeSequence(row, probeAt));
    auto report = queryCursorPosition(console);
    console.port->write(probeErase(row, probeAt, report, row, column));
    if (!report) return std::nullopt;
    return measuredCharset(row, probeAt, *report);
}

bool cursorShownDiffers(const TextConsole& console) {
    const TerminalView& view = console.view;
    const ScreenModel& screen = console.screen;
    if (view.cursorVisible != screen.cursorVisible) return true;
    if (!screen.cursorVisible) return false;
    int column = screen.column > screenColumns ? screenColumns : screen.column;
    return view.row != screen.row || view.column != column || view.shape != screen.cursorShape;
}

// Whether pacing lets a frame go now; if not, when to look again. A status request
// that was never answered expires here.
bool frameSlotOpen(TextConsole& console, Clock::time_point now, Clock::time_point& lookAgain) {
    if (console.awaitingStatus && now >= console.statusSent + statusTimeout(console)) {
        console.awaitingStatus = false;
        if (!console.terminalAnswersStatus) console.statusUnanswered = true;
    }
    auto slot = console.lastFrame + framePeriod;
    if (!console.awaitingStatus && now >= slot) return true;
    lookAgain = console.awaitingStatus ? std::max(slot, console.statusSent + statusTimeout(console)) : slot;
    return false;
}

void waitForFrameSlot(TextConsole& console) {
    if (!console.pacing) return;
    auto lookAgain = Clock::time_point{};
    while (!frameSlotOpen(console, console.port->now(), lookAgain)) {
        if (!pumpInputOnce(console, lookAgain)) {
            if (console.ending) return;
            throw NormalEnd{};
        }
    }
}

bool framePending(const TextConsole& console) {
    return console.unsentCells.any() || console.unsentScrolls != 0 || console.unsentBells != 0 ||
           cursorShownDiffers(console);
}

// Keyboard modes on the terminal: the kitty protocol's flags and DoorWay.
void pushKeyboardModes(TextConsole& console) {
    std::string out;
    if (console.kittyAnswered) {
        out += "\x1B[>27u";  // kitty: disambiguate, report events, all keys as escapes, associated text
        console.kittyPushed = true;
    }
    if (console.decoderModes.doorWay) {
        out += "\x1B[=255h";  // CTerm DoorWay: keys as NUL + scan code
        console.doorWayOn = true;
    }
    console.decoderModes.kittyKeys = console.kittyPushed;
    if (!out.empty()) console.port->write(out);
}

void popKeyboardModes(TextConsole& console) {
    std::string out;
    if (console.kittyPushed) out += "\x1B[<u";
    if (console.doorWayOn) out += "\x1B[=255l";
    console.kittyPushed = false;
    console.doorWayOn = false;
    console.decoderModes.kittyKeys = false;
    if (!out.empty()) console.port->write(out);
}

// Shows the cursor at the model's position with its normal shape, at once.
void showCursorNow(TextConsole& console) {
    console.screen.cursorVisible = true;
    console.screen.cursorShape = CursorShape::Normal;
    bool wasPacing = console.pacing;
    console.pacing = false;
    sendFrame(console);
    console.pacing = wasPacing;
}

// The answer to the last status request is read here, so that it never reaches
// a command or the shell after the door.
void awaitStatusAnswer(TextConsole& console) {
    if (!console.awaitingStatus) return;
    auto deadline = console.statusSent + statusTimeout(console);
    pumpInputUntil(console, deadline, [&] { return !console.awaitingStatus; });
    console.awaitingStatus = false;
}

// The terminal goes back as the door found it: up to date, cursor shown, no answer
// left unread, keyboard modes popped, autowrap on.
void handTerminalBack(TextConsole& console) {
    bringTerminalUpToDate(console);
    showCursorNow(console);
    awaitStatusAnswer(console);
    if (console.consoleInput) popKeyboardModes(console);
    console.port->write(endSequence(console.view, console.screen));
}

void forgetDisplay(TextConsole& console) {
    for (Cell& cell : console.screen.cells) cell.known = false;
    console.view = TerminalView{};
    console.unsentCells.reset();
    console.clearedOnly.reset();
    console.unsentScrolls = 0;
}

}  // namespace

void FrameEvents::beforeCellChange(int index) {
    auto cell = static_cast<std::size_t>(index);
    bool clearing = console->screen.clearing;
    // A cell that already holds a change not yet sent: send that frame first, so no state
    // is dropped. A blank left by a clear is no state of its own.
    if (console->unsentCells.test(cell) && (clearing || !console->clearedOnly.test(cell))) sendFrame(*console);
    console->unsentCells.set(cell);
    console->clearedOnly.set(cell, clearing);
}

void FrameEvents::beforeScroll() {
    if (console->unsentCells.any()) sendFrame(*console);
    ++console->unsentScrolls;
}

void FrameEvents::bell() { ++console->unsentBells; }

void sendFrame(TextConsole& console) {
    if (!console.screenOutput) return;
    waitForFrameSlot(console);
    std::string out = renderFrame(console.view, console.screen, console.unsentScrolls, console.renderOptions);
    out.append(static_cast<std::size_t>(console.unsentBells), '\a');
    console.unsentCells.reset();
    console.clearedOnly.reset();
    console.unsentScrolls = 0;
    console.unsentBells = 0;
    if (out.empty()) return;
    if (console.pacing && !console.statusUnanswered && console.consoleInput) {
        out += "\x1B[5n";  // DSR: its answer tells that the terminal has taken this frame
        console.awaitingStatus = true;
        console.statusSent = console.port->now();
        console.bytesInFlight = out.size();
    }
    console.port->write(out);
    console.lastFrame = console.port->now();
}

void bringTerminalUpToDate(TextConsole& console) {
    if (console.screenOutput && framePending(console)) sendFrame(console);
}

void writeRaw(TextConsole& console, std::string_view bytes) { console.port->write(bytes); }

void flushPrinter(TextConsole& console, const CallSite& site) {
    if (console.screen.printerOutput.empty()) return;
    std::string bytes;
    bytes.swap(console.screen.printerOutput);
    echoToPrinter(console, bytes, site);
}

void echoToPrinter(TextConsole& console, std::string_view bytes, const CallSite& site) {
    if (console.screen.printerEcho && !printerWrite(console.printer, bytes)) raise(ErrorNumber::DeviceIoError, site);
}

void writeStream(TextConsole& console, std::string_view bytes, const CallSite& site) {
    console.port->write(bytes);
    echoToPrinter(console, bytes, site);
}

void openConsole(TextConsole& console, TerminalPort& port) {
    console.port = &port;
    console.screenOutput = port.outputIsTerminal();
    console.consoleInput = port.inputIsTerminal();
    console.tickOrigin = port.now();
    console.frameEvents.console = &console;
#ifdef QGATE_NO_PACING
    console.pacing = false;
#endif
    int row = 1;
    int column = 1;
    bool ansiBbs = false;
    if (console.screenOutput && console.consoleInput) {
        // CPR, then the kitty keyboard query, then DA1: every terminal answers DA1, and in order,
        // so its answer says that the others have come if they ever will.
        console.decoderModes.cursorReportExpected = true;
        port.write("\x1B[6n\x1B[?u\x1B[c");
        auto deadline = port.now() + startQueryTimeout;
        if (!pumpInputUntil(console, deadline, [&] { return console.deviceAttributes.has_value(); }))
            throw NormalEnd{};
        // Terminals answer in order: after the attributes no position report is coming. Without
        // either answer, a late report stays expected, so that it never reads as a key.
        if (console.deviceAttributes) console.decoderModes.cursorReportExpected = false;
        if (console.cursorReport) {
            row = console.cursorReport->first;
            column = console.cursorReport->second;
        }
        ansiBbs = console.deviceAttributes && isSyncTermAttributes(*console.deviceAttributes);
        // A terminal that answers its start queries answers status requests too.
        console.terminalAnswersStatus = console.deviceAttributes.has_value();
    }
    CharsetClues clues = charsetClues(ansiBbs);
    if (console.cursorReport && console.deviceAttributes && probeWanted(clues))
        clues.measured = measureCharset(console, row, column);
    console.renderOptions.charset = chooseCharset(clues);
    console.renderOptions.bright = (ansiBbs || console.renderOptions.charset == Charset::Cp437)
                                       ? BrightColors::BoldSgr
                                       : BrightColors::AixtermSgr;
    console.decoderModes.charset =
        console.renderOptions.charset == Charset::Utf8 ? InputCharset::Utf8 : InputCharset::Cp437;
    console.decoderModes.doorWay = ansiBbs;
    // With DoorWay on, CTerm draws the byte after a NUL as its glyph: the exact pictures of 1-31 and 127.
    console.renderOptions.controlGlyphs = ansiBbs ? ControlGlyphs::NulPrefix : ControlGlyphs::Lookalike;
    console.decoderModes.ansiBbs = ansiBbs;
    startScreen(console.screen, row, column);
    if (console.screenOutput) {
        console.screen.events = &console.frameEvents;
        console.view.row = row;
        console.view.column = column;
        port.write(startSequence(console.view));
        console.view.cursorVisible = false;
        if (console.consoleInput) pushKeyboardModes(console);
    }
}

void setColor(TextConsole& console, int foreground, std::optional<int> background, const CallSite& site) {
    setColor(console.screen, foreground, background, site);
}

void locate(TextConsole& console, int row, int column, const CallSite& site) {
    locate(console.screen, row, column, site);
}

void clearScreen(TextConsole& console, const CallSite& site) {
    clearScreen(console.screen);
    flushPrinter(console, site);
}

void printText(TextConsole& console, std::string_view text, PrintEnd end, const CallSite& site) {
    if (console.screenOutput) {
        printText(console.screen, text, end);
        flushPrinter(console, site);
        return;
    }
    writeStream(console, streamPrint(console.stream, text, end), site);
}

void suspendConsole(TextConsole& console) {
    if (console.screenOutput) handTerminalBack(console);
    console.port->setRawMode(false);
}

void resumeConsole(TextConsole& console) {
    console.port->setRawMode(true);
    console.screen.cursorVisible = false;
    if (!console.screenOutput) {
        // Where the screen would scroll rows 1 to 24, the stream gets the line end.
        if (console.screen.row == screenRows) console.port->write(streamLineEnd(console.stream));
        return;
    }
    // What the command drew is the terminal's now: nothing is repainted from the model's memory.
    int row = console.screen.row;
    int column = console.screen.column > screenColumns ? screenColumns : console.screen.column;
    forgetDisplay(console);
    console.port->write(startSequence(console.view));
    console.view.cursorVisible = false;
    if (console.consoleInput) {
        if (auto position = queryCursorPosition(console)) {
            row = position->first;
            column = position->second;
        }
        pushKeyboardModes(console);
    }
    console.screen.row = std::clamp(row, 1, screenRows);
    console.screen.column = std::clamp(column, 1, screenColumns);
    console.view.row = console.screen.row;
    console.view.column = console.screen.column;
    if (console.screen.row == screenRows) lineEnd(console.screen);
}

void closeConsole(TextConsole& console) {
    console.ending = true;
    if (console.screenOutput) handTerminalBack(console);
    console.port->setRawMode(false);
    closePrinter(console.printer);
}

}  // namespace qgate
