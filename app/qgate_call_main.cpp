// qgate-call: a local caller's terminal for doors.
#include <cstdio>
#include <cstdlib>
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
#include "call/status_line.h"
#include "call/user_terminal.h"
#include "door/config/setup_check.h"
#include "system/adapter_path.h"

namespace {

using namespace qgate::call;

constexpr int usageStatus = 2;
constexpr int failureStatus = 1;
// The door ended well, but a download did not.
constexpr int downloadFailedStatus = 1;
// The report's lines fit a terminal of 80 columns without its last column.
constexpr std::size_t reportWidth = 79;

// Each line of the text broken to fit the report's width.
std::string fitLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += fitColumns(std::string_view(text).substr(start, end - start), reportWidth);
        start = end + 1;
    }
    return out;
}

int fail(const std::string& message) {
    std::fputs(fitLines("qgate-call: " + message).c_str(), stderr);
    return failureStatus;
}

// Lines for a terminal in raw mode, which does not add the CR.
std::string rawLines(const std::string& lines) {
    std::string out;
    for (const char c : lines) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The bytes that take the cursor to the row where qgate-call's lines begin.
std::string placeReport(const CallResult& result) {
    if (result.reportRow == 0) return {};
    if (result.reportRow < 0) return "\r\n";
    if (result.reportRow <= result.terminalRows) return "\x1B[" + std::to_string(result.reportRow) + ";1H";
    return "\x1B[" + std::to_string(result.terminalRows) + ";1H\r\n";
}

// What `qgate --check` finds in the door's directory, in a line or two.
std::string checkLines(const std::filesystem::path& directory) {
    const qgate::SetupCheck check = qgate::checkSetup(directory, qgate::transferCommandPath());
    const std::string command = "qgate --check " + directory.string();
    if (check.problems.empty()) return fitColumns(command + " finds no problem.", reportWidth);
    std::string lines;
    constexpr std::size_t shown = 2;
    for (std::size_t index = 0; index < check.problems.size() && index < shown; ++index) {
        lines += fitColumns("qgate --check: " + check.problems[index], reportWidth);
    }
    if (check.problems.size() > shown) {
        lines +=
            fitColumns("and " + std::to_string(check.problems.size() - shown) + " more: run " + command, reportWidth);
    }
    return lines;
}

int call(const CallOptions& options) {
    std::error_code error;
    const std::filesystem::path downloads = std::filesystem::absolute(options.downloads, error);
    if (error)
        return fail("cannot find the downloads directory " + options.downloads.string() + ": " + error.message());
    // The door, its transfer commands and the receivers find the dsz adapter as the installed door does.
    setenv("PATH", qgate::transferCommandPath().c_str(), 1);

    UserTerminal terminal;
    CallResult result;
    try {
        terminal = openUserTerminal();
        writeToTerminal(terminal.output,
                        rawLines(fitColumns("qgate-call: calling the door in " + options.doorDirectory.string() + ".",
                                            reportWidth) +
                                 hotKeyHint() + "\n"));
        CallOptions absolute = options;
        absolute.downloads = downloads;
        result = runCall(terminal, absolute);
    } catch (const CallFailure& failure) {
        restoreUserTerminal(terminal);
        restoreOutputFlags(terminal);
        return fail(failure.message);
    }
    // An error report or a failed download is a failed call, though the door ends with 0 after either.
    const bool wentWrong = result.downloadFailed || !result.errorReport.empty() || !result.failedLine.empty();
    const int status = wentWrong && callExitStatus(result.end) == 0 ? downloadFailedStatus : callExitStatus(result.end);
    if (result.userGone) {
        restoreUserTerminal(terminal);
        restoreOutputFlags(terminal);
        return status;
    }
    // Whatever the door left of its modes, before the terminal's late answers are dropped.
    writeToTerminal(terminal.output, result.modeReset);
    dropLateAnswers(terminal);
    restoreUserTerminal(terminal);

    // Below what the door showed last, which stays readable.
    std::string report = placeReport(result);
    report += fitLines(doorEndText(result.end, result.hangUp));
    if (!result.failedLine.empty()) {
        report += fitColumns("The door said: " + printableName(result.failedLine), reportWidth);
        if (!result.transferLine.empty()) {
            report += fitColumns("The transfer program said: " + printableName(result.transferLine), reportWidth);
        }
    }
    for (const std::string& note : result.notes) report += fitColumns(note, reportWidth);
    report += fitLines(arrivalReport(result.downloads, downloads));
    if (options.command.empty() &&
        (!result.errorReport.empty() || !result.failedLine.empty() || result.downloadFailed)) {
        report += checkLines(options.doorDirectory);
    }
    writeToTerminal(terminal.output, report);
    restoreOutputFlags(terminal);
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
    // Answered before any directory is made or terminal opened; a request other than Version
    // prints the usage and the hot keys.
    if (const auto* request = std::get_if<CallRequest>(&parsed)) {
        if (*request == CallRequest::Version) {
            std::printf("qgate-call %s\n", QGATE_VERSION);
        } else {
            std::printf("%s%s\n", usageText().c_str(), hotKeyHelp().c_str());
        }
        return 0;
    }
    // A UsageError or CallRequest has returned above; anything but CallOptions here would throw
    // std::bad_variant_access.
    return call(std::get<CallOptions>(parsed));
}
