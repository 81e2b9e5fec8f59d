// qgate-call's hot keys, Ctrl+] and a command key, taken out of the caller's
// keys as plain bytes and as kitty keyboard events, in reads of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/hot_keys.h"

namespace qgate::call {
namespace {

struct KeyCase {
    const char* name;
    std::vector<std::string> reads;
    std::string toDoor;
    std::vector<HotKey> keys;
};

// GoogleTest finds this by the argument's namespace and prints the row's name where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const KeyCase& keyCase, std::ostream* out) { *out << keyCase.name; }

// Keeps one scanner over all the reads, since the prefix and an unfinished escape sequence are
// remembered between calls. With the reads a 1D and yb, the prefix from the first meets its y in
// the second: the joined result is ab with one YmodemReceive.
KeyScan feed(const std::vector<std::string>& reads, bool releaseAtEnd) {
    HotKeyScanner scanner;
    KeyScan all;
    for (const std::string& read : reads) {
        const KeyScan scan = scanKeys(scanner, read);
        all.toDoor += scan.toDoor;
        all.keys.insert(all.keys.end(), scan.keys.begin(), scan.keys.end());
    }
    if (releaseAtEnd) all.toDoor += releaseHeldKeys(scanner).toDoor;
    return all;
}

// clang-format off
const KeyCase keyCases[] = {
    {"PlainKeysPass",            {"z\r", "abc"},                        "z\rabc",            {}},
    {"YmodemHotKey",             {"\x1Dy"},                             "",                  {HotKey::YmodemReceive}},
    {"HotKeySplitAcrossReads",   {"a\x1D", "yb"},                       "ab",                {HotKey::YmodemReceive}},
    {"CommandsInEitherCase",     {"\x1DZ\x1Dh\x1DQ\x1D" "c\x1D?"},      "",
     {HotKey::ZmodemReceive, HotKey::HangUp, HotKey::Quit, HotKey::CancelTransfer, HotKey::Help}},
    {"UnknownCommand",           {"\x1Dx" "after"},                     "after",             {HotKey::Unknown}},
    {"PrefixTwiceSendsOne",      {"\x1D\x1D"},                          "\x1D",              {}},
    {"EscAfterPrefixCancels",    {"\x1D\x1B", "y"},                     "y",                 {}},
    {"CursorReportPasses",       {"\x1B[12;", "34R"},                   "\x1B[12;34R",       {}},
    {"ArrowKeyPasses",           {"\x1B[A\x1BOB"},                      "\x1B[A\x1BOB",      {}},
    {"AltKeyPasses",             {"\x1Bx"},                             "\x1Bx",             {}},
    {"LoneEscReleased",          {"\x1B"},                              "\x1B",              {}},
    // The terminal's answers to the door's queries may come between Ctrl+] and its command.
    {"AnswersBetweenPrefixAndCommand", {"\x1D", "\x1B[0n", "\x1B[5;1R\x1B[?1;2c", "h"}, "\x1B[0n\x1B[5;1R\x1B[?1;2c",
     {HotKey::HangUp}},
    {"KittyFlagsAnswerAfterPrefix", {"\x1B[93;5u", "\x1B[?0u", "\x1B[121u"}, "\x1B[?0u", {HotKey::YmodemReceive}},
    {"EscThenPrefix",            {"\x1B\x1Dh"},                         "\x1B",              {HotKey::HangUp}},
    // The kitty keyboard protocol as the door switches it on (flags 27): Ctrl+]
    // as key 93 with Ctrl, releases and modifier keys reported too, text as a third field.
    {"KittyPrefixAndCommand",    {"\x1B[93;5u", "\x1B[93;5:3u\x1B[121u"}, "\x1B[93;5:3u",    {HotKey::YmodemReceive}},
    {"KittyCommandFromText",     {"\x1B[93;5u\x1B[47;2;63u"},           "",                  {HotKey::Help}},
    {"KittyModifierKeysPass",    {"\x1B[93;5u\x1B[57442;5:3u\x1B[104;1:1u"}, "\x1B[57442;5:3u", {HotKey::HangUp}},
    {"KittyPrefixWithCapsLock",  {"\x1B[93;69u\x1B[122u"},              "",                  {HotKey::ZmodemReceive}},
    {"KittyPrefixTwice",         {"\x1B[93;5u\x1B[93;5u"},              "\x1B[93;5u",        {}},
    {"KittyOtherKeysPass",       {"\x1B[97u\x1B[93u\x1B[93;3u"},        "\x1B[97u\x1B[93u\x1B[93;3u", {}},
    {"KittyReleaseIsNoPrefix",   {"\x1B[93;5:3u"},                      "\x1B[93;5:3u",      {}},
    {"KittyCtrlLetterIsUnknown", {"\x1B[93;5u\x1B[121;5u"},             "",                  {HotKey::Unknown}},
};
// clang-format on

class HotKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HotKeyTest, SplitsKeysForTheDoorFromHotKeys) {
    const KeyCase& keyCase = GetParam();
    const KeyScan scan = feed(keyCase.reads, true);
    EXPECT_EQ(scan.toDoor, keyCase.toDoor);
    EXPECT_EQ(scan.keys, keyCase.keys);
}

// GoogleTest builds the test's name from this string, so a row's name must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(HotKeys, HotKeyTest, ::testing::ValuesIn(keyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(HotKeys, AnEscapeSequenceIsHeldUntilComplete) {
    HotKeyScanner scanner;
    EXPECT_EQ(scanKeys(scanner, "\x1B[9").toDoor, "");
    EXPECT_EQ(scanner.held, "\x1B[9");
    const KeyScan rest = scanKeys(scanner, "3;5u");
    // The two reads join to ESC [ 93;5u, which is Ctrl+] as a kitty event. Nothing goes to the
    // door: the sequence turns into the prefix state and the held bytes are used up.
    EXPECT_EQ(rest.toDoor, "");
    EXPECT_TRUE(scanner.prefixed);
    EXPECT_TRUE(scanner.held.empty());
}

TEST(HotKeys, AnOverlongSequenceIsPassedOn) {
    const std::string sequence = "\x1B[" + std::string(100, '1');
    // 102 bytes of a sequence that has no final byte. The scanner may let go of it in the scan or
    // at the release, as feed joins both; what counts is that no byte is lost or changed.
    const KeyScan scan = feed({sequence}, true);
    EXPECT_EQ(scan.toDoor, sequence);
}

TEST(HotKeys, HelpNamesEveryCommand) {
    const std::string help = hotKeyHelp();
    for (const char* command : {"z Zmodem", "y Ymodem", "c cancel", "h hang up", "q quit", "Ctrl+]"}) {
        EXPECT_NE(help.find(command), std::string::npos) << command;
    }
    // The help must fit on one row of an 80-column screen, with at least one column to spare.
    EXPECT_LT(help.size(), 80u);
}

}  // namespace
}  // namespace qgate::call
