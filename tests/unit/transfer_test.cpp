// A download's end: the files placed against those announced, and the note
// on a receiver that did not end well.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "call/transfer.h"

namespace qgate::call {
namespace {

// Names match without regard to case, and the placed file's spelling is kept. Placed files come
// first in their own order, then the announced ones that were never placed.
TEST(Transfer, PlacedFilesTakeTheirAnnouncedLengthsAndMissingOnesAreListed) {
    const std::vector<PlacedFile> placed = {{"readme.txt", 10, "", "", ""}, {"extra.bin", 5, "", "", ""}};
    const std::vector<AnnouncedFile> announced = {{"README.TXT", 12}, {"gone.zip", 700}};
    const std::vector<Download> downloads = matchDownloads(placed, announced);
    // Fatal, as the checks below index up to the third entry.
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[0].name, "readme.txt");
    EXPECT_EQ(downloads[0].announced, std::optional<std::uint64_t>(12));
    // A file nobody announced has no length at all, which differs from an announced length of 0.
    EXPECT_FALSE(downloads[1].announced.has_value());
    EXPECT_EQ(downloads[2].name, "gone.zip");
    EXPECT_FALSE(downloads[2].received);
    EXPECT_EQ(downloads[2].announced, std::optional<std::uint64_t>(700));
}

// Builds a wait status as Linux lays it out: the exit code in the second byte, so exited(1) is 256
// and the low seven bits, zero, mean a normal exit.
int exited(int code) { return (code & 0xFF) << 8; }
// A signal's number sits in the low seven bits, so SIGTERM gives 15.
int signalled(int signal) { return signal & 0x7F; }

// An empty note means that no failure is told. Where both cancelled and stalled are set, the note
// gives only the stall, and the line end of the error text is left off.
struct FailureCase {
    const char* name;
    int waitStatus;
    bool killed, cancelled, stalled;
    std::string errors;
    std::optional<std::string> note;
};

// clang-format off
const FailureCase failureCases[] = {
    {"EndedWell", exited(0), false, false, false, "", std::nullopt},
    {"ExitStatus", exited(1), false, false, false, "rz: garbage\n",
     "Zmodem download failed: the receiver ended with exit status 1: rz: garbage"},
    {"Cancelled", signalled(SIGTERM), false, true, false, "",
     "Zmodem download failed: the receiver ended with signal 15, cancelled"},
    {"Stalled", signalled(SIGTERM), false, true, true, "",
     "Zmodem download failed: the receiver ended with signal 15, ended as the sender sent nothing for 60 s"},
    {"Killed", signalled(SIGKILL), true, false, false, "",
     "Zmodem download failed: the receiver ended with signal 9, ended as it did not end by itself"},
};
// clang-format on

TEST(Transfer, TheReceiversEndIsToldAsItWas) {
    for (const FailureCase& failure : failureCases) {
        Transfer transfer;
        transfer.waitStatus = failure.waitStatus;
        transfer.killed = failure.killed;
        transfer.cancelled = failure.cancelled;
        transfer.stalled = failure.stalled;
        transfer.receiver.errorText = failure.errors;
        // The 60 seconds passed here are the figure that the stalled case's note repeats.
        EXPECT_EQ(receiverFailure(transfer, std::chrono::seconds(60)), failure.note) << failure.name;
    }
    EXPECT_EQ(receiverFailure(Transfer{}, std::chrono::seconds(60)), std::nullopt) << "not ended yet";
}

}  // namespace
}  // namespace qgate::call
