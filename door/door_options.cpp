/*
 * Turns the first command-line word into a request and answers it. doorOptions only parses and
 * prints nothing; the DoorOptions it returns carries the choice to answerDoorRequest, which writes
 * the answer and gives the exit status. For a check, checkSetup does the work and its report is
 * printed unchanged.
 */
#include "door/door_options.h"

#include <cstdio>
#include <string_view>

#include "door/config/setup_check.h"
#include "system/adapter_path.h"

namespace qgate {

namespace {

constexpr const char* helpText =
    "usage: qgate [--help | --version | --check [DIRECTORY]]\n"
    "\n"
    "qgate is a BBS door for new callers. The BBS starts it in the node directory,\n"
    "which holds QGATE.CFG and DOOR.SYS; any argument but these is ignored.\n"
    "\n"
    "  --check [DIRECTORY]  read DIRECTORY's QGATE.CFG and DOOR.SYS (default: the\n"
    "                       current directory's) as the door does, look at the\n"
    "                       file list and the transfer programs, and name every\n"
    "                       problem; the exit status is 0 only when a caller's\n"
    "                       Zmodem download would work\n"
    "  --version            print the version\n"
    "  --help               print this text\n"
    "\n"
    "See qgate(1).\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

// Matching is exact and case-sensitive, so "--Check" or no argument leaves the request at Run.
DoorOptions doorOptions(int argumentCount, const char* const* arguments) {
    DoorOptions options;
    if (argumentCount < 2 || arguments[1] == nullptr) return options;
    const std::string_view first = arguments[1];
    if (first == "--help") {
        options.request = DoorRequest::Help;
    } else if (first == "--version") {
        options.request = DoorRequest::Version;
    } else if (first == "--check") {
        options.request = DoorRequest::Check;
        // A missing or empty second argument keeps the default directory ".".
        if (argumentCount > 2 && arguments[2] != nullptr && *arguments[2] != '\0') options.directory = arguments[2];
    }
    return options;
}

int answerDoorRequest(const DoorOptions& options) {
    switch (options.request) {
        case DoorRequest::Help: print(helpText); return 0;
        case DoorRequest::Version: print("qgate " QGATE_VERSION "\n"); return 0;
        case DoorRequest::Check: {
            const SetupCheck check = checkSetup(options.directory, transferCommandPath());
            print(check.report);
            std::fflush(stdout);
            // The status follows downloadWorks alone, not whether the problems list is empty.
            return check.downloadWorks ? 0 : 1;
        }
        // Run prints nothing and also gives 0, so a caller must tell it apart beforehand.
        case DoorRequest::Run: break;
    }
    return 0;
}

}  // namespace qgate
