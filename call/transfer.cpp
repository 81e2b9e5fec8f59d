/*
 * Turns the state a transfer ended in into what the user is told. receiverFailure makes one
 * sentence of the receiver's wait status, the flags set on the way and its last error line;
 * matchDownloads pairs the files that came with those announced. Both only read their arguments.
 */
#include "call/transfer.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>

#include "call/status_line.h"

namespace qgate::call {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> receiverFailure(const Transfer& transfer, std::chrono::seconds transferTimeout) {
    // Not yet reaped gives the same empty result as a good end, so a caller that must tell them
    // apart has to look at waitStatus.
    if (!transfer.waitStatus) return std::nullopt;
    const int status = *transfer.waitStatus;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    // The kill is told besides the cause, and a stall hides a cancel: a cancelled receiver that
    // had to be killed reads "signal 9, ended as it did not end by itself, cancelled".
    if (transfer.killed) how += ", ended as it did not end by itself";
    if (transfer.stalled) {
        how += ", ended as the sender sent nothing for " + std::to_string(transferTimeout.count()) + " s";
    } else if (transfer.cancelled) {
        how += ", cancelled";
    }
    std::string note =
        std::string(protocolName(transfer.receiver.protocol)) + " download failed: the receiver ended with " + how;
    if (const std::string last = lastErrorLine(transfer.receiver); !last.empty()) note += ": " + printableName(last);
    return note;
}

std::vector<Download> matchDownloads(const std::vector<PlacedFile>& placed,
                                     const std::vector<AnnouncedFile>& announced) {
    std::vector<Download> downloads;
    std::vector<bool> matched(announced.size(), false);
    for (const PlacedFile& file : placed) {
        Download download{file.name, file.size, std::nullopt, true, file.problem, file.arrivedAs, file.why};
        for (std::size_t index = 0; index < announced.size(); ++index) {
            // Each announcement is used once, in the order announced. Two placed files both named
            // data.txt, announced with lengths 10 and 20, get 10 and 20; without the flag both
            // would get 10.
            if (!matched[index] && sameName(announced[index].name, file.name)) {
                matched[index] = true;
                download.announced = announced[index].length;
                break;
            }
        }
        downloads.push_back(download);
    }
    for (std::size_t index = 0; index < announced.size(); ++index) {
        // What is left over was announced but has no placed file: size 0, and false where placed
        // files have true, even those with a problem.
        if (!matched[index]) downloads.push_back({announced[index].name, 0, announced[index].length, false, {}});
    }
    return downloads;
}

}  // namespace qgate::call
