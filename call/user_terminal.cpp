/*
 * Takes over the user's terminal for a call and gives it back. openUserTerminal checks that both
 * ends are terminals and that the window is large enough before it changes anything, then sets raw
 * input and non-blocking output. The UserTerminal it returns holds the former settings, which the
 * two restore functions put back separately. writeToTerminal copes with the partial and refused
 * writes that non-blocking output brings.
 */
#include "call/user_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "call/call_failure.h"
#include "console/output/screen_model.h"

namespace qgate::call {

namespace {

// A terminal that takes nothing for this long has stopped reading.
constexpr int stalledMilliseconds = 2000;

}  // namespace

std::optional<std::string> sizeProblem(TerminalSize size) {
    if (size.columns >= screenColumns && size.rows >= fewestRows) return std::nullopt;
    return "this terminal is " + std::to_string(size.columns) + "x" + std::to_string(size.rows) +
           "; the door needs 80 columns and 24 rows. Make the window at least 80x24 and call again.";
}

// In a taller window the door still gets screenRows rows; the rest stay free below it.
int doorRows(TerminalSize size) { return std::clamp(size.rows, fewestRows, screenRows); }

TerminalSize terminalSize(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
}

UserTerminal openUserTerminal() {
    UserTerminal terminal;
    if (!isatty(terminal.input) || !isatty(terminal.output)) {
        throw CallFailure{"standard input and output must be a terminal: qgate-call is the caller's terminal"};
    }
    if (const auto problem = sizeProblem(terminalSize(terminal.output))) throw CallFailure{*problem};
    if (tcgetattr(terminal.input, &terminal.saved) != 0) throw systemFailure("tcgetattr");
    // Changes go to a copy, so that saved keeps the settings to restore.
    termios raw = terminal.saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSADRAIN lets earlier output go out first and keeps what the user has already typed.
    if (tcsetattr(terminal.input, TCSADRAIN, &raw) != 0) throw systemFailure("tcsetattr");
    terminal.raw = true;
    // Written without waiting: a terminal that stops reading must not hold up the signals.
    terminal.outputFlags = fcntl(terminal.output, F_GETFL);
    // The flag belongs to the open file description, which other processes such as the shell may
    // share, so it outlasts this process unless restoreOutputFlags takes it off.
    if (terminal.outputFlags >= 0) fcntl(terminal.output, F_SETFL, terminal.outputFlags | O_NONBLOCK);
    return terminal;
}

// Reads and discards input until 100 ms pass without any. Ten rounds at most bound the wait to
// about a second when input keeps coming. Call it while the terminal is still raw: in line mode,
// bytes without a line end would not wake poll.
void dropLateAnswers(const UserTerminal& terminal) {
    constexpr int quietMilliseconds = 100;
    constexpr int mostRounds = 10;
    for (int round = 0; round < mostRounds; ++round) {
        pollfd ready{terminal.input, POLLIN, 0};
        if (poll(&ready, 1, quietMilliseconds) <= 0 || (ready.revents & POLLIN) == 0) return;
        char buffer[4096];
        if (read(terminal.input, buffer, sizeof buffer) <= 0) return;
    }
}

void restoreOutputFlags(UserTerminal& terminal) {
    if (terminal.outputFlags >= 0) fcntl(terminal.output, F_SETFL, terminal.outputFlags);
    // -1 marks the flags as restored, so a second call does nothing.
    terminal.outputFlags = -1;
}

void restoreUserTerminal(UserTerminal& terminal) {
    if (!terminal.raw) return;
    // TCSAFLUSH also drops input not yet read, so leftover keys do not reach the shell.
    tcsetattr(terminal.input, TCSAFLUSH, &terminal.saved);
    terminal.raw = false;
}

bool writeToTerminal(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            // The limit is for one wait, not the whole text: a slow terminal that keeps taking
            // bytes is never given up. On false, part of the text may already have been written.
            if (poll(&ready, 1, stalledMilliseconds) == 0) return false;
        } else if (written < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace qgate::call
