#include "console/text_console.h"

#include <algorithm>
#include <cstdlib>

#include "console/console_internal.h"

namespace qgate {

namespace {

// After a command the cursor's report is waited for as long as the link's round trip
// needs: a client that lost the request in its transfer's end is not waited for long,
// and a late report is still no key.
Clock::duration resumeAnswerWait(const TextConsole& console) {
    if (!console.profile.answersCursorReport) return unprovenAnswerWait;
    Clock::duration linkWait = 3 * console.mirror.pacer.roundTrip + std::chrono::milliseconds(300);
    return std::clamp(linkWait, Clock::duration(unprovenAnswerWait), Clock::duration(std::chrono::seconds(3)));
}

void raiseUnless(bool valid, const CallSite& site) {
    if (!valid) raise(ErrorNumber::IllegalFunctionCall, site);
}

// Colours and the cursor's place change no cell, unless the start's scroll is still to come.
ChangeReach settingReach(const ScreenModel& screen) {
    return screen.startScrollPending ? ChangeReach::Cells : ChangeReach::CursorOnly;
}

}  // namespace

void flushPrinter(TextConsole& console, const CallSite& site) {
    if (console.screen.printerOutput.empty()) return;
    std::string bytes;
    bytes.swap(console.screen.printerOutput);
    echoToPrinter(console, bytes, site);
}

void echoToPrinter(TextConsole& console, std::string_view bytes, const CallSite& site) {
    if (console.screen.printerEcho && !printerWrite(console.printer, bytes)) raise(ErrorNumber::DeviceIoError, site);
}

void setColor(TextConsole& console, int foreground, std::optional<int> background, const CallSite& site) {
    raiseUnless(colorArgumentsValid(foreground, background), site);
    modelOperation(
        console, [&] { setColor(console.screen, foreground, background); }, FrameWait::Complete,
        settingReach(console.screen));
}

void locate(TextConsole& console, int row, int column, const CallSite& site) {
    raiseUnless(locateArgumentsValid(console.screen, row, column), site);
    modelOperation(
        console, [&] { locate(console.screen, row, column); }, FrameWait::Complete, settingReach(console.screen));
}

void clearScreen(TextConsole& console, const CallSite& site) {
    modelOperation(console, [&] { clearScreen(console.screen); });
    flushPrinter(console, site);
}

void printText(TextConsole& console, std::string_view text, PrintEnd end, const CallSite& site) {
    if (console.screenOutput) {
        ChangeReach reach =
            printTextChangesCells(console.screen, text, end) ? ChangeReach::Cells : ChangeReach::CursorOnly;
        modelOperation(
            console, [&] { printText(console.screen, text, end); }, FrameWait::Complete, reach);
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
    hideCursor(console.screen);
    if (!console.screenOutput) {
        // Where the screen would scroll rows 1 to 24, the stream gets the line end.
        if (console.screen.row == screenRows) writeRaw(console, streamLineEnd(console.stream));
        return;
    }
    // What the command drew is the terminal's now: nothing is repainted from the model's memory.
    retakeTerminal(console, resumeAnswerWait(console));
    if (console.screen.row == screenRows) lineEnd(console.screen);
}

void closeConsole(TextConsole& console) {
    beginEnd(console);
    if (console.screenOutput) handTerminalBack(console);
    console.port->setRawMode(false);
    closePrinter(console.printer);
}

void waitForFreshKey(TextConsole& console) {
    discardTypeAhead(console);
    pumpInputUntil(console, Clock::time_point::max(), [&] { return !console.input.keys.keys.empty(); });
}

void beginEnd(TextConsole& console) { console.ending = true; }

bool endWaitsForKey(const TextConsole& console) { return console.consoleInput && console.screenOutput; }

void pauseEnd(TextConsole& console, Clock::duration span) { console.port->sleepUntil(console.port->now() + span); }

void discardQueuedKeys(TextConsole& console) { discardKeys(console.input.keys); }

}  // namespace qgate
