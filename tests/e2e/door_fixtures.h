// The door's two files as the end-to-end tests give it, and the steps that
// several of those tests take with the running door: to its protocol prompt,
// through the key wait of a report, and out with a clean end.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {

// A reading of the door's clock as its screens show it: MM-DD-YYYY and HH:MM:SS.
struct ClockReading {
    std::string date;
    std::string time;
};

// The readings the clock may give between two moments: each second of that span
// rounded either way, with a second to spare at both ends. At midnight also
// "24:00:00": the hour is not wrapped when the rounding carries into it.
inline std::vector<ClockReading> clockReadingsBetween(std::chrono::system_clock::time_point from,
                                                      std::chrono::system_clock::time_point to) {
    using SystemClock = std::chrono::system_clock;
    std::vector<ClockReading> readings;
    for (std::time_t second = SystemClock::to_time_t(from) - 2; second <= SystemClock::to_time_t(to) + 2; ++second) {
        std::tm local{};
        localtime_r(&second, &local);
        char date[16];
        char time[16];
        std::strftime(date, sizeof date, "%m-%d-%Y", &local);
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
        readings.push_back({date, time});
        if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) readings.push_back({date, "24:00:00"});
    }
    return readings;
}

// QGATE.CFG with its five items one a line: the door's name, the board's name,
// the files' directory, the file list and the port number.
inline std::string configFileNaming(std::string_view bbsName) {
    return "Quillgate New User Door\r\n" + std::string(bbsName) + "\r\nC:\\BBS\\FILES\r\nC:\\BBS\\SEND.LST\r\n2\r\n";
}

inline const std::string configFile = configFileNaming("The Test Board");

// The 31 lines of a DOOR.SYS as most BBS packages write it: line 2 speed 9600,
// line 4 node 1, line 10 John Doe, lines 12 and 13 the phones.
// clang-format off
inline constexpr std::array<std::string_view, 31> dropFileLineTexts = {
    "COM2:",           "9600",         "8",            "1",      "19200",
    "Y",               "Y",            "Y",            "Y",      "John Doe",
    "Springfield, IL", "555-123-4567", "555-765-4321", "SECRET", "10",
    "5",               "09/07/91",     "3600",         "60",     "GR",
    "23",              "Y",            "1,2,3",        "1",      "12/31/99",
    "0",               "X",            "0",            "0",      "0",
    "0",
};
// clang-format on

// The first count lines of that drop file, each ended by CR LF.
inline std::string dropFileLines(std::size_t count) {
    std::string file;
    for (std::size_t i = 0; i < count; ++i) file += std::string(dropFileLineTexts.at(i)) + "\r\n";
    return file;
}

// QGATE.CFG and DOOR.SYS of a BBS package, as kept in tests/fixtures/<name>.
inline FileSet fixtureFiles(const std::string& name) {
    FileSet files;
    for (const char* file : {"QGATE.CFG", "DOOR.SYS"}) {
        std::ifstream in(std::filesystem::path(QGATE_SOURCE_DIR) / "tests" / "fixtures" / name / file,
                         std::ios::binary);
        EXPECT_TRUE(in) << "fixture " << name << "/" << file;
        files[file] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The piece, count times over.
inline std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// A row's text as UTF-8: the text, then blanks up to 80 cells, one cell per code point.
inline std::string padded(std::string_view text) {
    std::size_t cells = 0;
    for (const char c : text) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return std::string(text) + std::string(screenColumns - cells, ' ');
}

// Caller terminals: a UTF-8 xterm, a plain CP437 terminal, a Latin-1 one, SyncTERM.
// The door started on the session's pty in a fresh directory holding `files`, on a
// terminal of `terminal`; `adjust` changes the launch before it starts.
inline bool startDoorIn(PtySession& session, std::optional<TempDirectory>& directory, const FileSet& files,
                        const TerminalOptions& terminal = {},
                        const std::function<void(LaunchOptions&)>& adjust = nullptr) {
    directory.emplace(files);
    LaunchOptions options = doorLaunch(directory->path(), terminal.charset);
    options.terminal = terminal;
    if (adjust) adjust(options);
    return session.start(options);
}

inline constexpr TerminalOptions utf8Terminal{};
inline constexpr TerminalOptions cp437Terminal{Charset::Cp437, QueryAnswers::Answer, DeviceAttributesReply::Vt100,
                                               KittyKeyboard::Unsupported};
inline constexpr TerminalOptions latin1Terminal{Charset::Latin1, QueryAnswers::Answer, DeviceAttributesReply::Vt100,
                                                KittyKeyboard::Unsupported};
inline constexpr TerminalOptions syncTerm{Charset::Cp437, QueryAnswers::Answer, DeviceAttributesReply::SyncTerm,
                                          KittyKeyboard::Unsupported};

// The protocol menu's line and its prompt, which the reply follows in column 34.
inline const std::string menuLine = "Press Z for Zmodem, Y for Ymodem, or P for Puma.";
inline const std::string menuPrompt = "Enter Desired Protocol [Z,Y,P]:  ";

// The clock screen's last row: the bottom edge of its box.
inline const std::string clockBottomEdge = "            ╙" + repeated("─", 33) + "╜";

// The first attention prompt's text begins on row 18 at column 18, after 17 blanks.
inline bool waitForWelcomePrompt(PtySession& session) {
    return session.waitUntil([&] { return session.cell(18, 18).text != " " && session.cell(18, 62).text != " "; },
                             "the attention prompt on row 18");
}

inline bool waitForClockScreen(PtySession& session) { return session.waitForText(12, 1, clockBottomEdge); }

// From the welcome prompt to the protocol prompt: one key for the prompt and one
// during the clock screen's wait, which the second prompt then takes.
inline bool goToProtocolPrompt(PtySession& session, int promptRow = 18) {
    if (!waitForWelcomePrompt(session)) return false;
    session.sendKeys(" ");
    if (!waitForClockScreen(session)) return false;
    session.sendKeys(" ");
    return session.waitForText(promptRow, 1, menuPrompt, std::chrono::seconds(15));
}

// Keys typed during the short pause before a key wait are discarded: types until the door ends.
inline void typeUntilTheDoorEnds(PtySession& session) {
    for (int attempt = 0; attempt < 20 && session.running(); ++attempt) {
        session.sendKeys("x");
        session.pump(std::chrono::milliseconds(250));
    }
}

// The door ended with status 0 and left the terminal as it found it.
inline void expectCleanExit(PtySession& session) {
    EXPECT_EQ(session.waitForExit(), (ExitStatus{false, 0}));
    EXPECT_TRUE(session.modesRestored());
}

}  // namespace qgate::e2e
