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

void writeStream(TextConsole& console, std::string_view bytes, const CallSite& site) {
    console.port->write(bytes);
    echoToPrinter(console, bytes, site);
}

void setColor(TextConsole& console, int foreground, std::optional<int> background, const CallSite& site) {
    raiseUnless(colorArgumentsValid(foreground, background), site);
    modelOperation(console, [&] { setColor(console.screen, foreground, background); });
}

void locate(TextConsole& console, int row, int column, const CallSite& site) {
    raiseUnless(locateArgumentsValid(console.screen, row, column), site);
    modelOperation(console, [&] { locate(console.screen, row, column); });
}

void clearScreen(TextConsole& console, const CallSite& site) {
    modelOperation(console, [&] { clearScreen(console.screen); });
    flushPrinter(console, site);
}

void printText(TextConsole& console, std::string_view text, PrintEnd end, const CallSite& site) {
    if (console.screenOutput) {
        modelOperation(console, [&] { printText(console.screen, text, end); });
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
    TerminalMirror& mirror = console.mirror;
    console.port->write(startSequence(mirror.view, mirror.options));
    if (console.consoleInput) {
        if (auto position = queryCursorPosition(console, resumeAnswerWait(console))) {
            row = position->first;
            column = position->second;
        }
        pushKeyboardModes(console);
    }
    console.screen.row = std::clamp(row, 1, screenRows);
    console.screen.column = std::clamp(column, 1, screenColumns);
    mirror.view.row = console.screen.row;
    mirror.view.column = console.screen.column;
    if (console.screen.row == screenRows) lineEnd(console.screen);
}

void closeConsole(TextConsole& console) {
    console.ending = true;
    if (console.screenOutput) handTerminalBack(console);
    console.port->setRawMode(false);
    closePrinter(console.printer);
}

void writeReport(TextConsole& console, std::string_view text) {
    ScreenModel& screen = console.screen;
    if (console.screenOutput && !console.mirror.cursorFollowsText) {
        bringTerminalUpToDate(console);
        // The text goes where the console's cursor is; from there the terminal moves as
        // the text makes it, so nothing of it is written over.
        int column = std::min(screen.column, screenColumns);
        int row = std::min(screen.row, console.profile.rows);
        writeRaw(console, cursorPosition(row, column));
        console.mirror.view.row = 0;
        console.mirror.view.column = 0;
        console.mirror.cursorFollowsText = true;
    }
    writeRaw(console, text);
    // The console's cursor follows each CR LF: row 24 stays, row 25 goes to 24.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            screen.column = 1;
            screen.row = std::min(screen.row + 1, windowLastRow);
            ++i;
        } else {
            ++screen.column;
        }
    }
}

void waitForFreshKey(TextConsole& console) {
    discardTypeAhead(console);
    pumpInputUntil(console, Clock::time_point::max(), [&] { return !console.input.keys.keys.empty(); });
}

}  // namespace qgate
