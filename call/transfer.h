// One download as the call runs it: the receiver, its folder, the sender's
// session followed through the door's output, and how it ends. The receiver is
// made to end by closing its line and is reaped as it ends, never waited for
// in the relay loop; one still running after its grace is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "call/arrivals.h"
#include "call/receive_folder.h"
#include "call/receiver.h"
#include "call/zmodem_start.h"
#include "call/zmodem_stream.h"

namespace qgate::call {

using TransferClock = std::chrono::steady_clock;

struct Transfer {
    Receiver receiver;
    std::filesystem::path folder;
    TransferClock::time_point started;
    ZmodemStream stream;
    std::string toReceiver;
    std::string afterSession;  // the door's output after the session, for the user once the receiver has ended
    bool closingSupplied = false;
    std::optional<TransferClock::time_point> overAt;       // the sender's session is over
    std::optional<TransferClock::time_point> endingSince;  // the receiver's line was closed
    std::optional<int> waitStatus;                         // once reaped
    bool killed = false;                                   // it did not end within its grace after its line was closed
    bool cancelled = false;                                // Ctrl+] c
    bool stalled = false;                                  // ended as the sender sent nothing for the transfer timeout
    StartCheck check;  // begun on the Zmodem start alone: not yet known to be a sender's
};

// Why the download failed, from how its receiver ended: "Zmodem download
// failed: the receiver ended with exit status 1, cancelled: ..."; none when it
// ended well.
std::optional<std::string> receiverFailure(const Transfer& transfer, std::chrono::seconds transferTimeout);

// The files moved into place against those the sender announced: each placed
// file with its announced length (rz writes an all-capitals name in small
// letters), then each announced file that never came.
std::vector<Download> matchDownloads(const std::vector<PlacedFile>& placed,
                                     const std::vector<AnnouncedFile>& announced);

}  // namespace qgate::call
