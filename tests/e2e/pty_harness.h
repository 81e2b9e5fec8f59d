// End-to-end harness: runs a program on a pseudo-terminal of 80x25 and reads its
// output back through libvterm, as a caller's terminal would show it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/vterm_screen.h"

namespace qgate::e2e {

inline constexpr int screenRows = 25;
inline constexpr int screenColumns = 80;
inline constexpr std::chrono::milliseconds defaultTimeout{10000};

// Files by name, their content as bytes.
using FileSet = std::map<std::string, std::string>;

// A fresh directory under the system's temporary directory, holding the given files
// (name, content as bytes); removed with everything in it when the object goes.
class TempDirectory {
  public:
    explicit TempDirectory(const FileSet& files = {});
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void writeFile(const std::string& name, std::string_view content) const;
    std::optional<std::string> readFile(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

// How the terminal's bytes are read: UTF-8, raw CP437 as SyncTERM reads them, or
// raw Latin-1 (libvterm without UTF-8, C1 controls included).
enum class Charset { Utf8, Cp437, Latin1 };

// Whether the terminal answers queries (CPR, DA, DSR) at all.
enum class QueryAnswers { Answer, Never };

// The reply to the primary device attributes query (DA, CSI c).
enum class DeviceAttributesReply { Vt100, SyncTerm };

// Whether the terminal speaks the kitty keyboard protocol (answers CSI ? u).
enum class KittyKeyboard { Unsupported, Supported };

struct TerminalOptions {
    Charset charset = Charset::Utf8;
    QueryAnswers answers = QueryAnswers::Answer;
    DeviceAttributesReply deviceAttributes = DeviceAttributesReply::Vt100;
    KittyKeyboard kittyKeyboard = KittyKeyboard::Unsupported;
    int rows = screenRows;  // the window's height, 80 columns wide; the door's model is 25 rows whatever it is
};

// What the program's standard input or output is connected to.
enum class StreamTarget { Terminal, Pipe, File };

struct LaunchOptions {
    std::string program = QGATE_BINARY;
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;  // empty: the test's own
    std::map<std::string, std::string> environmentAdditions;
    std::vector<std::string> environmentRemovals;
    TerminalOptions terminal;
    StreamTarget input = StreamTarget::Terminal;
    std::string inputFileContent;  // the file's bytes when input is File
    StreamTarget output = StreamTarget::Terminal;
};

// The door's usual launch: the real qgate in a directory, with QGATE_CHARSET set to
// match the terminal's charset.
LaunchOptions doorLaunch(const std::filesystem::path& workingDirectory, Charset charset);

struct ExitStatus {
    bool killedBySignal = false;
    int code = 0;  // the exit status, or the signal's number when killed by one
    bool operator==(const ExitStatus&) const = default;
};

// One screen cell as the terminal shows it.
struct Cell {
    std::string text;  // the character as UTF-8; a blank for a cell never written
    char32_t character = U' ';
    int foreground = 7;  // terminal palette index 0-15 (SGR 30-37: 0-7, 90-97: 8-15)
    int background = 0;  // terminal palette index 0-15 (SGR 40-47: 0-7)
    bool blink = false;
    bool bold = false;
    bool reverse = false;

    // The same colours as PC text colour numbers (1 blue, 4 red: red and blue swapped).
    int pcForeground() const;
    int pcBackground() const;
};

// Converts between the terminal's ANSI palette index and the PC's colour number;
// the mapping is its own inverse. -1 stays -1.
int pcColorFromAnsi(int ansiIndex);

struct Position {
    int row = 1;
    int column = 1;
    bool operator==(const Position&) const = default;
};

// A whole screen as expected: for each cell an optional text and optional door colours
// (foreground 0-31, 16 and up blinking; background compared modulo 8). A cell or colour
// left empty is not compared.
struct ExpectedCell {
    std::optional<std::string> text;
    std::optional<int> foreground;
    std::optional<int> background;
};
struct ExpectedScreen {
    std::array<std::array<ExpectedCell, screenColumns>, screenRows> cells;
};

// Every cell blank in the given colours.
ExpectedScreen blankScreen(int foreground, int background);
// Writes a UTF-8 text cell by cell from the position, one code point a cell, in colours.
void putText(ExpectedScreen& screen, int row, int column, std::string_view text, int foreground, int background);
// Leaves a whole row out of the comparison.
void ignoreRow(ExpectedScreen& screen, int row);

// The status waitpid gave, as an ExitStatus.
ExitStatus exitStatusFrom(int waitStatus);

// pointersTo, for argv and envp, is test_support's.

// A program on a new 80x25 pty, in a session of its own with the pty as its
// controlling terminal, as a BBS starts a door. Both ends of the pty stay open, the
// slave so that its termios stays readable after the program ends. A program still
// running when the object goes is killed with its process group.
class PtyProcess {
  public:
    PtyProcess() = default;
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Opens the pty and starts the program of the options with their arguments,
    // working directory and environment changes; its standard input and output are
    // `input` and `output`, the pty's slave where -1, its standard error the slave.
    // Both ends are closed on exec, the master stays blocking. False with a test
    // failure when the pty or the process cannot be had.
    bool start(const LaunchOptions& options, int input = -1, int output = -1);  // on a pty of options.terminal.rows

    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const termios& initialTermios() const { return initialTermios_; }
    std::optional<termios> currentTermios() const;  // while the slave is open
    const std::optional<ExitStatus>& exitStatus() const { return exitStatus_; }

    void reapIfExited();
    bool running();
    void sendSignal(int signalNumber);  // while the program runs
    // Kills a program still running, with its process group, and waits for it.
    void end();
    // Closes both ends of the pty, as a hang-up does.
    void closeTerminal();

  private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> exitStatus_;
    int master_ = -1;
    int slave_ = -1;
    termios initialTermios_{};
};

// libvterm as the caller's 80x25 terminal: fed the program's output as UTF-8, it
// draws the screen, gathers its answers to the program's queries (CPR, DA, DSR) and
// follows whether the cursor is shown (DECTCEM). Not copyable: libvterm calls back
// into it.
class EmulatedScreen {
  public:
    EmulatedScreen() = default;

    // The terminal it plays; for CP437 bold counts as bright, as on ANSI-BBS terminals.
    void configure(const TerminalOptions& options);
    const TerminalOptions& options() const { return options_; }

    void feed(std::string_view utf8Bytes) { vterm_.feed(utf8Bytes); }
    // A reply of the terminal's own, after what libvterm has answered so far.
    void answer(std::string_view reply) { vterm_.answer(reply); }
    // What the terminal answered since the last call, as it sends it: nothing when it
    // never answers, CTerm's DA reply in place of libvterm's for SyncTERM.
    std::string takeAnswers();

    // Rows and columns counted from 1.
    Cell cell(int row, int column) const;
    std::string rowText(int row) const;  // all 80 cells as UTF-8
    bool contains(std::string_view text) const;
    Position cursorPosition() const;
    bool cursorVisible() const { return vterm_.cursorVisible(); }
    // libvterm's VTERM_PROP_CURSORSHAPE: block, underline or bar (DECSCUSR).
    int cursorShape() const { return vterm_.cursorShape(); }

  private:
    TerminalOptions options_;
    support::VtermScreen vterm_{screenRows, screenColumns};
};

// What a failing test shows: the screen with the cursor and a ruler of columns, how
// the program stands, and the last bytes of its output (controls as \xHH).
std::string dumpScreen(const EmulatedScreen& screen, const std::optional<ExitStatus>& status,
                       std::string_view rawOutput);

// The modes a program must leave as it found them, one line for each that it did not:
// the pty's termios, the cursor shown (DECTCEM).
std::vector<std::string> unrestoredModes(const PtyProcess& process, const EmulatedScreen& screen);
// Success when no mode is named, else a failure that names each.
testing::AssertionResult modesRestoredUnless(const std::vector<std::string>& unrestored);

// Runs one program on its own pseudo-terminal, answering its queries as the
// terminal of the options does. Not copyable: libvterm calls back into it.
class PtySession {
  public:
    PtySession() = default;
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Starts the program; false (with a test failure) when the pty or the process fails.
    bool start(const LaunchOptions& options);

    // Input to the program: keys typed on the terminal, and bytes on a piped stdin.
    void sendKeys(std::string_view bytes);
    void writeStandardInput(std::string_view bytes);
    void closeStandardInput();
    void sendSignal(int signalNumber);
    // Closes the terminal's master side, as a hang-up does: the program gets SIGHUP.
    void hangUp();

    // What the terminal shows before the program draws, as a BBS leaves it: fed to the
    // terminal at once, ahead of anything the program writes. Call right after start.
    void showOnTerminal(std::string_view bytes) { screen_.feed(bytes); }

    // Reads output for the given time, feeding the terminal, answering its queries.
    void pump(std::chrono::milliseconds duration);

    // Waits, pumping output, until the condition holds. On time-out, or once the program
    // has ended and its last output is in without the condition holding: a test failure
    // with the screen shown, and false.
    bool waitUntil(const std::function<bool()>& condition, std::string_view description,
                   std::chrono::milliseconds timeout = defaultTimeout);
    bool waitForText(int row, int column, std::string_view text, std::chrono::milliseconds timeout = defaultTimeout);
    bool waitForScreen(const ExpectedScreen& expected, std::chrono::milliseconds timeout = defaultTimeout);
    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = defaultTimeout);

    bool running() { return process_.running(); }
    pid_t pid() const { return process_.pid(); }
    std::optional<ExitStatus> exitStatus() const { return process_.exitStatus(); }

    // The screen, rows and columns counted from 1.
    Cell cell(int row, int column) const { return screen_.cell(row, column); }
    std::string rowText(int row) const { return screen_.rowText(row); }  // all 80 cells as UTF-8
    bool screenContains(std::string_view text) const { return screen_.contains(text); }
    Position cursorPosition() const { return screen_.cursorPosition(); }
    bool cursorVisible() const { return screen_.cursorVisible(); }
    int cursorShape() const { return screen_.cursorShape(); }
    std::string screenDump() const;

    // Modes followed in the raw output, which libvterm does not report.
    bool autowrapOn() const { return autowrapOn_; }                                // last DECAWM, CSI ? 7 h / l
    int kittyFlagsPushed() const { return static_cast<int>(kittyStack_.size()); }  // CSI > u less CSI < u
    int kittyFlags() const { return kittyStack_.empty() ? kittyBaseFlags_ : kittyStack_.back(); }
    bool doorwayOn() const { return doorwayOn_; }  // last CSI = 255 h / l

    // The pty's termios when the program started, and now (while the pty is open).
    const termios& initialTermios() const { return process_.initialTermios(); }
    std::optional<termios> currentTermios() const { return process_.currentTermios(); }
    // The terminal is as the program found it: termios, cursor shown, autowrap on,
    // kitty flags popped, DoorWay off.
    testing::AssertionResult modesRestored() const;

    // Every byte the program wrote to the terminal, before any conversion.
    const std::string& rawOutput() const { return rawOutput_; }
    // What the program wrote to a redirected standard output.
    std::string streamOutput() const;

  private:
    enum class ScanState { Ground, Escape, ControlSequence, ControlString, ControlStringEscape };

    bool waitQuietly(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void readAvailable(int timeoutMilliseconds);
    void consumeOutput(std::string_view bytes);
    void scanByte(unsigned char byte);
    void handleControlSequence();
    void feedTerminal();
    void flushToTerminal();
    void writeToTerminal(std::string_view bytes);
    void drainAfterExit();
    void failWithScreen(std::string_view what) const;

    EmulatedScreen screen_;
    PtyProcess process_;
    bool drained_ = false;
    int inputPipe_ = -1;   // write end of a piped stdin
    int outputPipe_ = -1;  // read end of a piped stdout
    StreamTarget outputTarget_ = StreamTarget::Terminal;
    std::filesystem::path outputFile_;
    std::vector<std::filesystem::path> redirectFiles_;
    std::string pipedOutput_;

    std::string rawOutput_;
    std::string deferredOutput_;  // read while waiting to write, not yet consumed
    std::string pendingFeed_;     // output converted for libvterm, not yet fed
    ScanState scanState_ = ScanState::Ground;
    std::string sequence_;  // the control sequence being scanned, after CSI

    bool autowrapOn_ = true;
    std::vector<int> kittyStack_;  // kitty keyboard flags pushed with CSI > u
    int kittyBaseFlags_ = 0;
    bool doorwayOn_ = false;
    bool literalNext_ = false;  // CTerm in DoorWay: the byte after a NUL is drawn as its glyph
};

// Compares the whole screen and names every differing cell in one message.
testing::AssertionResult matchesScreen(const PtySession& session, const ExpectedScreen& expected);

}  // namespace qgate::e2e
