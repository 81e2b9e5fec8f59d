// Finding the Zmodem start (and the sender's ZFIN) in a door's output that
// comes in reads of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/zmodem_start.h"

namespace qgate::call {
namespace {

using namespace std::string_literals;

// What a sender (lrzsz's sz) writes first: "rz\r", then ZRQINIT as a hex header.
const std::string senderStart =
    "rz\r**\x18"
    "B00000000000000\r\x8A\x11"s;
const std::string header =
    "**\x18"
    "B00000000000000\r\x8A\x11"s;

struct Fed {
    std::string toTerminal;  // everything shown, held bytes released at the end
    int starts = 0;
    std::string toReceiver;
};

// Feeds the reads in order, as the relay does, and gathers what each side got.
Fed feed(const std::vector<std::string>& reads) {
    SequenceDetector detector;
    Fed fed;
    for (const std::string& read : reads) {
        // Once started, the output is the receiver's.
        if (fed.starts > 0) {
            fed.toReceiver += read;
            continue;
        }
        const SequenceScan scan = scanForSequence(detector, read);
        fed.toTerminal += scan.before;
        if (scan.found) {
            ++fed.starts;
            fed.toReceiver += scan.fromSequence;
        }
    }
    fed.toTerminal += releaseHeld(detector);
    return fed;
}

TEST(ZmodemStart, FoundInOneRead) {
    const Fed fed = feed({"Starting the download\r\n" + senderStart});
    EXPECT_EQ(fed.starts, 1);
    EXPECT_EQ(fed.toTerminal, "Starting the download\r\nrz\r");
    EXPECT_EQ(fed.toReceiver, header);
}

TEST(ZmodemStart, FoundWhereverTheReadsSplitIt) {
    const std::string output = "text before " + senderStart + "and the first frame";
    const std::size_t start = output.find('*');
    for (std::size_t split = 1; split < output.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        const Fed fed = feed({output.substr(0, split), output.substr(split)});
        EXPECT_EQ(fed.starts, 1);
        // Nothing of the start reaches the terminal, whichever read held it.
        EXPECT_EQ(fed.toTerminal, output.substr(0, start));
        EXPECT_EQ(fed.toReceiver, output.substr(start));
    }
}

TEST(ZmodemStart, FoundInReadsOfOneByte) {
    std::vector<std::string> reads;
    for (const char byte : "menu " + senderStart) reads.emplace_back(1, byte);
    const Fed fed = feed(reads);
    EXPECT_EQ(fed.starts, 1);
    EXPECT_EQ(fed.toTerminal, "menu rz\r");
    EXPECT_EQ(fed.toReceiver, header);
}

TEST(ZmodemStart, MorePadsBeforeTheStartAreText) {
    const Fed fed = feed({"***",
                          "*\x18"
                          "B00"});
    EXPECT_EQ(fed.starts, 1);
    EXPECT_EQ(fed.toTerminal, "**");
    EXPECT_EQ(fed.toReceiver,
              "**\x18"
              "B00");
}

// Text that looks like the start in part goes to the terminal unchanged, in order.
TEST(ZmodemStart, LookAlikesInOrdinaryTextAreShown) {
    const std::vector<std::string> lookAlikes = {
        "** Important ** read the rules",
        "**B00 without ZDLE",
        "*\x18"
        "B00 with one pad",
        "**\x18"
        "b00 in lower case",
        "**\x18"
        "B01 is ZRINIT, an upload request",
        "**\x18"
        "A00 a binary header",
        "**\x18"
        "B0",
        "a star at the end *",
        "**\x18\x18"
        "B00",
    };
    for (const std::string& text : lookAlikes) {
        SCOPED_TRACE(text);
        const Fed whole = feed({text});
        EXPECT_EQ(whole.starts, 0);
        EXPECT_EQ(whole.toTerminal, text);
        for (std::size_t split = 1; split < text.size(); ++split) {
            const Fed parts = feed({text.substr(0, split), text.substr(split)});
            EXPECT_EQ(parts.starts, 0);
            EXPECT_EQ(parts.toTerminal, text);
        }
    }
}

TEST(ZmodemStart, APossibleStartIsHeldUntilTheNextReadOrItsRelease) {
    SequenceDetector detector;
    SequenceScan scan = scanForSequence(detector, "Press a key **\x18");
    EXPECT_EQ(scan.before, "Press a key ");
    EXPECT_FALSE(scan.found);
    scan = scanForSequence(detector, "C");
    EXPECT_EQ(scan.before,
              "**\x18"
              "C");
    EXPECT_EQ(releaseHeld(detector), "");

    scanForSequence(detector, "more **");
    EXPECT_EQ(releaseHeld(detector), "**");
    EXPECT_EQ(detector.matched, 0u);
}

TEST(ZmodemStart, TwoStartsInARowAreFoundOneAfterTheOther) {
    SequenceDetector detector;
    const SequenceScan first = scanForSequence(detector, header + "a" + header);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.fromSequence, header + "a" + header);
    EXPECT_EQ(detector.matched, 0u);
}

// A start that the sender's next frame confirms is a download; one that only
// its ZRQINIT follows is kept as the door's bytes until it is given up.
TEST(ZmodemStart, TheSendersNextFrameConfirmsTheStart) {
    const auto now = std::chrono::steady_clock::now();
    const std::string zfile =
        "**\x18"
        "B0400000000aabb\r\x8A\x11"s;
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        bool pending;
    } cases[] = {
        {"the text alone", {header, "menu> "}, true},
        {"ZRQINIT sent again", {header, "x", header}, true},
        {"a file offered", {header, zfile}, false},
        {"a file in a later read", {header, "**\x18", "B04000000", "00aabb\r"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartCheck check;
        beginStartCheck(check, now);
        EXPECT_EQ(check.deadline, now + startConfirmTime);
        ZmodemStream stream;
        std::string receiver, door, kept;
        for (const std::string& read : c.reads) {
            followStream(stream, read, receiver, door);
            watchStartCheck(check, read, stream);
            if (check.pending) kept += read;
        }
        EXPECT_EQ(check.pending, c.pending);
        if (c.pending) {
            EXPECT_EQ(check.doorBytes, kept);
        }
    }
}

TEST(ZmodemStart, AFloodWithoutAFrameGivesTheStartUpAtOnce) {
    const auto now = std::chrono::steady_clock::now();
    StartCheck check;
    beginStartCheck(check, now);
    ZmodemStream stream;
    std::string receiver, door;
    const std::string flood(startCheckBytes + 1, 'x');
    followStream(stream, header + flood, receiver, door);
    watchStartCheck(check, header + flood, stream);
    EXPECT_TRUE(check.pending);
    EXPECT_LE(check.deadline, now);
}

}  // namespace
}  // namespace qgate::call
