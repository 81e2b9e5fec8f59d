// qgate-call: a local caller's terminal for doors.
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "call/arrivals.h"
#include "call/call_failure.h"
#include "call/call_options.h"
#include "call/call_session.h"
#include "call/end_report.h"
#include "call/hot_keys.h"
#include "call/user_terminal.h"

namespace {

using namespace qgate::call;

constexpr int usageStatus = 2;
constexpr int failureStatus = 1;
// The door ended well, but a download did not.
constexpr int downloadFailedStatus = 1;
// The report's lines fit a terminal of 80 columns without its last column.
constexpr std::size_t reportWidth = 79;

int fail(const std::string& message) {
    std::fprintf(stderr, "qgate-call: %s\n", message.c_str());
    return failureStatus;
}

int call(const CallOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(options.downloads, error);
    if (error) return fail("cannot make the downloads directory " + options.downloads.string() + ": " + error.message());
    const std::filesystem::path downloads = std::filesystem::absolute(options.downloads);

    UserTerminal terminal;
    CallResult result;
    try {
        terminal = openUserTerminal();
        writeToTerminal(terminal.output, "qgate-call: calling the door in " + options.doorDirectory.string() +
                                             "; Ctrl+] ? lists the hot keys.\r\n");
        CallOptions absolute = options;
        absolute.downloads = downloads;
        result = runCall(terminal, absolute);
    } catch (const CallFailure& failure) {
        restoreUserTerminal(terminal);
        return fail(failure.message);
    }
    const int status = result.downloadFailed && callExitStatus(result.end) == 0 ? downloadFailedStatus
                                                                                : callExitStatus(result.end);
    if (result.userGone) {
        restoreUserTerminal(terminal);
        return status;
    }
    // Whatever the door left of its modes, before the terminal's late answers are dropped.
    writeToTerminal(terminal.output, result.modeReset);
    dropLateAnswers(terminal);
    restoreUserTerminal(terminal);

    // A door that did not end normally may have left the cursor in a line.
    std::string report;
    if (result.hangUp || result.end.killedBySignal || result.end.code != 0) report += "\n";
    report += doorEndText(result.end, result.hangUp);
    for (const std::string& note : result.notes) report += fitColumns(note, reportWidth);
    report += arrivalReport(result.downloads, downloads);
    writeToTerminal(terminal.output, report);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (const auto* problem = std::get_if<UsageError>(&parsed)) {
        std::fprintf(stderr, "qgate-call: %s\n%s", problem->message.c_str(), usageText().c_str());
        return usageStatus;
    }
    if (const auto* request = std::get_if<CallRequest>(&parsed)) {
        if (*request == CallRequest::Version) {
            std::printf("qgate-call %s\n", QGATE_VERSION);
        } else {
            std::printf("%s%s\n", usageText().c_str(), hotKeyHelp().c_str());
        }
        return 0;
    }
    return call(std::get<CallOptions>(parsed));
}
