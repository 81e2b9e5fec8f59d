/*
 * Checks small pieces of the door's text: the time and date, the replies to the protocol menu, and
 * two prompts drawn on a screen model. The formatting functions are tested with plain numbers
 * first, then with clock readings built from a local time, so the result does not hang on the
 * moment of the run. The prompts are printed into a ScreenModel, whose cells and cursor are then
 * read back.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "door/attention_prompt.h"
#include "door/clock_text.h"
#include "door/protocol_menu.h"

namespace qgate {
namespace {

// From 50 hundredths on, the second goes up and carries into minutes and hours: 12:34:59.50 gives
// 12:35:00. The hour is not taken back to 0, so 23:59:59.50 gives 24:00:00.
TEST(ClockText, TimeRoundsToTheNearestSecondWithoutWrappingTheHour) {
    struct Case {
        int hour, minute, second, hundredths;
        const char* text;
    } cases[] = {
        {9, 5, 7, 49, "09:05:07"},    {9, 5, 7, 50, "09:05:08"},    {0, 0, 0, 0, "00:00:00"},
        {12, 34, 59, 50, "12:35:00"}, {12, 59, 59, 99, "13:00:00"}, {23, 59, 59, 49, "23:59:59"},
        {23, 59, 59, 50, "24:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatTime(c.hour, c.minute, c.second, c.hundredths), c.text);
    }
}

// A reading of the system clock at that local time, plus the nanoseconds.
timespec localReading(int year, int month, int day, int hour, int minute, int second, long nanoseconds) {
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so March 1991 is stored as 91 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving time applies on that date.
    fields.tm_isdst = -1;
    return timespec{std::mktime(&fields), nanoseconds};
}

// Nanoseconds are cut to hundredths, not rounded: 495,000,000 becomes 49 and the second stays 07.
// Rounding there as well would give 50 and then 08.
TEST(ClockText, ClockIsReadToTheHundredthAndRoundedOnlyThen) {
    struct Case {
        int hour, minute, second;
        long nanoseconds;
        const char* text;
    } cases[] = {
        {23, 59, 59, 499'000'000, "23:59:59"}, {23, 59, 59, 499'999'999, "23:59:59"},
        {23, 59, 59, 500'000'000, "24:00:00"}, {9, 5, 7, 495'000'000, "09:05:07"},
        {9, 5, 7, 490'000'000, "09:05:07"},    {9, 5, 7, 500'000'000, "09:05:08"},
        {9, 5, 7, 999'999'999, "09:05:08"},    {0, 0, 0, 0, "00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.nanoseconds) + " ns");
        EXPECT_EQ(timeTextAt(localReading(1991, 3, 5, c.hour, c.minute, c.second, c.nanoseconds)), c.text);
    }
    // The time of this reading rounds to 24:00:00, and the date stays on the same day to match it.
    EXPECT_EQ(dateTextAt(localReading(1991, 3, 5, 23, 59, 59, 999'999'999)), "03-05-1991");
}

TEST(ClockText, DateIsMonthDayYearWithLeadingZeros) {
    EXPECT_EQ(formatDate(1991, 3, 5), "03-05-1991");
    EXPECT_EQ(formatDate(2026, 12, 20), "12-20-2026");
    // The current date and time differ with each run, so only the lengths of MM-DD-YYYY and
    // HH:MM:SS are checked.
    EXPECT_EQ(dateText().size(), 10u);
    EXPECT_EQ(timeText().size(), 8u);
}

TEST(ProtocolMenu, RepliesThatBringTheMenuBack) {
    struct Case {
        const char* reply;
        bool back;
    } cases[] = {
        {"", true},   {"A", true},  {"M", true},  {"O", true},   {"W", true},   {"!", true},
        {"}", true},  {"0", true},  {"9", true},  {"\\", true},  {"~", true},   {",", true},
        {"N", false}, {"X", false}, {"Z", false}, {"Y", false},  {"P", false},  {"-", false},
        {"=", false}, {"+", false}, {"_", false}, {"ZM", false}, {"AA", false}, {"a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Case and length count: "A" brings the menu back, "a" and "AA" do not, and an empty reply
        // does.
        EXPECT_EQ(bringsMenuBack(c.reply), c.back);
    }
}

TEST(ProtocolMenu, UpperCasesOnlyAsciiLetters) {
    EXPECT_EQ(upperCaseAscii("zmodem"), "ZMODEM");
    // "{" comes right after "z" in ASCII, so it catches a range that reaches one too far.
    EXPECT_EQ(upperCaseAscii("a-z{"), "A-Z{");
    EXPECT_EQ(upperCaseAscii("\x87\x81\xA4"), "\x87\x81\xA4");  // code page 437 letters stay
}

TEST(AttentionPrompt, WelcomeInvitationIsDrawnFromRowEighteen) {
    ScreenModel screen;
    locate(screen, afterWelcomePrompt.row, afterWelcomePrompt.column);
    printText(screen, afterWelcomePrompt.promptText, afterWelcomePrompt.textEnd);
    printText(screen, "", PrintEnd::NewLine);
    // Columns count from 1 and characters from 0, so column 18 holds character 17 of a text that
    // starts in column 1.
    EXPECT_EQ(cellAt(screen, 18, 18).glyph, afterWelcomePrompt.promptText[17]);
    EXPECT_EQ(screen.row, 19);
    EXPECT_EQ(screen.column, 1);
    // Cells nothing was printed to stay unknown, so the prompt has not touched this part of row
    // 17.
    for (int column = 40; column <= 80; ++column) EXPECT_FALSE(cellAt(screen, 17, column).known);

    // Drawn on the same model, so locate has to move the cursor away from where the first prompt
    // left it.
    locate(screen, afterClockPrompt.row, afterClockPrompt.column);
    printText(screen, afterClockPrompt.promptText, afterClockPrompt.textEnd);
    printText(screen, "", PrintEnd::NewLine);
    EXPECT_EQ(cellAt(screen, 21, 58).glyph, 's');
    EXPECT_EQ(screen.row, 23);
    EXPECT_EQ(screen.column, 1);
}

}  // namespace
}  // namespace qgate
