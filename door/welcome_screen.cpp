/*
 * Prints the opening text once, from top to bottom, and returns without waiting; doorMain follows
 * it with an attention prompt that holds the screen. Colour sets the parts apart: 9 for the two
 * rules, 11 for the body, 12 for the note.
 */
#include "door/welcome_screen.h"

#include <string>

namespace qgate {

namespace {

// Built once at start-up and printed both above and below the body; no body line is longer than
// its 78 characters.
const std::string rule(78, '\xC4');  // a line of box-drawing horizontals

constexpr const char* body[] = {
    "              Welcome to Quillgate! v5.50 Public Release             ",
    "                           Released on 09/07/1991",
    " This door is just a helpful program for you new users to download any SysOp ",
    "  defined questionnaire, rules sheet, or anything that he wishes you to d/l ",
    "    with this door from his system to yours, and for you to take a look at.  ",
    " With this door, you will also download the newest set of information that the",
    " SysOp has set up and online via a Protocol.  Please have a protocol ready to ",
    "    download the files.  Thank you for your help, please proceed on now.",
    " This door supports the Zmodem, Ymodem, and Puma Protocols as they are the",
    "                            most widely used throughout.",
};

constexpr const char* note = "     NOTE: After you have been validated, you won't see this anymore!";

}  // namespace

void showWelcomeScreen(TextConsole& console) {
    clearScreen(console);
    printText(console, "", PrintEnd::NewLine);
    printText(console, "", PrintEnd::NewLine);
    setColor(console, 9);
    printText(console, rule, PrintEnd::NewLine);
    setColor(console, 11);
    for (const char* line : body) printText(console, line, PrintEnd::NewLine);
    setColor(console, 9);
    printText(console, rule, PrintEnd::NewLine);
    setColor(console, 12);
    printText(console, note, PrintEnd::NewLine);
    // Two blank rows, a rule, ten body lines, a rule and the note fill rows 1 to 15, so these
    // blanks take rows 16 to 20.
    for (int i = 0; i < 5; ++i) printText(console, "", PrintEnd::NewLine);
}

}  // namespace qgate
