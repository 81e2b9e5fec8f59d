/*
 * Clears the screen and prints the banner, then a box open at the sides with six labelled values
 * from the drop file and the configuration, top to bottom by line ends alone.
 */
#include "door/caller_screen.h"

#include <string>

#include "door/banner.h"

namespace qgate {

void showCallerScreen(TextConsole& console, const DoorConfig& config, const DropFileInfo& dropFile) {
    // With the leading blank and two corners, each edge takes 1 + 1 + 76 + 1 = 79 columns, one
    // short of the 80-column grid.
    const std::string edge(76, '\xC4');
    clearScreen(console);
    setColor(console, 13);
    printText(console, doorBanner, PrintEnd::NewLine);
    setColor(console, 12);
    printText(console, " \xDA" + edge + "\xBF", PrintEnd::NewLine);
    setColor(console, 15);
    const std::pair<const char*, const std::string&> lines[] = {
        {"  Username        - ", dropFile.userName()},     {"  BBS Name        - ", config.bbsName},
        {"  Baud Rate       - ", dropFile.baudRate()},     {"  Node Number     \xC4 ", dropFile.nodeNumber()},
        {"  Home Phone      \xC4 ", dropFile.homePhone()}, {"  Work/Data Phone \xC4 ", dropFile.workPhone()},
    };
    // No right border follows a value, so its length needs no padding.
    for (const auto& [label, value] : lines) {
        printText(console, label, PrintEnd::Stay);
        printText(console, value, PrintEnd::Stay);
        printText(console, "", PrintEnd::NewLine);
    }
    setColor(console, 12);
    printText(console, " \xC0" + edge + "\xD9", PrintEnd::NewLine);
    printText(console, "", PrintEnd::NewLine);
    // Colour 10 stays set on return, for whatever the caller prints next.
    setColor(console, 10);
    for (int i = 0; i < 4; ++i) printText(console, "", PrintEnd::NewLine);
}

}  // namespace qgate
