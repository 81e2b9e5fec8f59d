/*
 * Reads the command line in one pass from left to right, ending at the first mistake or request
 * for help or version, so "-x -h" reports the unknown option.
 */
#include "call/call_options.h"

namespace qgate::call {

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CallOptions options;
    // The default directory is already ".", so only this flag can tell whether one was given.
    bool directoryGiven = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--") {
            // The rest is taken untouched, dashes included: "door -- sh -c x" gives the command
            // sh, -c, x.
            options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end());
            if (options.command.empty()) return UsageError{"no command after --"};
            break;
        }
        if (argument == "-h" || argument == "--help") return CallRequest::Help;
        if (argument == "--version") return CallRequest::Version;
        if (argument == "-d" || argument == "--downloads") {
            if (index + 1 >= arguments.size()) return UsageError{argument + " needs a directory"};
            // The next argument is taken even if it begins with a dash, and a repeated option
            // replaces the earlier value.
            options.downloads = arguments[++index];
        } else if (argument.starts_with("-") && argument != "-") {
            return UsageError{"unknown option " + argument};
        } else if (directoryGiven) {
            return UsageError{"more than one door directory: " + argument};
        } else {
            options.doorDirectory = argument;
            directoryGiven = true;
        }
    }
    return options;
}

std::string usageText() {
    return "usage: qgate-call [-d DOWNLOADS] [DIRECTORY] [-- COMMAND...]\n"
           "Calls the door in DIRECTORY (default .) on a new 80x25 pseudo-terminal, as a\n"
           "BBS caller's terminal would: Zmodem downloads start by themselves, Ctrl+] y\n"
           "receives by Ymodem; files go to DOWNLOADS (default ./downloads).\n"
           "COMMAND runs instead of the qgate beside qgate-call. Ctrl+] ? lists the hot keys.\n";
}

}  // namespace qgate::call
