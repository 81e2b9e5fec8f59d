// lrzsz's receiver (rz, rb) on the caller's side of the line: it runs in the
// downloads directory on one end of a socket pair whose other end qgate-call
// carries to and from the door's pty. Not the pty itself: lrzsz would set the
// pty's modes, which on Linux are the door's own; nor a pty of its own, since
// lrzsz flushes its tty's queues on exit and would drop its last bytes there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace qgate::call {

enum class Protocol { Zmodem, Ymodem };

std::string_view protocolName(Protocol protocol);

struct Receiver {
    Protocol protocol = Protocol::Zmodem;
    pid_t pid = -1;
    int line = -1;          // our end of the line, non-blocking
    int errors = -1;        // the receiver's standard error, non-blocking
    std::string errorText;  // what it wrote there, its last lines
};

// Starts rz -E (Zmodem) or rb -E (Ymodem), or lrzsz's l-names, in the folder
// (a fresh one of this transfer's own: nothing there to write over or through).
// Raises CallFailure when it cannot be started.
Receiver startReceiver(Protocol protocol, const std::filesystem::path& folder);

// Reads what the receiver wrote to its standard error so far.
void readReceiverErrors(Receiver& receiver);

// The last line it wrote there, or empty; lrzsz's "caught signal -1; exiting"
// after an error names the error's line instead.
std::string lastErrorLine(const Receiver& receiver);

// Closes our ends; the receiver sees the end of its line.
void closeReceiverLine(Receiver& receiver);

// Ends the receiver at once, without a word to the other end of its line
// (SIGKILL), reaps it and closes our ends.
void stopReceiver(Receiver& receiver);

}  // namespace qgate::call
