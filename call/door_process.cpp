/*
 * Finds the door's program and starts it as a child process on a new pseudo-terminal. startDoor
 * does its checks and builds the argument list before the fork; after it the child sets up signals
 * and directory and becomes the command, while the parent gets the pid and the pty's master, which
 * are then the caller's to reap and close.
 */
#include "call/door_process.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "call/call_failure.h"
#include "console/output/screen_model.h"

namespace qgate::call {

std::vector<std::string> defaultDoorCommand() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "qgate";
        if (access(beside.c_str(), X_OK) == 0) return {beside.string()};
    }
    return {"qgate"};
}

DoorProcess startDoor(const std::vector<std::string>& command, const std::filesystem::path& directory, int rows) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) {
        throw CallFailure{"the door's directory " + directory.string() + " is not a directory"};
    }
    // execvp takes writable strings ended by a null pointer; these point into storage, which must
    // not change after this. The command needs at least one element.
    std::vector<std::string> storage = command;
    std::vector<char*> arguments;
    for (std::string& argument : storage) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    const std::string directoryText = directory.string();

    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = screenColumns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw systemFailure("forkpty");
    if (pid == 0) {
        // Blocked and ignored signals survive exec: without this a door started by a caller that
        // blocks SIGHUP or SIGTERM would not react to them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(directoryText.c_str()) != 0) {
            dprintf(STDERR_FILENO, "qgate-call: cannot enter %s: %s\r\n", directoryText.c_str(), std::strerror(errno));
            _exit(127);
        }
        execvp(arguments[0], arguments.data());
        dprintf(STDERR_FILENO, "qgate-call: cannot run %s: %s\r\n", arguments[0], std::strerror(errno));
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Programs started later must not inherit the master, or the pty would stay open after the
    // caller closes it.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    return {pid, master};
}

}  // namespace qgate::call
