/*
 * Ends the run in one of three ways, each starting with beginEnd and closing the files before the
 * console. The error and break ends first write their message, then share finishEnd, which may
 * hold the screen until a key is pressed.
 */
#include "door/program_end.h"

#include <cstdio>

#include "console/text_console.h"
#include "system/error_message.h"
#include "system/item_reader.h"

namespace qgate {

namespace {

// The trailing blanks are printed too, leaving four spaces before "at address".
constexpr const char* moduleName = "QGATE   ";
constexpr auto pauseBeforeKeyWait = std::chrono::milliseconds(300);

int finishEnd(TextConsole& console, ItemReader& files) {
    closeAllFiles(files);
    if (endWaitsForKey(console)) {
        writeReport(console, "\r\nHit any key to return to system");
        pauseEnd(console, pauseBeforeKeyWait);
        waitForFreshKey(console);
        writeReport(console, "\r\n");
    }
    closeConsole(console);
    return 0;
}

}  // namespace

std::string placeText(const StatementPlace& place) {
    // Nine characters and the terminating zero: segment 0x1A with offset 0x2F gives "001A:002F".
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", place.segment, place.offset);
    return text;
}

// The normal end writes no message and waits for no key.
int endProgram(TextConsole& console, ItemReader& files) {
    beginEnd(console);
    closeAllFiles(files);
    closeConsole(console);
    return 0;
}

int fatalError(TextConsole& console, ItemReader& files, const RunTimeError& error) {
    beginEnd(console);
    std::string report = "\r\n" + errorMessage(error.number) + " in module " + moduleName + " at address " +
                         placeText(error.place) + "\r\n";
    writeReport(console, report);
    return finishEnd(console, files);
}

int breakEnd(TextConsole& console, ItemReader& files) {
    beginEnd(console);
    discardQueuedKeys(console);
    writeReport(console, "*Break*");
    return finishEnd(console, files);
}

}  // namespace qgate
