// Which character set the door speaks to the caller's terminal when nothing sets
// it: measured at start on terminals that do and do not decode UTF-8, the probe
// gone again; and CTerm's exact glyphs of the control bytes with DoorWay on.
#include <csignal>
#include <optional>
#include <regex>
#include <string>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

const std::string rule = repeated("─", 78);  // the welcome screen's row 3

// The door's launch with neither QGATE_CHARSET nor a locale, or with LANG alone.
LaunchOptions unsetLaunch(const std::filesystem::path& directory, const TerminalOptions& terminal,
                          std::optional<std::string> lang) {
    LaunchOptions options = doorLaunch(directory, terminal.charset);
    options.terminal = terminal;
    options.environmentAdditions.erase("QGATE_CHARSET");
    options.environmentRemovals = {"QGATE_CHARSET", "LC_ALL", "LC_CTYPE", "LANG"};
    if (lang) {
        options.environmentRemovals.pop_back();
        options.environmentAdditions["LANG"] = *lang;
    }
    return options;
}

struct CharsetCase {
    const char* name;
    TerminalOptions terminal;
    std::optional<std::string> lang;
    bool utf8Sent;
};

void PrintTo(const CharsetCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const CharsetCase charsetCases[] = {
    {"utf8_terminal_without_locale",  utf8Terminal,   std::nullopt,   true},
    {"utf8_terminal_with_c_locale",   utf8Terminal,   "C",            true},
    {"cp437_terminal_in_utf8_locale", cp437Terminal,  "C.UTF-8",      false},
    {"latin1_terminal_in_utf8_locale", latin1Terminal, "en_US.UTF-8", false},
    {"syncterm_in_utf8_locale",       syncTerm,       "C.UTF-8",      false},
};
// clang-format on

class CharsetE2eTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetE2eTest, TheTerminalsOwnCharsetIsSpoken) {
    const CharsetCase& c = GetParam();
    TempDirectory directory({{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFileLines(21)}});
    PtySession session;
    ASSERT_TRUE(session.start(unsetLaunch(directory.path(), c.terminal, c.lang)));
    ASSERT_TRUE(waitForWelcomePrompt(session));
    const std::string& raw = session.rawOutput();
    EXPECT_EQ(raw.find("\xE2\x94\x80") != std::string::npos, c.utf8Sent) << "the rule in UTF-8";
    // In CP437 the rule's glyph is sent as itself, then again or repeated by REP where the terminal draws it.
    static const std::regex cp437Rule("\xC4(\xC4\xC4|\x1B\\[[0-9]+b)");
    EXPECT_EQ(std::regex_search(raw, cp437Rule), !c.utf8Sent) << "the rule in CP437";
    if (c.terminal.charset != Charset::Latin1) {
        EXPECT_EQ(session.rowText(3), padded(rule)) << session.screenDump();
    }
    // CTerm's answer decides without a probe.
    EXPECT_EQ(raw.find("\xC3\xA9") != std::string::npos,
              c.terminal.deviceAttributes != DeviceAttributesReply::SyncTerm);
    session.sendSignal(SIGTERM);
    expectCleanExit(session);
}

INSTANTIATE_TEST_SUITE_P(Charsets, CharsetE2eTest, ::testing::ValuesIn(charsetCases),
                         [](const ::testing::TestParamInfo<CharsetCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CharsetProbeE2eTest, TheScreenIsLeftAsTheBbsLeftIt) {
    for (const TerminalOptions& terminal : {utf8Terminal, cp437Terminal}) {
        SCOPED_TRACE(terminal.charset == Charset::Utf8 ? "UTF-8 terminal" : "CP437 terminal");
        // No files: the door reports that and waits for a key, below what the BBS wrote.
        TempDirectory directory;
        PtySession session;
        ASSERT_TRUE(session.start(unsetLaunch(directory.path(), terminal, std::nullopt)));
        session.showOnTerminal("\x1B[2J\x1B[5;1HThe BBS was here\x1B[6;1HOpening the door... ");
        ASSERT_TRUE(session.waitUntil(
            [&] {
                return !session.rowText(7).starts_with(std::string(80, ' ')) ||
                       !session.rowText(8).starts_with(std::string(80, ' '));
            },
            "the report below the BBS's lines"));
        session.pump(std::chrono::milliseconds(100));
        EXPECT_EQ(session.rowText(5), padded("The BBS was here"));
        EXPECT_EQ(session.rowText(6), padded("Opening the door... ")) << session.screenDump();
        typeUntilTheDoorEnds(session);
        expectCleanExit(session);
    }
}

TEST(DoorWayGlyphsE2eTest, ControlKeysTypedIntoTheReplyShowTheirPictures) {
    TempDirectory directory({{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFileLines(21)}});
    PtySession session;
    LaunchOptions options = doorLaunch(directory.path(), Charset::Cp437);
    options.terminal = syncTerm;
    ASSERT_TRUE(session.start(options));
    ASSERT_TRUE(goToProtocolPrompt(session));
    ASSERT_TRUE(session.doorwayOn());
    session.sendKeys("\x01\x04\x10\x16\x18");  // Ctrl+A, Ctrl+D, Ctrl+P, Ctrl+V, Ctrl+X
    EXPECT_TRUE(session.waitUntil([&] { return session.rowText(18) == padded(menuPrompt + "☺♦►▬↑"); },
                                  "the pictures in the reply"));
    session.sendKeys(
        "\x15"
        "n\r");
    expectCleanExit(session);
}

}  // namespace
}  // namespace qgate::e2e
