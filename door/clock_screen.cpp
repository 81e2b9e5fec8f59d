/*
 * Draws a still picture of the clock: each value is read once and put behind its label in another
 * colour.
 */
#include "door/clock_screen.h"

#include <string>

#include "door/banner.h"
#include "door/clock_text.h"

namespace qgate {

void showClockScreen(TextConsole& console) {
    const std::string edge(33, '\xC4');
    clearScreen(console);
    setColor(console, 13);
    printText(console, doorBanner, PrintEnd::NewLine);
    // The banner takes row 1 and these blanks rows 2 to 8, so the labels land on rows 10 and 11,
    // as the locate calls expect.
    for (int i = 0; i < 7; ++i) printText(console, "", PrintEnd::NewLine);
    setColor(console, 9);
    printText(console, "            \xD6" + edge + "\xB7", PrintEnd::NewLine);
    std::string date = dateText();
    setColor(console, 13);
    printText(console, "             Today is: ", PrintEnd::NewLine);
    setColor(console, 11);
    // The label is 23 characters long, so the date starts in column 24; the time's label is 26
    // long, hence column 27.
    locate(console, 10, 24);
    printText(console, date, PrintEnd::NewLine);
    std::string time = timeText();
    setColor(console, 13);
    printText(console, "             The Time is: ", PrintEnd::NewLine);
    setColor(console, 11);
    locate(console, 11, 27);
    printText(console, time, PrintEnd::NewLine);
    setColor(console, 9);
    printText(console, "            \xD3" + edge + "\xBD", PrintEnd::NewLine);
    sleepOrKey(console, 5);
    setColor(console, 14);
}

}  // namespace qgate
