#include "console/text_console.h"

#include <algorithm>
#include <cstdlib>

#include "console/charset_probe.h"
#include "system/program_end.h"

namespace qgate {

namespace {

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

enum class FrameWait { Complete, UntilKey };
enum class StatusRequest { Ask, DoNotAsk };

bool keysWaiting(TextConsole& console) { return console.consoleInput && keyWaiting(console.keys); }

// Waits until pacing lets a frame go. False when keys came first and the wait was for them.
bool waitForFrameSlot(TextConsole& console, FrameWait wait) {
    if (!console.pacing) return true;
    for (;;) {
        if (wait == FrameWait::UntilKey && keysWaiting(console)) return false;
        // An answer that has come already is taken before its time-out is judged.
        if (console.pacer.answerAwaited && !pumpInputOnce(console, console.port->now(), InputNeed::Answers)) {
            if (console.ending) return true;
            throw NormalEnd{};
        }
        FrameSlot slot = nextFrameSlot(console.pacer, console.port->now());
        if (slot.sendNow) return true;
        // The answer may stand behind keys that a full queue would leave unread.
        InputNeed need = console.pacer.answerAwaited ? InputNeed::Answers : InputNeed::Keys;
        if (!pumpInputOnce(console, slot.waitUntil, need)) {
            if (console.ending) return true;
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

// The frame itself: what changed, one BEL if any rang, and a status request when pacing asks.
void writeFrame(TextConsole& console, StatusRequest request) {
    std::string out = renderFrame(console.view, console.screen, console.unsentScrolls, console.renderOptions);
    if (console.unsentBells != 0) out += '\a';
    console.unsentCells.reset();
    console.clearedOnly.reset();
    console.unsentScrolls = 0;
    console.unsentBells = 0;
    if (out.empty()) return;
    bool ask = request == StatusRequest::Ask && console.pacing && frameAsksStatus(console.pacer) && console.consoleInput;
    if (ask) out += "\x1B[5n";  // DSR: its answer tells that the terminal has taken this frame
    console.port->write(out);
    frameSent(console.pacer, console.port->now(), out.size(), ask);
}

// The answer to the last status request is read here, so that it never reaches a
// command or the shell after the door; a terminal that keeps it is not waited for long.
void awaitStatusAnswer(TextConsole& console) {
    if (!console.pacer.answerAwaited) return;
    auto deadline = handBackDeadline(console.pacer, console.port->now());
    pumpInputUntil(console, deadline, [&] { return !console.pacer.answerAwaited; }, InputNeed::Answers);
    console.pacer.answerAwaited = false;
}

// The terminal goes back as the door found it: up to date with the cursor shown, no
// answer left unread, keyboard modes popped, autowrap on. The last frame asks nothing.
void handTerminalBack(TextConsole& console) {
    awaitStatusAnswer(console);
    console.screen.cursorVisible = true;
    console.screen.cursorShape = CursorShape::Normal;
    if (framePending(console)) {
        waitForFrameSlot(console, FrameWait::Complete);
        writeFrame(console, StatusRequest::DoNotAsk);
    }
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
    ++console->modelChanges;
    // A cell that already holds a change not yet sent: send that frame first, so no state
    // is dropped (a clear never wipes what was drawn before it unseen). A blank left by a
    // clear is no state of its own, and neither is text that keys already typed are about
    // to edit again.
    bool overwritten = console->unsentCells.test(cell);
    if (overwritten && clearing)
        sendFrame(*console);
    else if (overwritten && !console->clearedOnly.test(cell))
        bringTerminalUpToDateBeforeKeys(*console);
    console->unsentCells.set(cell);
    console->clearedOnly.set(cell, clearing);
}

void FrameEvents::beforeScroll() {
    ++console->modelChanges;
    if (console->unsentCells.any()) sendFrame(*console);
    ++console->unsentScrolls;
}

void FrameEvents::bell() {
    ++console->modelChanges;
    ++console->unsentBells;
}

void sendFrame(TextConsole& console) {
    if (!console.screenOutput) return;
    waitForFrameSlot(console, FrameWait::Complete);
    writeFrame(console, StatusRequest::Ask);
}

void bringTerminalUpToDate(TextConsole& console) {
    if (console.screenOutput && framePending(console)) sendFrame(console);
}

bool bringTerminalUpToDateBeforeKeys(TextConsole& console) {
    if (!console.screenOutput || !framePending(console)) return true;
    if (!waitForFrameSlot(console, FrameWait::UntilKey)) return false;
    writeFrame(console, StatusRequest::Ask);
    return true;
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
        console.decoderModes.cursorReportExpected = true;
        // Pacing asks for status first: its answer comes before the DA1 answer when the terminal answers one.
        port.write(std::string(console.pacing ? "\x1B[5n" : "").append(startQueries));
        console.startQueriesSent = port.now();
        auto deadline = port.now() + startQueryTimeout;
        if (!pumpInputUntil(
                console, deadline, [&] { return console.deviceAttributes.has_value(); }, InputNeed::Answers))
            throw NormalEnd{};
        // Terminals answer in order: after the attributes no position report is coming. Without
        // either answer, a late report stays expected, so that it never reads as a key.
        if (console.deviceAttributes) console.decoderModes.cursorReportExpected = false;
        // The answer to the status request, when it came, has reached the pacer already.
        startAnswers(console.pacer, console.pacer.answersStatus);
        if (console.cursorReport) {
            row = console.cursorReport->first;
            column = console.cursorReport->second;
        }
        ansiBbs = console.deviceAttributes && isSyncTermAttributes(*console.deviceAttributes);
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
