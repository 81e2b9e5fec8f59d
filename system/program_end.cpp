/*
 * Ends the run by closing the files and the console and exiting with status 0. The normal end does
 * just that; the error and break ends first write their text through writeAtCursor, then share
 * finishEnd, which waits for a key when both input and output are the console. Each end sets
 * console.ending before anything else.
 */
#include "system/program_end.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/text_console.h"
#include "system/error_message.h"
#include "system/item_reader.h"

namespace qgate {

namespace {

constexpr const char* moduleName = "QGATE   ";
constexpr auto pauseBeforeKeyWait = std::chrono::milliseconds(300);

// Text written past the console's drawing: it lands at the console's cursor,
// whose row the bookkeeping of each CR LF then follows without drawing.
void writeAtCursor(TextConsole& console, std::string_view text) {
    ScreenModel& screen = console.screen;
    if (console.screenOutput) {
        bringTerminalUpToDate(console);
        // The loop below counts the column up without a limit, so it may lie past the last one;
        // CUP gets at most screenColumns.
        int column = std::min(screen.column, screenColumns);
        char position[32];
        std::snprintf(position, sizeof position, "\x1B[%d;%dH", screen.row, column);  // CUP
        writeRaw(console, position);
        console.view.row = 0;  // the terminal's cursor moves with the text: position unknown now
        console.view.column = 0;
    }
    writeRaw(console, text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            screen.column = 1;
            screen.row = std::min(screen.row + 1, windowLastRow);  // row 24 stays, 25 goes to 24
            // Steps over the LF, so that the pair counts as one line end.
            ++i;
        } else {
            ++screen.column;
        }
    }
}

[[noreturn]] void finishEnd(TextConsole& console, ItemReader& files) {
    closeAllFiles(files);
    if (console.consoleInput && console.screenOutput) {
        writeAtCursor(console, "\r\nHit any key to return to system");
        console.port->sleepUntil(console.port->now() + pauseBeforeKeyWait);
        // Keys typed during the 300 ms pause are dropped, so only a later one ends the wait, which
        // has no deadline.
        discardTypeAhead(console);
        pumpInputUntil(console, Clock::time_point::max(), [&] { return !console.keys.keys.empty(); });
        writeAtCursor(console, "\r\n");
    }
    closeConsole(console);
    std::exit(0);
}

}  // namespace

std::string placeText(const StatementPlace& place) {
    // Four digits, a colon, four digits and the closing NUL fill the ten bytes: 0x1A2B and 0x3C
    // give 1A2B:003C.
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", place.segment, place.offset);
    return text;
}

void endProgram(TextConsole& console, ItemReader& files) {
    console.ending = true;
    closeAllFiles(files);
    closeConsole(console);
    std::exit(0);
}

void fatalError(TextConsole& console, ItemReader& files, const RunTimeError& error) {
    console.ending = true;
    std::string report = "\r\n" + errorMessage(error.number) + " in module " + moduleName + " at address " +
                         placeText(error.place) + "\r\n";
    writeAtCursor(console, report);
    finishEnd(console, files);
}

void breakEnd(TextConsole& console, ItemReader& files) {
    console.ending = true;
    discardKeys(console.keys);
    writeAtCursor(console, "*Break*");
    finishEnd(console, files);
}

}  // namespace qgate
