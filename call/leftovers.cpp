/*
 * Finds the processes a door left behind, signals them one at a time and words the report about
 * them. The search works on a list of process states, so it touches no process itself; what it
 * finds carries a pid and a start time. Signalling checks that pair again, because the pid may
 * have passed to another process since the search.
 */
#include "call/leftovers.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "call/end_report.h"
#include "call/status_line.h"

namespace qgate::call {

std::vector<Leftover> doorProcesses(const std::vector<ProcessStatus>& processes, const DoorLineage& lineage) {
    const auto isReceivers = [&](const ProcessStatus& process) {
        return lineage.receiverSession > 0 && process.session == lineage.receiverSession;
    };
    // Those below qgate-call, found parent by parent; the receiver's are passed over with all below them.
    std::vector<pid_t> below{lineage.caller};
    // Marks what has been visited, so no process is queued twice and the walk ends even if the
    // parent links form a loop.
    std::vector<bool> taken(processes.size(), false);
    // Goes by index because the list grows while it is walked: children found here become parents
    // to search in later passes.
    for (std::size_t index = 0; index < below.size(); ++index) {
        for (std::size_t candidate = 0; candidate < processes.size(); ++candidate) {
            const ProcessStatus& process = processes[candidate];
            if (taken[candidate] || process.parent != below[index] || process.pid == lineage.caller) continue;
            taken[candidate] = true;
            if (!isReceivers(process)) below.push_back(process.pid);
        }
    }
    std::vector<Leftover> found;
    for (const ProcessStatus& process : processes) {
        if (process.pid == lineage.door || process.pid == lineage.caller || !process.running() ||
            isReceivers(process)) {
            continue;
        }
        const bool inDoorsSession = process.session == lineage.door || process.group == lineage.door;
        // The first entry is qgate-call itself, hence the + 1. Anything else below it counts,
        // whether or not its parents lead back to the door, so only the receiver's session exempts
        // a helper.
        const bool descended = std::find(below.begin() + 1, below.end(), process.pid) != below.end();
        if (inDoorsSession || descended) found.push_back({process.pid, process.startTime, process.name});
    }
    return found;
}

std::vector<Leftover> findLeftovers(const DoorLineage& lineage) { return doorProcesses(listProcesses(), lineage); }

bool signalLeftover(const Leftover& process, int signal) {
    // Opened before the start time is read. In the other order, the pid could change hands between
    // the check and the opening, and the handle would hold a stranger.
    const int handle = openProcessHandle(process.pid);
    if (handle < 0) {
        // A kernel without pidfds: the start time looked at just before the signal.
        if (errno != ENOSYS) return false;
        const std::optional<ProcessStatus> now = readProcessStatus(process.pid);
        return now && now->startTime == process.startTime && kill(process.pid, signal) == 0;
    }
    // The handle holds the process that has the pid now: the one found, if it started when that one did.
    const std::optional<ProcessStatus> now = readProcessStatus(process.pid);
    bool sent = false;
    if (now && now->startTime == process.startTime) {
#ifdef SYS_pidfd_send_signal
        // If the process ends after the check, this fails instead of reaching a new owner of the
        // pid. False also covers a signal the kernel refused.
        sent = syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
#else
        sent = kill(process.pid, signal) == 0;
#endif
    }
    close(handle);
    return sent;
}

std::string leftoversText(const std::vector<Leftover>& ended, const std::vector<int>& signalsSent) {
    if (ended.empty()) return {};
    std::string text =
        "Ended " + std::to_string(ended.size()) + (ended.size() == 1 ? " process" : " processes") + " the door left:";
    // A door that kept starting processes is not listed to the last one.
    constexpr std::size_t named = 8;
    // With ten ended, eight are named and the text goes on with "and 2 others".
    for (std::size_t index = 0; index < ended.size() && index < named; ++index) {
        text += (index == 0 ? " " : ", ") + std::to_string(ended[index].pid) + " " + printableName(ended[index].name);
    }
    if (ended.size() > named) text += " and " + std::to_string(ended.size() - named) + " others";
    text += " (";
    for (std::size_t index = 0; index < signalsSent.size(); ++index) {
        text += (index == 0 ? "" : ", ") + signalName(signalsSent[index]);
    }
    return text + ").\n";
}

}  // namespace qgate::call
