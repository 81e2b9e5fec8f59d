/*
 * Asks for a protocol until a reply ends the menu, and runs the external transfer program for the
 * chosen one. The reply is put in upper case and compared whole, first with the three choices,
 * then with the list of replies that bring the menu back; a reply found in neither also ends the
 * menu. A transfer lends the terminal to the program and takes it back, and a hangup leaves by
 * NormalEnd instead of a return.
 */
#include "door/protocol_menu.h"

#include <string_view>

#include "door/transfer_command.h"
#include "system/command_runner.h"
#include "system/hangup.h"
#include "system/run_end.h"

namespace qgate {

namespace {

// clang-format off
constexpr std::string_view repromptReplies[] = {
    "",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "O", "Q", "R", "S", "T", "U", "V", "W",
    "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "/", "?", ".", ",", "<", ">", ":", ";", "'", "[", "]", "{", "}",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "\\", "`", "|", "~",
};
// clang-format on
static_assert(std::size(repromptReplies) == 59);

// What differs between the choices besides the command line, which transferCommand builds from
// protocol.
struct Branch {
    Protocol protocol;
    std::string_view keyPrompt;
    bool clearBeforeTransfer;
    std::string_view thanks;
};

constexpr Branch zmodemBranch{Protocol::Zmodem, "                 Press any key when ready for Zmodem download", true,
                              "Download Successful.  Thank you for your cooperation."};
constexpr Branch ymodemBranch{Protocol::Ymodem, "               Press any key when ready for Ymodem download", false,
                              "Download Successful.  Thanks for your cooperation."};
constexpr Branch pumaBranch{Protocol::Puma, "                Press any key when ready for Puma download", false,
                            "Download Successful.  Thanks for your cooperation."};

// In place of the thanks when the interpreter did not end with status 0: the
// transfer program failed, was missing or was killed. A failure is never
// reported as a success.
constexpr std::string_view downloadFailed = "Download failed.  Please try again later.";

// The terminal goes to the transfer program and comes back to the console.
struct ConsoleToCommand final : ConsoleHandover {
    explicit ConsoleToCommand(TextConsole& console) : console(console) {}
    void suspend() override { suspendConsole(console); }
    void resume() override { resumeConsole(console); }
    TextConsole& console;
};

// Each branch is run from a statement of its own, whose place a command that
// cannot be started reports.
void runTransfer(TextConsole& console, const Branch& branch, const DoorConfig& config, const DropFileInfo& dropFile,
                 const CallSite& site = CallSite::current()) {
    printText(console, "", PrintEnd::NewLine);
    printText(console, "", PrintEnd::NewLine);
    setColor(console, 14);
    printText(console, branch.keyPrompt, PrintEnd::NewLine);
    // Polls without a pause; which key ends the wait does not matter.
    while (pollKey(console).empty()) {
    }
    if (branch.clearBeforeTransfer) clearScreen(console);
    ConsoleToCommand handover(console);
    // With port 2, speed 2400 and list FILES.LST the Zmodem command is "dsz ha on port 2 speed
    // 2400 sz @FILES.LST".
    const CommandEnd end = runShellCommand(
        transferCommand(branch.protocol, config.portNumber, dropFile.baudRate(), config.fileListRef), handover, site);
    // Tested before any further output: the exception skips the outcome text and the menu and is
    // caught in doorMain.
    if (hangupRequested()) throw NormalEnd{};
    printText(console, "", PrintEnd::NewLine);
    printText(console, "", PrintEnd::NewLine);
    printText(console, end.succeeded() ? branch.thanks : downloadFailed, PrintEnd::NewLine);
    printText(console, "", PrintEnd::NewLine);
}

}  // namespace

std::string upperCaseAscii(std::string text) {
    // Only a to z change, whatever the locale: 'z' becomes 122 - 97 + 65 = 90, which is 'Z'.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// N, X and any reply longer than one character are not in the list, so they leave the menu just as
// Z, Y and P do; the empty reply is in it and asks again.
bool bringsMenuBack(const std::string& reply) {
    for (std::string_view text : repromptReplies)
        if (reply == text) return true;
    return false;
}

void runProtocolMenu(TextConsole& console, const DoorConfig& config, const DropFileInfo& dropFile,
                     std::string& menuReply) {
    for (;;) {
        printText(console, "", PrintEnd::NewLine);
        printText(console, "", PrintEnd::NewLine);
        setColor(console, 11);
        printText(console, "Press Z for Zmodem, Y for Ymodem, or P for Puma.", PrintEnd::NewLine);
        menuReply = upperCaseAscii(
            inputLine(console, "Enter Desired Protocol [Z,Y,P]:  ", QuestionMark::No, LineEndAfterReply::No));
        // runTransfer does not touch menuReply, so at most one of these three tests holds.
        if (menuReply == "Z") runTransfer(console, zmodemBranch, config, dropFile);
        if (menuReply == "Y") runTransfer(console, ymodemBranch, config, dropFile);
        if (menuReply == "P") runTransfer(console, pumaBranch, config, dropFile);
        clearScreen(console);
        // The three protocol letters are not in the list, so the menu ends after a transfer,
        // failed or not.
        if (!bringsMenuBack(menuReply)) return;
    }
}

}  // namespace qgate
