// The user's own terminal: qgate-call's standard input and output, in raw mode
// while the call lasts, its modes put back exactly at the end.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace qgate::call {

struct TerminalSize {
    int rows = 0;
    int columns = 0;
};

// The door's screen is 80x25, or 80x24 on a terminal of 24 rows, the
// default of xterm and PuTTY, where the door works as well.
inline constexpr int fewestRows = 24;

// Why a terminal of that size cannot show the door, or nothing.
std::optional<std::string> sizeProblem(TerminalSize size);

// The rows the door's screen gets on a terminal of that size.
int doorRows(TerminalSize size);

struct UserTerminal {
    int input = 0;
    int output = 1;
    termios saved{};
    bool raw = false;
    int outputFlags = -1;  // the output's file status flags before the call, while changed
};

// Standard input's size; 0x0 when it has none.
TerminalSize terminalSize(int fd);

// Checks that standard input and output are a terminal of at least 80x24 and
// switches raw mode on, the output to writes without waiting; raises
// CallFailure with a clear message otherwise.
UserTerminal openUserTerminal();

// Reads and drops what the terminal still sends (its answers to the door's last
// queries) until it has been quiet a moment, so that none reaches the shell.
void dropLateAnswers(const UserTerminal& terminal);

// The modes as found, once; safe to call again. Input not yet read is dropped.
void restoreUserTerminal(UserTerminal& terminal);

// Writes everything, or gives up quietly when the terminal has gone or has
// taken nothing for 2 s: false then.
bool writeToTerminal(int fd, std::string_view bytes);

// The output's flags as they were before the call (it is written without
// waiting meanwhile); safe to call again.
void restoreOutputFlags(UserTerminal& terminal);

}  // namespace qgate::call
