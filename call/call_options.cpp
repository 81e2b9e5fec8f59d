/*
 * Reads the command line in one pass from left to right into one of three results: filled options,
 * a request for help or the version, or an error text. The first error or request met ends the
 * pass, so what stands after it is not checked.
 */
#include "call/call_options.h"

namespace qgate::call {

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CallOptions options;
    // Needed because doorDirectory starts as ".", which a caller may also type.
    bool directoryGiven = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--") {
            // All after "--" is the command's, even words like -d; with "--" at index 1 of 4,
            // arguments 2 and 3 are taken.
            options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end());
            if (options.command.empty()) return UsageError{"no command after --"};
            break;
        }
        if (argument == "-h" || argument == "--help") return CallRequest::Help;
        if (argument == "--version") return CallRequest::Version;
        if (argument == "-d" || argument == "--downloads") {
            if (index + 1 >= arguments.size()) return UsageError{argument + " needs a directory"};
            // The increment steps over the value, which is taken even if it starts with a dash; a
            // repeated option overwrites the earlier one.
            options.downloads = arguments[++index];
        } else if (argument == "-t" || argument == "--transfer-timeout") {
            if (index + 1 >= arguments.size()) return UsageError{argument + " needs a number of seconds"};
            const std::string& value = arguments[++index];
            // These tests come before stoi, which throws on empty text; six digits at most, so
            // 999999, fit an int. "007" gives 7, "000" is refused.
            if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) == 0) {
                return UsageError{argument + " needs a number of seconds from 1, not " + value};
            }
            options.transferTimeout = std::chrono::seconds(std::stoi(value));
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
    // The defaults named here repeat those in CallOptions and must change with them.
    return "usage: qgate-call [-d DOWNLOADS] [-t SECONDS] [DIRECTORY] [-- COMMAND...]\n"
           "Calls the door in DIRECTORY (default .) on a new 80x25 pseudo-terminal (80x24\n"
           "on a terminal of 24 rows), as a BBS caller's terminal would: Zmodem downloads\n"
           "start by themselves, Ctrl+] y receives by Ymodem; files go to DOWNLOADS\n"
           "(default ./downloads, made for the first download). A download that gets\n"
           "nothing from the door for SECONDS (default 60) is ended.\n"
           "COMMAND runs instead of the qgate beside qgate-call. Ctrl+] ? lists the hot keys.\n";
}

}  // namespace qgate::call
