// What several unit tests need around the code they test: a scratch directory,
// environment variables changed for one scope, the helper programs built next
// to the tests and the arguments they recorded, and, for tests that run
// commands in a child process, a console with nothing to hand over and the
// door's hang-up handling.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/command_runner.h"
#include "system/hangup.h"

namespace qgate {

// A fresh directory under the system's temporary directory, removed with all it
// holds when the object goes, even after a test took its permissions away.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qgate-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes the bytes to a file of the directory and gives the file's path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const {
        std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

  private:
    std::filesystem::path path_;
};

// Sets or removes environment variables for one scope and puts them back afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void remember(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
};

// Pointers to the texts for argv or envp: one a text, then a null pointer.
inline std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// A UTF-8 locale and no charset setting for one scope: the console then learns
// the charset from the terminal alone.
struct Utf8LocaleOnly {
    Utf8LocaleOnly() {
        environment.set("LANG", "C.UTF-8");
        environment.unset("LC_ALL");
        environment.unset("LC_CTYPE");
        environment.unset("QGATE_CHARSET");
    }
    ScopedEnvironment environment;
};

// A helper program of tests/tools, built next to the test executable.
inline std::filesystem::path toolPath(const char* name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// A file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The arguments that record_args wrote, each ended by a NUL byte.
inline std::vector<std::string> recordedArguments(const std::filesystem::path& path) {
    std::vector<std::string> arguments;
    std::string bytes = readFile(path);
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(bytes.substr(start, end - start));
    return arguments;
}

// A console for commands that need none handed over.
struct NoConsole : ConsoleHandover {
    void suspend() override {}
    void resume() override {}
};

inline void onHangupSignal(int) { requestHangup(); }

// For a child process of a test, as the console does: each of the signals
// requests the hang-up, and they stay blocked until a wait lets them in.
inline void takeHangupSignals(std::initializer_list<int> signals) {
    struct sigaction action {};
    action.sa_handler = onHangupSignal;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : signals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&blocked, signal);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

// Puts standard output on a pipe, as on the terminal that a command writes to;
// gives the pipe's reading end, or -1.
inline int standardOutputOnPipe() {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    return ends[0];
}

// What a command run with standard output on the pipe left behind.
enum class CommandLeftover { Nothing, PipeHolder, ProcessToReap };

// Lets go of the pipe and looks whether a process of the command still holds
// it, or is still to be reaped.
inline CommandLeftover commandLeftover(int pipeReader) {
    int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, STDOUT_FILENO);
    pollfd reader{pipeReader, POLLIN, 0};
    poll(&reader, 1, 0);
    if ((reader.revents & POLLHUP) == 0) return CommandLeftover::PipeHolder;
    if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return CommandLeftover::ProcessToReap;
    return CommandLeftover::Nothing;
}

}  // namespace qgate
