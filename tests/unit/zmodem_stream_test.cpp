// Following the sender's Zmodem frames: where its bytes end and what it announced.
#include "call/zmodem_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qgate::call {
namespace {

using namespace std::string_literals;

constexpr int zrqinit = 0, zfile = 4, zeof = 11, zfin = 8, zdata = 10;

std::string hex2(int value) {
    const char* digits = "0123456789abcdef";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// A hex header as lrzsz sends it: no XON after ZFIN.
std::string sentHexHeader(int type) {
    return "**\x18"
           "B" +
           hex2(type) + "00000000" + "1a2b" + "\r\x8A" + (type == zfin ? "" : "\x11");
}

// sz -e's escaping: every control byte, and ZDLE, as ZDLE and the byte xor 0x40.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || (u >= 0x80 && u < 0xA0)) {
            out += '\x18';
            out += static_cast<char>(c ^ 0x40);
        } else if (u == 0x7F) {
            out += "\x18l";
        } else if (u == 0xFF) {
            out += "\x18m";
        } else {
            out += c;
        }
    }
    return out;
}

// A binary header with a CRC-32 (its bytes escaped as the data are).
std::string binaryHeader(int type, std::uint32_t position = 0) {
    std::string bytes{static_cast<char>(type)};
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((position >> shift) & 0xFF);
    bytes += "\x01\x18\x7F\xFF"s;  // a CRC whose bytes need escaping
    return "*\x18"
           "C" +
           escaped(bytes);
}

// A data subpacket: its end is ZCRCE h, ZCRCG i, ZCRCQ j or ZCRCW k.
std::string subpacket(const std::string& data, char end) {
    return escaped(data) + "\x18" + end + escaped("\x18\x11\x02\x83"s);
}

// A session of one file, up to and with the sender's ZFIN.
std::string session(const std::string& name, const std::string& content) {
    const std::string info = name + "\0"s + std::to_string(content.size()) + " 14757165252 100644 0 1 " +
                             std::to_string(content.size()) + "\0"s;
    const std::size_t half = content.size() / 2;
    return "rz\r" + sentHexHeader(zrqinit) + binaryHeader(zfile) + subpacket(info, 'k') + binaryHeader(zdata) +
           subpacket(content.substr(0, half), 'i') + subpacket(content.substr(half), 'h') + sentHexHeader(zeof) +
           sentHexHeader(zfin);
}

// Data that looks like the sender's end once sz -e has escaped it.
const std::string lookAlikes =
    "start**\x02"
    "08**\x18"
    "B08"
    "\x18\x18\x18\x18\x18"
    "OO"
    "end"s;

struct StreamCase {
    const char* what;
    std::string stream;
    std::string sender;  // what the receiver must get
    std::string door;    // what is the door's own after the session
    bool closed;
};

std::vector<StreamCase> streamCases() {
    const std::string one = session("fake.bin", lookAlikes);
    const std::string again = sentHexHeader(zfin);
    return {
        {"closing OO, then text with O", one + "OO" + "OK bye\r\n", one + "OO", "OK bye\r\n", true},
        {"closing OO lost, text with O", one + "OK bye\r\n", one, "OK bye\r\n", false},
        {"closing OO lost, text with hex digits", one + "done 0\r\n", one, "done 0\r\n", false},
        {"closing OO lost, digits", one + "0123 files", one, "0123 files", false},
        {"ZFIN sent again before OO", one + again + "OO" + "Ok", one + again + "OO", "Ok", true},
        {"pads that start no header", one + "** Welcome back **", one, "** Welcome back **", false},
        {"OO and nothing after", one + "OO", one + "OO", "", true},
    };
}

struct Followed {
    std::string sender;
    std::string door;
    ZmodemStream stream;
};

Followed follow(const std::string& bytes, const std::vector<std::size_t>& cuts) {
    Followed out;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        followStream(out.stream, std::string_view(bytes).substr(start, cut - start), out.sender, out.door);
        start = cut;
    }
    followStream(out.stream, std::string_view(bytes).substr(start), out.sender, out.door);
    out.door += releaseHeldStream(out.stream);
    return out;
}

TEST(ZmodemStream, TheSendersBytesEndWhereItsSessionDoes) {
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.what);
        const Followed whole = follow(c.stream, {});
        EXPECT_EQ(whole.sender, c.sender);
        EXPECT_EQ(whole.door, c.door);
        EXPECT_EQ(whole.stream.closed, c.closed);
        ASSERT_EQ(whole.stream.files.size(), 1u);
        EXPECT_EQ(whole.stream.files[0].name, "fake.bin");
        EXPECT_EQ(whole.stream.files[0].length, lookAlikes.size());
    }
}

TEST(ZmodemStream, ReadsSplitAnywhereChangeNothing) {
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.what);
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            const Followed split = follow(c.stream, {cut});
            ASSERT_EQ(split.sender, c.sender) << "cut at " << cut;
            ASSERT_EQ(split.door, c.door) << "cut at " << cut;
            ASSERT_EQ(split.stream.files.size(), 1u) << "cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) everyByte.push_back(cut);
        const Followed bytewise = follow(c.stream, everyByte);
        EXPECT_EQ(bytewise.sender, c.sender);
        EXPECT_EQ(bytewise.door, c.door);
    }
}

// Text held after the ZFIN is the door's once nothing more comes.
TEST(ZmodemStream, HeldBytesAreReleasedToTheDoor) {
    const std::string one = session("a", "x");
    for (const std::string& tail : {"O"s, "**"s, "**\x18"s,
                                    "**\x18"
                                    "B0"s}) {
        SCOPED_TRACE(testing::PrintToString(tail));
        ZmodemStream stream;
        std::string sender, door;
        followStream(stream, one + tail, sender, door);
        EXPECT_EQ(sender, one);
        EXPECT_EQ(door, "");
        EXPECT_EQ(releaseHeldStream(stream), tail);
        EXPECT_EQ(stream.part, StreamPart::Over);
    }
}

TEST(ZmodemStream, FileInfoGivesNameAndLength) {
    struct Case {
        std::string info;
        std::string name;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"sub/inner.txt\0"
         "6 14757165252 100644 0 1 6\0"s,
         "sub/inner.txt", 6},
        {"big.iso\0"
         "4700000000 0 0\0"s,
         "big.iso", 4700000000ULL},
        {"nolength\0\0"s, "nolength", std::nullopt},
        {"noinfo"s, "noinfo", std::nullopt},
    };
    for (const Case& c : cases) {
        const AnnouncedFile file = parseFileInfo(c.info);
        EXPECT_EQ(file.name, c.name);
        EXPECT_EQ(file.length, c.length) << c.name;
    }
}

TEST(ZmodemStream, AZfileSentAgainIsOneFile) {
    const std::string one = session("a.txt", "abc");
    const std::size_t fileStart = one.find(binaryHeader(zfile));
    const std::size_t dataStart = one.find(binaryHeader(zdata));
    const std::string zfileAgain = one.substr(fileStart, dataStart - fileStart);
    const Followed followed = follow(one.substr(0, dataStart) + zfileAgain + one.substr(dataStart) + "OO", {});
    ASSERT_EQ(followed.stream.files.size(), 1u);
    EXPECT_EQ(followed.stream.files[0].length, 3u);
}

// Two files of one name in a batch are two files, not one sent again.
TEST(ZmodemStream, TwoFilesOfOneNameAreBothAnnounced) {
    const std::string first = session("x.txt", "first file");
    const std::string second = session("x.txt", "the second");
    const std::string batch =
        first.substr(0, first.size() - sentHexHeader(zfin).size()) + second.substr(second.find(binaryHeader(zfile)));
    const Followed followed = follow(batch + "OO", {});
    ASSERT_EQ(followed.stream.files.size(), 2u);
    EXPECT_EQ(followed.stream.files[0].name, "x.txt");
    EXPECT_EQ(followed.stream.files[1].name, "x.txt");
}

// A receiver that gave up leaves the sender's retries and cancel answer to be
// dropped, and the door's own text after them to be shown.
TEST(ZmodemStream, AnAbandonedSessionEndsAtTheDoorsText) {
    const std::string one = session("../evil.txt", "abc");
    const std::string offer = one.substr(0, one.find(binaryHeader(zdata)));
    const std::string retries = offer.substr(offer.find(binaryHeader(zfile)));
    for (std::size_t cut = 0; cut <= retries.size(); ++cut) {
        SCOPED_TRACE(cut);
        ZmodemStream stream;
        std::string sender, door;
        followStream(stream, offer + retries.substr(0, cut), sender, door);
        abandonSession(stream);
        followStream(stream, retries.substr(cut) + "\x18\x18\x18\b\b\b\r\n" + "done\r\n", sender, door);
        EXPECT_EQ(door, "done\r\n");
        EXPECT_EQ(stream.part, StreamPart::Over);
        // Each offer the receiver that is gone left unanswered is skipped: the
        // one before it went, and the one after, unless it came whole before.
        EXPECT_EQ(stream.replies, cut == 0 ? hexHeader(5) + hexHeader(5) : hexHeader(5));
    }
}

// A sender that takes the stand-in's skip rather than its cancel writes a line
// of its own and goes on to its ZFIN: the line is the door's to show, the ZFIN
// is answered, and the session ends with it.
TEST(ZmodemStream, AnAbandonedSenderThatGoesOnIsAnsweredToItsEnd) {
    const std::string one = session("/etc/x.txt", "abc");
    const std::string offer = one.substr(0, one.find(binaryHeader(zdata)));
    ZmodemStream stream;
    std::string sender, door;
    followStream(stream, offer, sender, door);
    abandonSession(stream);
    stream.replies.clear();
    followStream(stream, "sz: skipped: /etc/x.txt\n" + sentHexHeader(zfin), sender, door);
    EXPECT_EQ(door, "sz: skipped: /etc/x.txt\n");
    EXPECT_EQ(stream.replies, hexHeader(zfin));
    EXPECT_NE(stream.part, StreamPart::Over);
    followStream(stream, "OOdone\r\n", sender, door);
    EXPECT_EQ(stream.part, StreamPart::Over);
    EXPECT_EQ(door, "sz: skipped: /etc/x.txt\ndone\r\n");
}

// After the door's own text, a ZRQINIT is a new sender's start: the door's, to
// begin the next download with.
TEST(ZmodemStream, ANewStartAfterTheDoorsTextEndsTheAbandonedSession) {
    const std::string one = session("/etc/x.txt", "abc");
    const std::string offer = one.substr(0, one.find(binaryHeader(zdata)));
    ZmodemStream stream;
    std::string sender, door;
    followStream(stream, offer, sender, door);
    abandonSession(stream);
    followStream(stream, "sz: skipped: /etc/x.txt\n" + sentHexHeader(zrqinit) + "more", sender, door);
    EXPECT_EQ(door, "sz: skipped: /etc/x.txt\n" + sentHexHeader(zrqinit) + "more");
    EXPECT_EQ(stream.part, StreamPart::Over);
}

TEST(ZmodemStream, TheStandInsZfinIsLrzszs) {
    EXPECT_EQ(hexHeader(8),
              "**\x18"
              "B0800000000022d\r\x8A");
    ZmodemStream stream;
    std::string sender, door;
    followStream(stream, session("a", "b").substr(0, 40), sender, door);
    abandonSession(stream);
    followStream(stream, session("a", "b").substr(40) + "OO", sender, door);
    EXPECT_EQ(stream.replies, hexHeader(5) + hexHeader(8));
    EXPECT_TRUE(stream.closed);
}

// Other senders offer a file in a hex header: its line end is not the name's.
TEST(ZmodemStream, AFileOfferedInAHexHeader) {
    const std::string info =
        "hex.txt\0"
        "12 0 100644\0"s;
    const Followed followed = follow(sentHexHeader(zrqinit) + sentHexHeader(zfile) + subpacket(info, 'k'), {});
    ASSERT_EQ(followed.stream.files.size(), 1u);
    EXPECT_EQ(followed.stream.files[0].name, "hex.txt");
    EXPECT_EQ(followed.stream.files[0].length, 12u);
}

TEST(ZmodemStream, EveryFileOfABatchIsAnnounced) {
    const std::string first = session("one.txt", "first file");
    const std::string second = session("two.txt", std::string(3000, '\x18'));
    // One session with two files: the first's ZFIN left out.
    const std::string batch =
        first.substr(0, first.size() - sentHexHeader(zfin).size()) + second.substr(second.find(binaryHeader(zfile)));
    const Followed followed = follow(batch + "OO", {});
    ASSERT_EQ(followed.stream.files.size(), 2u);
    EXPECT_EQ(followed.stream.files[0].name, "one.txt");
    EXPECT_EQ(followed.stream.files[1].name, "two.txt");
    EXPECT_EQ(followed.stream.files[1].length, 3000u);
    EXPECT_TRUE(followed.stream.closed);
}

}  // namespace
}  // namespace qgate::call
