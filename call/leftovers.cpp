/*
 * Scans /proc for processes still in a leader's session or process group, and words the report
 * about them. The list is a snapshot: processes may end or start during the scan, so its pids are
 * only as fresh as the call. Nothing here sends a signal; leftoversText formats the two lists it
 * is handed.
 */
#include "call/leftovers.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "call/end_report.h"
#include "call/status_line.h"

namespace qgate::call {

std::vector<Leftover> findLeftovers(pid_t leader) {
    std::vector<Leftover> found;
    // With the error code, a /proc that cannot be opened gives an empty list, not an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // /proc also holds names such as self and meminfo. Letting only digits through also keeps
        // stol below from meeting a non-number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        // A process that ended since the directory was listed can no longer be read and is passed
        // over.
        if (!std::getline(file, stat)) continue;
        // The command name in parentheses may hold blanks and parentheses itself.
        const std::size_t open = stat.find('(');
        // In "812 (a) b) S 1 812 812" the last parenthesis closes the name, so the name is "a) b"
        // and the fields start at S.
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = '?';
        long parent = 0, group = 0, session = 0;
        if (!(fields >> state >> parent >> group >> session)) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == leader || state == 'Z' || state == 'X') continue;
        if (session == leader || group == leader) found.push_back({pid, stat.substr(open + 1, close - open - 1)});
    }
    return found;
}

std::string leftoversText(const std::vector<Leftover>& ended, const std::vector<int>& signalsSent) {
    if (ended.empty()) return {};
    std::string text = "Ended " + std::to_string(ended.size()) + (ended.size() == 1 ? " process" : " processes") +
                       " the door left:";
    for (std::size_t index = 0; index < ended.size(); ++index) {
        text += (index == 0 ? " " : ", ") + std::to_string(ended[index].pid) + " " + printableName(ended[index].name);
    }
    text += " (";
    for (std::size_t index = 0; index < signalsSent.size(); ++index) {
        text += (index == 0 ? "" : ", ") + signalName(signalsSent[index]);
    }
    return text + ").\n";
}

}  // namespace qgate::call
