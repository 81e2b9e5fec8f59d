// A shell command run to its end, for tests that look at programs from outside:
// the door's set-up check, the installed tree, the Debian package.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qgate::support {

struct ShellResult {
    int status = -1;     // the exit status; -1 when the command could not run or was killed
    std::string output;  // its standard output, and its standard error where asked
};

enum class ShellErrors { Apart, WithOutput };

inline ShellResult runShell(const std::string& command, ShellErrors errors = ShellErrors::Apart) {
    ShellResult result;
    FILE* pipe = popen((errors == ShellErrors::WithOutput ? command + " 2>&1" : command).c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Its standard output and error together, as a failing test shows them.
inline ShellResult runWithErrors(const std::string& command) { return runShell(command, ShellErrors::WithOutput); }

// A path as one shell word; the tests' paths hold no quote.
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace qgate::support
