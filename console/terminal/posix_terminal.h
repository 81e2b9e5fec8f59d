// The real terminal: standard input and output, termios, O_NONBLOCK output,
// and the hang-up signals, all waited on with ppoll so a hang-up ends any wait.
#pragma once

#include <termios.h>
#include <csignal>

#include "console/terminal/terminal_port.h"

namespace qgate {

struct PosixTerminal final : TerminalPort {
    PosixTerminal();
    ~PosixTerminal() override;
    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    bool inputIsTerminal() const override { return inputTerminal; }
    bool outputIsTerminal() const override { return outputTerminal; }
    ReadStatus read(std::string& into, Clock::time_point deadline) override;
    void write(std::string_view bytes) override;
    void writeInputTerminal(std::string_view bytes) override;
    bool sleepUntil(Clock::time_point deadline) override;
    Clock::time_point now() const override { return Clock::now(); }
    void setRawMode(bool raw) override;
    bool hangupRequested() const override;

  private:
    bool inputTerminal = false;
    bool outputTerminal = false;
    bool raw = false;
    bool outputGone = false;
    bool termiosSaved = false;
    termios savedModes{};
    int savedOutputFlags = 0;
    sigset_t waitMask{};  // the signal mask while waiting: hang-up signals let through
    // Standard input's terminal for writing, while standard output is not a terminal; -1: none.
    int inputTerminalOutput = -1;
    bool inputTerminalGone = false;

    void writeAll(int descriptor, std::string_view bytes, bool& gone);
};

}  // namespace qgate
