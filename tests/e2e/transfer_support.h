// What the transfer and hang-up tests need beside the pty harness: a caller's
// terminal that can lend its line to lrzsz's receiver, the door's files for a
// transfer, and a look at the processes a run leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {

// How a receiver run ended: its status, and whether the terminal ended it after
// the door's transfer program had gone.
struct ReceiverEnd {
    ExitStatus status;
    bool endedAfterSender = false;
};

// The caller's end of the door's pty: the door's output is read through libvterm,
// which answers the door's queries (CPR, DA, DSR) as a terminal does. For a
// transfer the line is handed to a receiving program (rz, rb), as a terminal
// program hands its line to its Zmodem receiver: the receiver runs on one end of a
// socket pair, the caller's side of the connection, and this terminal carries the
// bytes between it and the door's pty, as the network between a BBS and its caller
// does. The receiver is not given the pty's master itself: lrzsz sets the modes of
// its line, and on Linux modes set through a master are the slave's, so receiver
// and sender would fight over one termios. Nor a pty of its own: lrzsz flushes its
// tty's queues on exit (TCIOFLUSH), which on a pty drops its last bytes (rb's final
// ACK) when they have not been read yet. Not copyable: libvterm calls back into it.
class CallerTerminal {
  public:
    CallerTerminal() = default;
    CallerTerminal(const CallerTerminal&) = delete;
    CallerTerminal& operator=(const CallerTerminal&) = delete;

    // Starts the program on a new 80x25 pty (program, arguments, working directory
    // and environment changes of the options are used, its standard streams are the
    // pty); false with a test failure when it cannot.
    bool start(const LaunchOptions& options);

    void sendKeys(std::string_view bytes);
    // Gives the pty a new size, as a window that is resized does: the program gets SIGWINCH.
    void resize(int rows, int columns);

    // Reads the program's output, feeding the terminal and sending its answers,
    // until the condition holds; on time-out, or once the program has ended and its
    // last output is in without it: a test failure with the screen shown, and false.
    bool waitUntil(const std::function<bool()>& condition, std::string_view description,
                   std::chrono::milliseconds timeout = defaultTimeout);
    bool waitForScreenText(std::string_view text, std::chrono::milliseconds timeout = defaultTimeout);
    // The bytes occur in the raw output at or after `from`.
    bool waitForOutput(std::string_view bytes, std::size_t from, std::chrono::milliseconds timeout = defaultTimeout);

    // Runs `arguments` in `directory` on the caller's end of the connection, its
    // standard error in `errorLog`, and carries the bytes between it and the door's
    // pty until the receiver ends; the door's output is not shown meanwhile. Once the
    // door's transfer program has ended (the door has no child left) nothing more is
    // carried, and a receiver still running a grace period later is ended: sz's flush
    // on exit can drop Zmodem's closing "OO" on the door's pty before it is read, and
    // rz would then take the door's own output for the sender's. After the time-out
    // the receiver is killed and the result is empty (with a test failure).
    std::optional<ReceiverEnd> runReceiver(const std::vector<std::string>& arguments,
                                           const std::filesystem::path& directory,
                                           const std::filesystem::path& errorLog,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = defaultTimeout);
    bool running() { return process_.running(); }
    pid_t pid() const { return process_.pid(); }

    std::string rowText(int row) const { return screen_.rowText(row); }  // all 80 cells as UTF-8
    bool screenContains(std::string_view text) const { return screen_.contains(text); }
    bool screenBlank() const;
    std::string screenDump() const;
    // Every byte the terminal read from the program, before any conversion.
    const std::string& rawOutput() const { return rawOutput_; }

    // The pty as the program found it: termios, the cursor shown (DECTCEM), autowrap
    // on (DECAWM). This terminal answers no kitty keyboard query and is no SyncTERM,
    // so the door pushes neither kitty flags nor DoorWay on it.
    testing::AssertionResult modesRestored() const;

  private:
    void readAvailable(int timeoutMilliseconds);
    std::optional<ReceiverEnd> carryLine(pid_t receiver, int lineMaster, std::chrono::milliseconds timeout);
    void writeAll(std::string_view bytes);
    void drainAfterExit();

    EmulatedScreen screen_;
    PtyProcess process_;
    bool drained_ = false;
    std::string rawOutput_;
};

// A file that the SysOp sends: its name in the list and its bytes.
struct SentFile {
    std::string name;
    std::string content;
};

// The three files of the transfer tests: binary bytes that the protocols must
// escape or must not act on (CAN, XON, XOFF, their high-bit forms, 0xFF, a
// Zmodem header, terminal queries), several hundred kilobytes of random bytes,
// and a small DOS text.
std::vector<SentFile> transferFiles();

// `count` random bytes from a fixed seed, so every run sends the same.
std::string randomBytes(std::size_t count, unsigned seed);

// A file's bytes, created with its folders; and read back, empty when it cannot be read.
void writeBytes(const std::filesystem::path& path, std::string_view content);
std::string fileBytes(const std::filesystem::path& path);

// qgate-call on a door of the test's own, a shell script run in the door's
// directory, with the user's downloads directory and a place outside both.
class ScriptedDoorCall {
  public:
    std::filesystem::path doorDirectory() const { return door_.path(); }
    std::filesystem::path downloads() const { return user_.path() / "downloads"; }
    std::filesystem::path outside() const { return user_.path() / "outside"; }

    LaunchOptions launch(const std::string& script) const;

  private:
    TempDirectory door_;
    TempDirectory user_;
};

// A Zmodem sender's frames written by hand: a hex header of the type with no
// flags (as lrzsz ends it: CR, LF with its high bit, XON), and a CRC-16 data
// subpacket ending with `end` (ZCRCE 'h' ... ZCRCW 'k'), escaped as lrzsz escapes.
std::string senderHexHeader(int type);
std::string senderSubpacket(const std::string& data, char end);

// QGATE.CFG with `fileListRef` as item 4 and `portNumber` as item 5.
std::string transferConfig(std::string_view fileListRef, std::string_view portNumber);
// A 31-line DOOR.SYS with `baudRate` as line 2.
std::string transferDropFile(std::string_view baudRate);
// The file list: one absolute file name a line, CR LF line ends.
std::string fileList(const std::vector<std::filesystem::path>& files);
// Writes `files` into `shelf` (made if missing); their paths, in order.
std::vector<std::filesystem::path> shelveFiles(const std::filesystem::path& shelf, const std::vector<SentFile>& files);
// Each of `files` is in `directory` with the same bytes, and nothing else is but `ignored`.
void expectFilesArrived(const std::filesystem::path& directory, const std::vector<SentFile>& files,
                        std::string_view ignored = {});
// Answers every prompt up to the protocol prompt: a key for the first attention
// prompt, one during the clock screen's wait (the second prompt takes it).
void answerUpToMenu(CallerTerminal& terminal);

// PATH with the repository's contrib/ first, so that the door's interpreter
// finds the dsz adapter there.
std::string pathWithContrib();
// PATH with `directory` first.
std::string pathWith(const std::filesystem::path& directory);

// One process as /proc/<pid>/stat shows it.
struct ProcessInfo {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

std::vector<ProcessInfo> listProcesses();
// The process has a child process (from /proc/<pid>/task/<pid>/children).
bool hasChildren(pid_t pid);
// The process exists and has not ended (a zombie has ended; whoever adopted it reaps it).
bool processRunning(pid_t pid);
// Every running process in the session or process group `leader`, but `leader` itself.
std::vector<ProcessInfo> processesOf(pid_t leader);
std::string describe(const std::vector<ProcessInfo>& processes);

}  // namespace qgate::e2e
