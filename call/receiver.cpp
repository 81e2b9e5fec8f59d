#include "call/receiver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "call/call_failure.h"

namespace qgate::call {

namespace {

constexpr std::size_t keptErrorBytes = 4096;

// In the child: the receiver with its line, its errors and its directory.
[[noreturn]] void runReceiver(Protocol protocol, int line, int errors, const char* directory) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The line's end that qgate-call closes is an end of input to it, not a signal.
    signal(SIGPIPE, SIG_IGN);
    setsid();
    dup2(line, STDIN_FILENO);
    dup2(line, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    if (chdir(directory) != 0) {
        dprintf(STDERR_FILENO, "cannot enter %s: %s\n", directory, std::strerror(errno));
        _exit(127);
    }
    const char* names[2] = {"rz", "lrz"};
    if (protocol == Protocol::Ymodem) {
        names[0] = "rb";
        names[1] = "lrb";
    }
    for (const char* name : names) {
        // -E: a second file of a name is kept beside the first, as NAME.0.
        char* arguments[] = {const_cast<char*>(name), const_cast<char*>("-E"), nullptr};
        execvp(name, arguments);
    }
    dprintf(STDERR_FILENO, "%s: not found; install lrzsz\n", names[0]);
    _exit(127);
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string_view protocolName(Protocol protocol) { return protocol == Protocol::Zmodem ? "Zmodem" : "Ymodem"; }

Receiver startReceiver(Protocol protocol, const std::filesystem::path& folder) {
    int line[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) throw systemFailure("socketpair");
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(line[0]);
        close(line[1]);
        throw systemFailure("pipe");
    }
    // Room for a good part of a second of the sender's bytes: fewer, larger writes.
    for (int end : line) {
        const int size = 1 << 20;
        // The result is not checked: a smaller buffer only makes the transfer slower.
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const std::string directory = folder.string();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {line[0], line[1], errors[0], errors[1]}) close(fd);
        throw systemFailure("fork");
    }
    if (pid == 0) runReceiver(protocol, line[1], errors[1], directory.c_str());
    // Copies of the child's ends kept open here would stop the parent from ever reading an end of
    // file.
    close(line[1]);
    close(errors[1]);
    // Each end has its own flags, so the receiver's side stays blocking.
    setNonBlocking(line[0]);
    setNonBlocking(errors[0]);
    return Receiver{protocol, pid, line[0], errors[0], {}};
}

void readReceiverErrors(Receiver& receiver) {
    if (receiver.errors < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(receiver.errors, buffer, sizeof buffer);
        if (got > 0) {
            receiver.errorText.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // Later calls return at once on the -1. A read that fails, as when nothing is waiting,
        // only ends the loop.
        if (got == 0) {
            close(receiver.errors);
            receiver.errors = -1;
        }
        break;
    }
    // Keeps the tail: of 5000 bytes the first 904 go.
    if (receiver.errorText.size() > keptErrorBytes) {
        receiver.errorText.erase(0, receiver.errorText.size() - keptErrorBytes);
    }
}

std::string lastErrorLine(const Receiver& receiver) {
    std::string text = receiver.errorText;
    for (;;) {
        // lrzsz ends its progress lines with CR; either ends a line here.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::size_t start = text.find_last_of("\r\n");
        std::string line = start == std::string::npos ? text : text.substr(start + 1);
        // lrzsz's way out after an error it has told on the line before: not the reason.
        if (line.ends_with("caught signal -1; exiting") && start != std::string::npos) {
            text.erase(start);
            continue;
        }
        std::replace(line.begin(), line.end(), '\t', ' ');
        return line;
    }
}

void closeReceiverLine(Receiver& receiver) {
    if (receiver.line >= 0) close(receiver.line);
    receiver.line = -1;
}

void stopReceiver(Receiver& receiver) {
    closeReceiverLine(receiver);
    if (receiver.errors >= 0) close(receiver.errors);
    receiver.errors = -1;
    if (receiver.pid > 0) {
        kill(receiver.pid, SIGKILL);
        waitpid(receiver.pid, nullptr, 0);
        receiver.pid = -1;
    }
}

}  // namespace qgate::call
