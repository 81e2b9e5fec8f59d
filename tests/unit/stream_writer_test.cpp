#include "console/output/stream_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace qgate {
namespace {

// The letters start again after z, so pattern(28) ends in "zab". Each takes one column, so the
// length is also the number of columns.
std::string pattern(int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// Shows control bytes as <n> so a failing case reads plainly.
std::string visible(const std::string& bytes) {
    std::string out;
    // The byte has to be unsigned: where char is signed, 0xB3 would be negative and show as <-77>
    // instead of <179>.
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else
            out += "<" + std::to_string(c) + ">";
    }
    return out;
}

struct PrintCase {
    const char* name;
    int column;
    std::string text;
    PrintEnd end;
    std::string written;
    int endColumn;
};

void runCases(const PrintCase* first, const PrintCase* last) {
    for (const PrintCase* c = first; c != last; ++c) {
        SCOPED_TRACE(c->name);
        StreamState stream{c->column};
        std::string written = streamPrint(stream, c->text, c->end);
        EXPECT_EQ(visible(written), visible(c->written));
        EXPECT_EQ(stream.column, c->endColumn);
    }
}

// A text of n bytes from column c stays on its line while c + n is at most 81: 40 + 41 = 81 fits,
// but 40 + 62 = 102 gets a CR LF first and then ends in column 63. An empty text needs no room, so
// it fits even in column 81.
TEST(StreamWriter, FitCheckAgainstTheStreamColumn) {
    const PrintCase cases[] = {
        {"short text, NewLine", 1, "Hello", PrintEnd::NewLine, "Hello\r\n", 1},
        {"short text, Stay", 1, "Hello", PrintEnd::Stay, "Hello", 6},
        {"62 Stay at column 40", 40, pattern(62), PrintEnd::Stay, "\r\n" + pattern(62), 63},
        {"41 Stay at column 40 fits", 40, pattern(41), PrintEnd::Stay, pattern(41), 81},
        {"30 from column 60", 60, pattern(30), PrintEnd::Stay, "\r\n" + pattern(30), 31},
        {"21 from column 60 fits", 60, pattern(21), PrintEnd::Stay, pattern(21), 81},
        {"1 byte in column 81", 81, "x", PrintEnd::Stay, "\r\nx", 2},
        {"100 from column 2", 2, pattern(100), PrintEnd::Stay, "\r\n" + pattern(100), 101},
        {"empty text in column 40", 40, "", PrintEnd::Stay, "", 40},
        {"empty text in column 81", 81, "", PrintEnd::Stay, "", 81},
        {"empty NewLine in column 81", 81, "", PrintEnd::NewLine, "\r\n", 1},
        {"control bytes count in the fit check", 80, "\a\a", PrintEnd::Stay, "\r\n\a\a", 3},
    };
    runCases(std::begin(cases), std::end(cases));
}

// In column 1 a line end before the text would gain no room, so a longer text goes out whole and
// the column runs on past 81. After exactly 80 bytes NewLine adds one CR LF, not two.
TEST(StreamWriter, NoWrappingBeyondColumn80) {
    const PrintCase cases[] = {
        {"100 NewLine from column 1", 1, pattern(100), PrintEnd::NewLine, pattern(100) + "\r\n", 1},
        {"100 Stay from column 1", 1, pattern(100), PrintEnd::Stay, pattern(100), 101},
        {"80 NewLine: one CR LF", 1, pattern(80), PrintEnd::NewLine, pattern(80) + "\r\n", 1},
        {"200 Stay from column 1", 1, pattern(200), PrintEnd::Stay, pattern(200), 201},
    };
    runCases(std::begin(cases), std::end(cases));
}

// Past column 81 there are no columns left, yet an empty text never causes a line end.
TEST(StreamWriter, EmptyTextBeyondColumn81CausesNoLineEnd) {
    // The columns left are negative here, 81 - 101 = -20, so a check that only asks whether the
    // length exceeds them would end the line even for length 0.
    const PrintCase cases[] = {
        {"empty Stay in column 101", 101, "", PrintEnd::Stay, "", 101},
        {"empty NewLine in column 101", 101, "", PrintEnd::NewLine, "\r\n", 1},
        {"empty NextZone in column 101", 101, "", PrintEnd::NextZone, "\r\n", 1},
        {"empty Stay in column 82", 82, "", PrintEnd::Stay, "", 82},
    };
    runCases(std::begin(cases), std::end(cases));
}

TEST(StreamWriter, OneTextAfterAnother) {
    StreamState stream;
    EXPECT_EQ(streamPrint(stream, pattern(100), PrintEnd::Stay), pattern(100));
    EXPECT_EQ(stream.column, 101);
    EXPECT_EQ(visible(streamPrint(stream, "x", PrintEnd::Stay)), visible("\r\nx"));
    EXPECT_EQ(stream.column, 2);
    EXPECT_EQ(streamPrint(stream, pattern(79), PrintEnd::Stay), pattern(79));
    EXPECT_EQ(stream.column, 81);
    EXPECT_EQ(visible(streamPrint(stream, "", PrintEnd::NewLine)), visible("\r\n"));
    EXPECT_EQ(stream.column, 1);
}

TEST(StreamWriter, BytesAsWritten) {
    // The strings with byte 0 are given their length because a plain literal would end at the
    // first NUL. Each CR and each LF becomes a CR LF of its own, so the pair gives two. The column
    // counts on from the last byte that reset it: "\fabc" from column 70 ends in 4.
    const PrintCase cases[] = {
        {"byte 0 dropped", 1, std::string("A\0B", 3), PrintEnd::Stay, "AB", 3},
        {"only byte 0", 5, std::string("\0\0", 2), PrintEnd::Stay, "", 5},
        {"byte 7", 5, "\a", PrintEnd::Stay, "\a", 6},
        {"byte 9 as one byte", 1, "\t", PrintEnd::Stay, "\t", 9},
        {"byte 11 returns to column 1", 30, "\v", PrintEnd::Stay, "\v", 1},
        {"byte 12 returns to column 1", 30, "\f", PrintEnd::Stay, "\f", 1},
        {"bytes 28 to 31", 5, "\x1C\x1D\x1E\x1F", PrintEnd::Stay, "\x1C\x1D\x1E\x1F", 9},
        {"byte 10 as CR LF", 5, "\n", PrintEnd::Stay, "\r\n", 1},
        {"byte 13 as CR LF", 5, "\r", PrintEnd::Stay, "\r\n", 1},
        {"CR LF pair as two line ends", 1, "a\r\nb", PrintEnd::Stay, "a\r\n\r\nb", 2},
        {"byte 13 mid-text", 1, "AB\rCD", PrintEnd::Stay, "AB\r\nCD", 3},
        {"bytes 8 and 27 as they are", 1, "\x08\x1B[2J", PrintEnd::Stay, "\x08\x1B[2J", 6},
        {"high bytes as they are", 1, "\xB3\xC4\xFF", PrintEnd::Stay, "\xB3\xC4\xFF", 4},
        {"text after 12 counts from 1", 70, "\fabc", PrintEnd::Stay, "\fabc", 4},
    };
    runCases(std::begin(cases), std::end(cases));
}

TEST(StreamWriter, EveryOtherByteIsOneByteAndOneColumn) {
    for (int byte = 1; byte <= 255; ++byte) {
        // A tab can move the column by more than one, and bytes 10 to 13 return it to 1. Byte 0 is
        // dropped, so the loop starts after it.
        if (byte == 9 || byte == 10 || byte == 11 || byte == 12 || byte == 13) continue;
        SCOPED_TRACE(testing::Message() << "byte " << byte);
        StreamState stream{10};
        std::string text(1, static_cast<char>(byte));
        EXPECT_EQ(streamPrint(stream, text, PrintEnd::Stay), text);
        EXPECT_EQ(stream.column, 11);
    }
}

// A tab goes to column / 8 * 8 + 9 in whole numbers: from 7 to 9, but from 8 already to 17. The
// fit check counts it as one byte, so from column 80 it is written without a line end and leaves
// the column at 89.
TEST(StreamWriter, TabColumn) {
    struct Case {
        int column, endColumn;
    };
    // clang-format off
    const Case cases[] = {
        { 1,  9}, { 2,  9}, { 7,  9}, { 8, 17}, { 9, 17}, {15, 17},
        {16, 25}, {23, 25}, {24, 33}, {72, 81}, {73, 81}, {80, 89},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tab from column " << c.column);
        StreamState stream{c.column};
        EXPECT_EQ(streamPrint(stream, "\t", PrintEnd::Stay), "\t");
        EXPECT_EQ(stream.column, c.endColumn);
    }
}

TEST(StreamWriter, TabMovesTheColumnForTheNextText) {
    StreamState stream;
    EXPECT_EQ(streamPrint(stream, "abcdefg\t", PrintEnd::Stay), "abcdefg\t");
    EXPECT_EQ(stream.column, 17);
    // 65 bytes from column 17 need columns up to 81: one too many.
    EXPECT_EQ(visible(streamPrint(stream, pattern(65), PrintEnd::Stay)), visible("\r\n" + pattern(65)));
}

// Zones are 14 columns wide and start in 1, 15, 29, 43 and 57; from 57 on, the line ends instead.
// The fit check comes first: 20 bytes from column 70 go to a new line, end in column 21 and need 8
// spaces to reach 29.
TEST(StreamWriter, ZoneStep) {
    const PrintCase cases[] = {
        {"empty NextZone in column 1", 1, "", PrintEnd::NextZone, std::string(14, ' '), 15},
        {"2 bytes NextZone", 1, "AB", PrintEnd::NextZone, "AB" + std::string(12, ' '), 15},
        {"to zone 29", 15, "", PrintEnd::NextZone, std::string(14, ' '), 29},
        {"from column 44 to 57", 44, "", PrintEnd::NextZone, std::string(13, ' '), 57},
        {"from column 56 to 57", 56, "", PrintEnd::NextZone, " ", 57},
        {"from column 57 the line ends", 57, "", PrintEnd::NextZone, "\r\n", 1},
        {"from column 71 the line ends", 71, "", PrintEnd::NextZone, "\r\n", 1},
        {"from column 81 the line ends", 81, "", PrintEnd::NextZone, "\r\n", 1},
        {"55 bytes from column 4", 4, pattern(55), PrintEnd::NextZone, pattern(55) + "\r\n", 1},
        {"fit check and zone", 70, pattern(20), PrintEnd::NextZone, "\r\n" + pattern(20) + std::string(8, ' '), 29},
    };
    runCases(std::begin(cases), std::end(cases));
}

TEST(StreamWriter, ZoneStepFromEveryColumn) {
    for (int column = 1; column <= 81; ++column) {
        SCOPED_TRACE(testing::Message() << "from column " << column);
        StreamState stream{column};
        std::string written = streamPrint(stream, "", PrintEnd::NextZone);
        EXPECT_NE(stream.column, 71);
        if (column <= 56) {
            // Whole-number division finds the zone: from 44, 43 / 14 = 3, and 3 * 14 + 15 = 57. A
            // column that starts a zone moves on by a full zone, 15 to 29.
            int zoneStart = (column - 1) / 14 * 14 + 15;
            EXPECT_EQ(written, std::string(zoneStart - column, ' '));
            EXPECT_EQ(stream.column, zoneStart);
        } else {
            EXPECT_EQ(visible(written), visible("\r\n"));
            EXPECT_EQ(stream.column, 1);
        }
    }
}

TEST(StreamWriter, BytesWithoutFitCheck) {
    struct Case {
        const char* name;
        int column;
        std::string bytes, written;
        int endColumn;
    };
    // streamBytes changes bytes and counts columns as streamPrint does, but adds no line end for
    // lack of room: 75 + 20 = 95 stays on the line.
    const Case cases[] = {
        {"no line end before a long text", 75, pattern(20), pattern(20), 95},
        {"empty", 90, "", "", 90},
        {"byte 0 dropped", 3, std::string("a\0b", 3), "ab", 5},
        {"byte 13 as CR LF", 40, "ok\r", "ok\r\n", 1},
        {"tab as one byte", 8, "\t", "\t", 17},
        {"byte 12 returns to column 1", 50, "\fx", "\fx", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamState stream{c.column};
        EXPECT_EQ(visible(streamBytes(stream, c.bytes)), visible(c.written));
        EXPECT_EQ(stream.column, c.endColumn);
    }
}

TEST(StreamWriter, LineEnd) {
    StreamState stream{45};
    EXPECT_EQ(visible(streamLineEnd(stream)), visible("\r\n"));
    EXPECT_EQ(stream.column, 1);
    // A line end is written in column 1 too, so two in a row leave an empty line.
    EXPECT_EQ(visible(streamLineEnd(stream)), visible("\r\n"));
    EXPECT_EQ(stream.column, 1);
}

}  // namespace
}  // namespace qgate
