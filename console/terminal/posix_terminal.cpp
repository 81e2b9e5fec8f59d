#include "console/terminal/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "system/hangup.h"

namespace qgate {

namespace {

constexpr int hangupSignals[] = {SIGHUP, SIGTERM, SIGINT};

void onHangupSignal(int) { requestHangup(); }

timespec untilDeadline(Clock::time_point deadline, Clock::time_point now) {
    auto left = deadline - now;
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

termios rawModes(termios modes) {
    // Break checking off (no ISIG), no echo, no line editing, no XON/XOFF, no CR mapping.
    modes.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    modes.c_oflag &= ~OPOST;
    modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag &= ~(CSIZE | PARENB);
    modes.c_cflag |= CS8;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

// Standard input's terminal for writing: /dev/tty when that is it (a description of
// the door's own, never blocking), else standard input's descriptor when it was
// opened for writing too; -1 when neither.
int openInputTerminalOutput() {
    if (tcgetsid(STDIN_FILENO) == getsid(0)) {
        int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (tty >= 0) return tty;
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return STDIN_FILENO;
    return -1;
}

}  // namespace

PosixTerminal::PosixTerminal() {
    inputTerminal = isatty(STDIN_FILENO) == 1;
    outputTerminal = isatty(STDOUT_FILENO) == 1;

    struct sigaction action {};
    action.sa_handler = onHangupSignal;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : hangupSignals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&blocked, signal);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);  // a vanished reader is noticed by write's error
    // Hang-up signals are held back outside waits, so that each wait notices them without a race.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    for (int signal : hangupSignals) sigdelset(&waitMask, signal);

    if (inputTerminal && tcgetattr(STDIN_FILENO, &savedModes) == 0) termiosSaved = true;
    savedOutputFlags = fcntl(STDOUT_FILENO, F_GETFL);
    if (inputTerminal && !outputTerminal) inputTerminalOutput = openInputTerminalOutput();
    setRawMode(true);
}

PosixTerminal::~PosixTerminal() {
    setRawMode(false);
    if (inputTerminalOutput > STDIN_FILENO) close(inputTerminalOutput);
}

bool PosixTerminal::hangupRequested() const { return qgate::hangupRequested(); }

void PosixTerminal::setRawMode(bool on) {
    if (on == raw) return;
    raw = on;
    if (termiosSaved) {
        termios modes = on ? rawModes(savedModes) : savedModes;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
    }
    // Output never blocks the door: a stalled caller must not keep a hang-up from ending it.
    if (outputTerminal && savedOutputFlags >= 0)
        fcntl(STDOUT_FILENO, F_SETFL, on ? savedOutputFlags | O_NONBLOCK : savedOutputFlags);
}

ReadStatus PosixTerminal::read(std::string& into, Clock::time_point deadline) {
    for (;;) {
        if (qgate::hangupRequested()) return ReadStatus::Hangup;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        bool forever = deadline == Clock::time_point::max();
        timespec timeout = forever ? timespec{} : untilDeadline(deadline, Clock::now());
        int ready = ppoll(&input, 1, forever ? nullptr : &timeout, &waitMask);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return inputTerminal ? ReadStatus::Hangup : ReadStatus::EndOfInput;
        }
        if (ready == 0) return ReadStatus::Timeout;
        char buffer[4096];
        // A file or pipe is read a byte at a time: what the door does not take stays for the command.
        ssize_t count = ::read(STDIN_FILENO, buffer, inputTerminal ? sizeof buffer : 1);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            return ReadStatus::Data;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return inputTerminal ? ReadStatus::Hangup : ReadStatus::EndOfInput;
    }
}

bool PosixTerminal::sleepUntil(Clock::time_point deadline) {
    bool forever = deadline == Clock::time_point::max();
    while (!qgate::hangupRequested()) {
        timespec timeout{};
        if (!forever) {
            auto now = Clock::now();
            if (now >= deadline) return true;
            timeout = untilDeadline(deadline, now);
        }
        ppoll(nullptr, 0, forever ? nullptr : &timeout, &waitMask);
    }
    return false;
}

void PosixTerminal::write(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes, outputGone); }

void PosixTerminal::writeInputTerminal(std::string_view bytes) {
    if (inputTerminalOutput < 0) return;
    // Standard input's own descriptor shares its flags with whoever started the door:
    // non-blocking for this write only.
    int flags = inputTerminalOutput == STDIN_FILENO ? fcntl(STDIN_FILENO, F_GETFL) : -1;
    bool lent = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (lent) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    writeAll(inputTerminalOutput, bytes, inputTerminalGone);
    if (lent) fcntl(STDIN_FILENO, F_SETFL, flags);
}

void PosixTerminal::writeAll(int descriptor, std::string_view bytes, bool& gone) {
    while (!bytes.empty() && !gone) {
        ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) {
            if (qgate::hangupRequested()) return;
            pollfd output{descriptor, POLLOUT, 0};
            if (ppoll(&output, 1, nullptr, &waitMask) < 0 && errno != EINTR) gone = true;
            if (output.revents & (POLLERR | POLLHUP)) gone = true;
            continue;
        }
        gone = true;  // the terminal or the reader went away: later writes are dropped
    }
}

}  // namespace qgate
