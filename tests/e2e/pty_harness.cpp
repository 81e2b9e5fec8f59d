/*
 * Runs a program on a pseudo-terminal, plays its output into a libvterm screen and lets tests wait
 * for and compare what that screen shows. PtyProcess holds the pty and the child, EmulatedScreen
 * wraps the emulator, and PtySession joins them. Bytes read from the master are recorded raw,
 * converted if they are CP437, scanned for mode changes and fed to the emulator, whose answers to
 * queries are written back as terminal input. No thread does this in the background: output moves
 * when a wait, pump() or another reading call runs, so a session has to be started first and then
 * driven by such calls.
 */
#include "tests/e2e/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "console/terminal/cp437.h"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace qgate::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// What libvterm answers to DA (CSI c), and what CTerm answers instead: "CTerm" as
// ASCII codes, then its revision, 1.332.
constexpr std::string_view vt100DeviceAttributes = "\x1B[?1;2c";
constexpr std::string_view ctermDeviceAttributes = "\x1B[=67;84;101;114;109;1;332c";

// The current flags are read first so that the others stay as they are. Descriptors made by dup2
// do not inherit close-on-exec, which is how the child keeps its standard streams while the
// originals vanish at exec.
void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Takes the descriptor by reference and leaves -1 behind, so closing twice does nothing. Other
// methods test for a negative value to learn that a pipe or the terminal is closed.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// mkstemp replaces the XXXXXX in place, so the pattern ends up as the path of the new file.
// Removing the file is up to the caller.
std::filesystem::path makeTempFile(std::string_view content) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qgate-e2e-stream-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed: " + std::string(std::strerror(errno)));
    std::string_view rest = content;
    while (!rest.empty()) {
        // write may take fewer bytes than offered, so what it took is cut off the front and the
        // rest is offered again.
        const ssize_t written = write(fd, rest.data(), rest.size());
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    close(fd);
    return pattern;
}

// Cuts UTF-8 text into one string for each code point, going by the lead byte alone: 0xC3 is at
// least 0xC0 but below 0xE0, so C3 A9 is taken as two bytes. Continuation bytes are not checked,
// and a stray one counts as a character of its own.
std::vector<std::string> splitCodePoints(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A character cut off at the end of the text gets the bytes that are left, so i cannot run
        // past the end.
        length = std::min(length, text.size() - i);
        out.emplace_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// The parameters of a control sequence, missing ones as -1.
std::vector<int> parseParameters(std::string_view parameters) {
    std::vector<int> out;
    // No text means no parameters at all, which a caller can tell from an omitted one: "" gives an
    // empty list, while "1;;3" gives 1, -1, 3.
    if (parameters.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = parameters.find(';', start);
        const std::string_view field =
            parameters.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Sub-parameters after a colon are dropped, so "4:3" counts as 4.
        const std::string_view number = field.substr(0, field.find(':'));
        out.push_back(number.empty() ? -1 : std::atoi(std::string(number).c_str()));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Leaves out whatever the cell does not ask for, so a message names just the properties that were
// compared.
std::string describeExpected(const ExpectedCell& cell) {
    std::ostringstream out;
    if (cell.text) out << "'" << *cell.text << "'";
    if (cell.foreground) out << " fg " << *cell.foreground;
    if (cell.background) out << " bg " << *cell.background;
    return out.str();
}

// The environment of this process with the removals taken out and the additions put
// in place of what it had.
std::vector<std::string> environmentFor(const LaunchOptions& options) {
    std::vector<std::string> out;
    // A removal wins over an addition: a name in both lists is neither inherited nor added.
    const std::set<std::string> removed(options.environmentRemovals.begin(), options.environmentRemovals.end());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        const std::string name(variable.substr(0, variable.find('=')));
        if (removed.count(name) == 0 && options.environmentAdditions.count(name) == 0) out.emplace_back(variable);
    }
    for (const auto& [name, value] : options.environmentAdditions) {
        if (removed.count(name) == 0) out.push_back(name + "=" + value);
    }
    return out;
}

// "Program exited with status N", "Program killed by signal N" or "Program still running".
std::string describeExit(const std::optional<ExitStatus>& status) {
    if (!status) return "Program still running\n";
    return std::string("Program ") + (status->killedBySignal ? "killed by signal " : "exited with status ") +
           std::to_string(status->code) + "\n";
}

// The bytes shown with C0 controls, DEL, bytes above 127 and the backslash as \xHH.
std::string escapeBytes(std::string_view bytes) {
    // A byte is split into two hex digits: 0x1B has 1 in its upper half and 11 in its lower, which
    // gives \x1B. The backslash is escaped too, so a literal one in the output cannot be mistaken
    // for an escape.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, bytes above 127 would be negative and give a
        // negative index into digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
            out += "\\x";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// What differs between two termios, one line for each flag set or control character.
std::vector<std::string> termiosChanges(const termios& before, const termios& after) {
    // Each flag word is compared as a whole and printed in hex, so one changed bit shows up as two
    // differing words. Line speeds are not compared.
    std::vector<std::string> changes;
    const auto hex = [](unsigned long value) {
        std::ostringstream out;
        out << "0x" << std::hex << value;
        return out.str();
    };
    const auto compare = [&](const char* name, tcflag_t was, tcflag_t is) {
        if (was != is) changes.push_back(std::string(name) + " was " + hex(was) + ", is " + hex(is));
    };
    compare("c_iflag", before.c_iflag, after.c_iflag);
    compare("c_oflag", before.c_oflag, after.c_oflag);
    compare("c_cflag", before.c_cflag, after.c_cflag);
    compare("c_lflag", before.c_lflag, after.c_lflag);
    for (int i = 0; i < NCCS; ++i) {
        if (before.c_cc[i] != after.c_cc[i]) {
            changes.push_back("c_cc[" + std::to_string(i) + "] was " + std::to_string(before.c_cc[i]) + ", is " +
                              std::to_string(after.c_cc[i]));
        }
    }
    return changes;
}

}  // namespace

// Expects a status from waitpid called without WUNTRACED or WCONTINUED, as both callers here do.
// The child has then either exited or been killed, so whatever is not a signal death is an exit.
ExitStatus exitStatusFrom(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return ExitStatus{true, WTERMSIG(waitStatus)};
    return ExitStatus{false, WEXITSTATUS(waitStatus)};
}

TempDirectory::TempDirectory(const FileSet& files) {
    // mkdtemp fills in the XXXXXX in place, so path_ can be taken from the pattern afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qgate-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = pattern;
    for (const auto& [name, content] : files) writeFile(name, content);
}

TempDirectory::~TempDirectory() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Replaces a file that exists already. Directories within the name are not created; a file that
// cannot be opened leaves the stream in a failed state, which the check below turns into an
// exception.
void TempDirectory::writeFile(const std::string& name, std::string_view content) const {
    std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + (path_ / name).string());
}

// A file that cannot be opened gives nullopt, whereas an empty one gives an empty string, so a
// test can tell the two apart.
std::optional<std::string> TempDirectory::readFile(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Sets the same charset on both sides, the emulated terminal and the program's environment. Any
// charset other than Utf8 is announced as cp437, Latin1 included. The program and its arguments
// are not touched here.
LaunchOptions doorLaunch(const std::filesystem::path& workingDirectory, Charset charset) {
    LaunchOptions options;
    options.workingDirectory = workingDirectory;
    options.terminal.charset = charset;
    options.environmentAdditions["QGATE_CHARSET"] = charset == Charset::Utf8 ? "utf8" : "cp437";
    // The terminal libvterm plays is xterm-like; do not inherit whatever ran the tests.
    options.environmentAdditions["TERM"] = "xterm-256color";
    return options;
}

// ANSI has red in bit 0 and blue in bit 2, PC colour numbers the other way round, so these two
// bits trade places while green (2) and bright (8) stay. ANSI 1 becomes 4, 3 becomes 6 and 9
// becomes 12. Indexes beyond the sixteen basic colours have no PC number and give -1.
int pcColorFromAnsi(int ansiIndex) {
    if (ansiIndex < 0 || ansiIndex > 15) return -1;
    return ((ansiIndex & 1) << 2) | (ansiIndex & 2) | ((ansiIndex & 4) >> 2) | (ansiIndex & 8);
}

int Cell::pcForeground() const { return pcColorFromAnsi(foreground); }
int Cell::pcBackground() const { return pcColorFromAnsi(background); }

// Every cell expects a space in the given colours, so text left over on the real screen counts as
// a difference. Colours are PC numbers, and 16 added to the foreground asks for blink, as
// matchesScreen() reads them.
ExpectedScreen blankScreen(int foreground, int background) {
    ExpectedScreen screen;
    for (auto& row : screen.cells) {
        for (auto& cell : row) cell = ExpectedCell{" ", foreground, background};
    }
    return screen;
}

// Puts one code point in each cell, with rows and columns counted from 1. Text is clipped at the
// edges, not wrapped: "ABC" at column 0 loses its A and puts B in column 1, because the column
// advances for clipped characters too.
void putText(ExpectedScreen& screen, int row, int column, std::string_view text, int foreground, int background) {
    for (const std::string& glyph : splitCodePoints(text)) {
        if (row >= 1 && row <= screenRows && column >= 1 && column <= screenColumns) {
            screen.cells[row - 1][column - 1] = ExpectedCell{glyph, foreground, background};
        }
        ++column;
    }
}

void ignoreRow(ExpectedScreen& screen, int row) {
    // An ExpectedCell with nothing set is skipped by matchesScreen(). The at() throws for a row
    // outside the screen, where putText() would quietly clip.
    for (auto& cell : screen.cells.at(row - 1)) cell = ExpectedCell{};
}

// Ending the program includes waiting for it, so no zombie outlives the object.
PtyProcess::~PtyProcess() {
    end();
    closeTerminal();
}

// Opens the pty and starts the program in it; a negative input or output means the pty itself.
// True means that the fork succeeded, not that the program could be executed: a failed exec shows
// up later as exit status 127. An object runs one program, since pid_ stays set after the exit.
bool PtyProcess::start(const LaunchOptions& options, int input, int output) {
    if (pid_ > 0) {
        ADD_FAILURE() << "PtyProcess::start called twice";
        return false;
    }
    // Writing to a pipe whose reader has gone must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.terminal.rows);
    size.ws_col = screenColumns;
    // The harness keeps its slave end open for as long as the terminal exists. currentTermios()
    // reads the settings through it even after the program has gone, and on Linux it keeps reads
    // of the master from failing with EIO once the program closes its own copies.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty failed: " << std::strerror(errno);
        return false;
    }
    setCloseOnExec(master_);
    setCloseOnExec(slave_);
    // Taken before the fork, so this is the state the program finds and the one unrestoredModes()
    // compares with.
    tcgetattr(slave_, &initialTermios_);
    const int childInput = input >= 0 ? input : slave_;
    const int childOutput = output >= 0 ? output : slave_;

    // Everything the child needs is built before fork.
    std::vector<std::string> argumentStorage{options.program};
    // The program's path also serves as argv[0].
    argumentStorage.insert(argumentStorage.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentStorage = environmentFor(options);
    const std::vector<char*> argv = pointersTo(argumentStorage);
    const std::vector<char*> envp = pointersTo(environmentStorage);
    const std::string directory = options.workingDirectory.string();
    const std::string execFailure = "exec failed: " + options.program + "\r\n";

    pid_ = fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        // The child: a session of its own with the pty as controlling terminal.
        setsid();
        // TIOCSCTTY needs a session leader without a controlling terminal, so setsid has to come
        // first. setsid also makes the child leader of its own process group, which end() relies
        // on to kill everything in that group.
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(childInput, STDIN_FILENO);
        dup2(childOutput, STDOUT_FILENO);
        // Standard error stays on the pty even when the other streams are redirected, so the exec
        // failure message reaches the screen.
        dup2(slave_, STDERR_FILENO);
        // Ignored signals stay ignored across exec. Without this the program would inherit the
        // SIGPIPE setting made above. The call simply fails for the signals that cannot be
        // changed.
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) std::signal(signalNumber, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives exec as well, so a signal blocked in the test process would
        // stay blocked in the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
        // execve does not search PATH, so the program has to be given as a path, and a relative
        // one is resolved from the new working directory.
        execve(argv[0], argv.data(), envp.data());
        (void)!write(STDERR_FILENO, execFailure.data(), execFailure.size());
        // _exit skips the exit handlers and stream buffers copied from the test process, which
        // would otherwise run or be written a second time.
        _exit(127);
    }
    return true;
}

std::optional<termios> PtyProcess::currentTermios() const {
    termios now{};
    if (slave_ < 0 || tcgetattr(slave_, &now) != 0) return std::nullopt;
    return now;
}

// Collects the exit status without blocking, and at most once. After that the system may give the
// same pid to another process, so a stored status stops every further wait.
void PtyProcess::reapIfExited() {
    if (pid_ <= 0 || exitStatus_) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = exitStatusFrom(status);
}

bool PtyProcess::running() {
    reapIfExited();
    return pid_ > 0 && !exitStatus_;
}

void PtyProcess::sendSignal(int signalNumber) {
    // running() tries to reap first. A child that has not been reaped keeps its pid, so the signal
    // cannot reach an unrelated process.
    if (running()) kill(pid_, signalNumber);
}

void PtyProcess::end() {
    if (pid_ <= 0 || exitStatus_) return;
    // The program is still ours and running: end it and anything it started.
    kill(-pid_, SIGKILL);
    // The group kill finds nothing if the child has not got as far as setsid yet; this one reaches
    // it in that case too. SIGKILL cannot be caught, so the blocking wait below is for a process
    // that is bound to end.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exitStatus_ = exitStatusFrom(status);
}

// Closing the master hangs up the terminal for a program still running on it. From then on
// currentTermios() returns nullopt.
void PtyProcess::closeTerminal() {
    closeFd(master_);
    closeFd(slave_);
}

// Has to run before any output is fed. CP437 output counts as UTF-8 input here because
// PtySession::consumeOutput() has converted it by the time it reaches the emulator; Latin1 output
// arrives as it was written.
void EmulatedScreen::configure(const TerminalOptions& options) {
    options_ = options;
    vterm_.resize(options_.rows, screenColumns);
    // libvterm takes the input encoding at its reset; nothing has been fed yet.
    vterm_.setInput(options_.charset == Charset::Latin1 ? support::VtermInput::Latin1 : support::VtermInput::Utf8);
    vterm_.setBoldHighBright(options_.charset == Charset::Cp437);
}

// Returns what the terminal would send back to the program, with the device attributes reply
// swapped when SyncTERM is being played. The search resumes behind each replacement, so several
// replies collected in one go are all exchanged.
std::string EmulatedScreen::takeAnswers() {
    std::string answers = vterm_.takeAnswers();
    if (options_.answers == QueryAnswers::Never) return "";
    if (options_.deviceAttributes == DeviceAttributesReply::SyncTerm) {
        for (std::size_t at = answers.find(vt100DeviceAttributes); at != std::string::npos;
             at = answers.find(vt100DeviceAttributes, at + ctermDeviceAttributes.size())) {
            answers.replace(at, vt100DeviceAttributes.size(), ctermDeviceAttributes);
        }
    }
    return answers;
}

// Rows and columns count from 1. A position off the screen gives empty text, while a cell with
// nothing in it gives a space, so it compares equal to a blank the program wrote.
Cell EmulatedScreen::cell(int row, int column) const {
    Cell result;
    if (row < 1 || row > options_.rows || column < 1 || column > screenColumns) {
        result.text = "";
        return result;
    }
    support::VtermCell raw = vterm_.cell(row, column);
    if (raw.characters.empty()) {
        result.text = " ";
    } else {
        // character holds just the first code point; text gets them all, including combining
        // marks.
        result.character = raw.characters[0];
        result.text.clear();
        for (char32_t character : raw.characters) appendUtf8(result.text, character);
    }
    result.blink = raw.blink;
    result.bold = raw.bold;
    result.reverse = raw.reverse;
    // Colours never set by SGR are the terminal's defaults: light grey on black, and
    // bright white when bold counts as bright, as on ANSI-BBS terminals.
    if (raw.defaultForeground) {
        // Bold text in the default colour becomes 15 in CP437 mode and stays 7 in the other
        // charsets, matching setBoldHighBright() in configure().
        result.foreground = options_.charset == Charset::Cp437 && result.bold ? 15 : 7;
    } else {
        result.foreground = raw.foreground;
    }
    result.background = raw.background;
    return result;
}

// Trailing blanks are kept. Characters outside ASCII take several bytes, so an offset in this
// string is not a column number.
std::string EmulatedScreen::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= screenColumns; ++column) text += cell(row, column).text;
    return text;
}

// Looks at one row at a time, so text that wraps onto the next row is not found.
bool EmulatedScreen::contains(std::string_view text) const {
    for (int row = 1; row <= options_.rows; ++row) {
        if (rowText(row).find(text) != std::string::npos) return true;
    }
    return false;
}

Position EmulatedScreen::cursorPosition() const {
    support::VtermCursor cursor = vterm_.cursor();
    return Position{cursor.row, cursor.column};
}

// The program is ended before its pipes are closed, so it does not see an end of input or a broken
// pipe during the cleanup. process_ closes the terminal itself when it is destroyed.
PtySession::~PtySession() {
    process_.end();
    closeFd(inputPipe_);
    closeFd(outputPipe_);
    std::error_code ignored;
    for (const auto& file : redirectFiles_) std::filesystem::remove(file, ignored);
}

// Prepares the redirections and then starts the program. An end left at -1 tells
// PtyProcess::start() to use the pty for that stream.
bool PtySession::start(const LaunchOptions& options) {
    if (process_.pid() > 0) {
        ADD_FAILURE() << "PtySession::start called twice";
        return false;
    }
    screen_.configure(options.terminal);
    outputTarget_ = options.output;

    int childInput = -1;
    int childOutput = -1;
    if (options.input == StreamTarget::Pipe) {
        int fds[2];
        // Close-on-exec matters for the harness's end: if the program kept a copy of the write end
        // of its own input, closeStandardInput() would not give it an end of file.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return false;
        }
        childInput = fds[0];
        inputPipe_ = fds[1];
    } else if (options.input == StreamTarget::File) {
        redirectFiles_.push_back(makeTempFile(options.inputFileContent));
        // A separate open starts reading at offset 0; the descriptor that wrote the content was
        // left at its end.
        childInput = open(redirectFiles_.back().c_str(), O_RDONLY | O_CLOEXEC);
        if (childInput < 0) {
            ADD_FAILURE() << "cannot open a redirection file";
            return false;
        }
    }
    if (options.output == StreamTarget::Pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            closeFd(childInput);
            return false;
        }
        outputPipe_ = fds[0];
        // Set on the harness's end alone; the program's end is a different open file and keeps
        // blocking as a program expects.
        setNonBlocking(outputPipe_);
        childOutput = fds[1];
    } else if (options.output == StreamTarget::File) {
        redirectFiles_.push_back(makeTempFile(""));
        outputFile_ = redirectFiles_.back();
        childOutput = open(outputFile_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (childOutput < 0) {
            ADD_FAILURE() << "cannot open a redirection file";
            closeFd(childInput);
            return false;
        }
    }

    const bool started = process_.start(options, childInput, childOutput);
    // The child has its own copies of the ends it was given.
    closeFd(childInput);
    // As long as the harness held this write end, the pipe could not report end of file to
    // readAvailable().
    closeFd(childOutput);
    // The loops in readAvailable() and writeToTerminal() go on until the master has nothing more
    // to give or take, so a blocking descriptor would leave them stuck.
    if (started) setNonBlocking(process_.master());
    return started;
}

// The bytes go out as given, with no charset conversion, so the caller encodes keys the way the
// program expects them.
void PtySession::sendKeys(std::string_view bytes) {
    if (process_.master() < 0) {
        ADD_FAILURE() << "sendKeys after the terminal was closed";
        return;
    }
    writeToTerminal(bytes);
}

// An interrupted write is tried again. A reader that has gone shows up as a reported error rather
// than the death of the test, because PtyProcess::start() ignores SIGPIPE.
void PtySession::writeStandardInput(std::string_view bytes) {
    if (inputPipe_ < 0) {
        ADD_FAILURE() << "writeStandardInput without a piped standard input";
        return;
    }
    while (!bytes.empty()) {
        const ssize_t written = write(inputPipe_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ADD_FAILURE() << "write to the standard input pipe failed: " << std::strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The program reads an end of file once it has taken what is still in the pipe.
void PtySession::closeStandardInput() { closeFd(inputPipe_); }

void PtySession::sendSignal(int signalNumber) { process_.sendSignal(signalNumber); }

void PtySession::hangUp() {
    // Output still waiting in the pty could not be read once the master is closed.
    readAvailable(0);
    process_.closeTerminal();
}

// Carries both the keys of a test and the emulator's answers. The five seconds cover the whole
// call and are looked at when a write is refused, so steady progress is not cut short.
void PtySession::writeToTerminal(std::string_view bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!bytes.empty() && process_.master() >= 0) {
        const ssize_t written = write(process_.master(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        // Other errors end the call without a failure; whatever is left unsent is dropped.
        if (written < 0 && errno != EAGAIN && errno != EINTR) return;
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the program does not read its terminal input; " << bytes.size() << " bytes not sent";
            return;
        }
        // The program's input is full: keep taking its output meanwhile, so neither side
        // waits for the other; what is read is fed to the terminal later.
        pollfd fd{process_.master(), POLLIN | POLLOUT, 0};
        if (poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t got = read(process_.master(), buffer, sizeof buffer);
            if (got > 0) deferredOutput_.append(buffer, static_cast<std::size_t>(got));
        }
    }
}

// One step of the session: read what is there, bring the emulator up to date, send its answers and
// look for the program's exit. It waits up to the timeout for the first output and returns early
// when some arrives.
void PtySession::readAvailable(int timeoutMilliseconds) {
    // These bytes were read during an earlier write and are older than anything still in the pty,
    // so they go first. The timeout drops to 0 because the caller already has something new to
    // check.
    if (!deferredOutput_.empty()) {
        const std::string deferred = std::move(deferredOutput_);
        // A moved-from string may hold anything, so it is emptied explicitly before
        // writeToTerminal() appends to it again.
        deferredOutput_.clear();
        consumeOutput(deferred);
        timeoutMilliseconds = 0;
    }
    const int master = process_.master();
    pollfd fds[2];
    nfds_t count = 0;
    if (master >= 0) fds[count++] = pollfd{master, POLLIN, 0};
    if (outputPipe_ >= 0) fds[count++] = pollfd{outputPipe_, POLLIN, 0};
    // With both descriptors closed, count is 0 and poll merely sleeps for the timeout, which keeps
    // the waiting loops from spinning after hangUp().
    if (poll(fds, count, timeoutMilliseconds) > 0) {
        char buffer[65536];
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == master) {
                // A bounded number of reads, so a program that writes without pause cannot
                // keep the harness from checking its conditions.
                for (int round = 0; round < 16; ++round) {
                    // With 16 rounds of 65536 bytes, a call takes at most 1 MiB from the terminal.
                    const ssize_t got = read(master, buffer, sizeof buffer);
                    if (got <= 0) break;
                    consumeOutput(std::string_view(buffer, static_cast<std::size_t>(got)));
                }
            } else {
                const ssize_t got = read(outputPipe_, buffer, sizeof buffer);
                if (got > 0) pipedOutput_.append(buffer, static_cast<std::size_t>(got));
                // Zero bytes mean that the last writer has closed the pipe. Closing it here takes
                // it out of the next poll, which would otherwise return at once every time.
                if (got == 0) closeFd(outputPipe_);
            }
        }
    }
    flushToTerminal();
    // waitQuietly() relies on this to notice the end of the program between two checks.
    process_.reapIfExited();
}

// Keeps the session going for the full duration, whether or not the program ends meanwhile. The
// last call takes what is ready without waiting, so even a duration of 0 reads once.
void PtySession::pump(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        readAvailable(static_cast<int>(std::min<long long>(left, 20)));
    }
    readAvailable(0);
}

// Records the bytes as they came, then converts and scans them one by one. literalNext_ and the
// scan state outlive the call, so a sequence split between two reads is followed as if it had come
// in one piece.
void PtySession::consumeOutput(std::string_view bytes) {
    rawOutput_.append(bytes);
    const bool cterm = screen_.options().deviceAttributes == DeviceAttributesReply::SyncTerm;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte after a DoorWay NUL is a character to show, whatever its value: 00 1B goes
        // through cp437ToUtf8() and does not start an escape sequence. It skips scanByte() for
        // that reason.
        if (literalNext_) {
            literalNext_ = false;
            pendingFeed_ += cp437ToUtf8(byte);
            continue;
        }
        // A NUL within a sequence is not a prefix, so this applies in the ground state alone. The
        // prefix itself is not fed to the emulator.
        if (cterm && doorwayOn_ && byte == 0 && scanState_ == ScanState::Ground) {
            literalNext_ = true;
            continue;
        }
        // Bytes below 0x80 pass unchanged, so control characters and escape sequences keep their
        // meaning.
        if (screen_.options().charset == Charset::Cp437 && byte >= 0x80) {
            pendingFeed_ += cp437ToUtf8(byte);
        } else {
            pendingFeed_.push_back(c);
        }
        // Scanned after it was queued: when the final byte of a kitty query arrives,
        // feedTerminal() then hands the emulator everything up to and including that query.
        scanByte(byte);
    }
}

// Follows escape sequences just far enough to pick out complete control sequences for
// handleControlSequence(). It does not alter what the emulator gets. Skipping control strings
// matters, since their text may look like a mode change.
void PtySession::scanByte(unsigned char byte) {
    constexpr unsigned char escape = 0x1B;
    constexpr unsigned char cancel = 0x18;
    constexpr unsigned char substitute = 0x1A;
    switch (scanState_) {
        case ScanState::Ground:
            if (byte == escape) scanState_ = ScanState::Escape;
            return;
        case ScanState::Escape:
            if (byte == '[') {
                scanState_ = ScanState::ControlSequence;
                sequence_.clear();
            } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
                scanState_ = ScanState::ControlString;  // OSC, DCS, SOS, PM, APC: up to ST or BEL
            } else if (byte >= 0x20 && byte <= 0x2F) {
                return;  // an intermediate of a two-byte escape such as SCS; stay
            } else if (byte != escape) {
                // The byte completes a short escape such as ESC 7. A second ESC does not get here
                // and starts the escape over.
                scanState_ = ScanState::Ground;
            }
            return;
        case ScanState::ControlSequence:
            if (byte >= 0x40 && byte <= 0x7E) {
                // The final byte is stored too, so handleControlSequence() has at least one byte
                // and finds the final at the end.
                sequence_.push_back(static_cast<char>(byte));
                scanState_ = ScanState::Ground;
                handleControlSequence();
            } else if (byte == escape) {
                scanState_ = ScanState::Escape;
            } else if (byte == cancel || byte == substitute || sequence_.size() > 256) {
                // Cancelled sequences are dropped unhandled. The length limit keeps output that
                // never sends a final byte from growing sequence_ without end.
                scanState_ = ScanState::Ground;
            } else if (byte >= 0x20) {
                // Control characters below 0x20 may occur inside a sequence without belonging to
                // its parameters, so they are left out.
                sequence_.push_back(static_cast<char>(byte));
            }
            return;
        case ScanState::ControlString:
            if (byte == 0x07 || byte == cancel || byte == substitute) scanState_ = ScanState::Ground;
            if (byte == escape) scanState_ = ScanState::ControlStringEscape;
            return;
        case ScanState::ControlStringEscape:
            scanState_ = ScanState::Ground;
            // ESC and a backslash form ST, the end of the string. With anything else the ESC began
            // a new sequence, so the byte is scanned again as the one following it: after ESC ]
            // 0;x ESC [ the scanner is in a control sequence.
            if (byte != '\\') {
                scanState_ = ScanState::Escape;
                scanByte(byte);
            }
            return;
    }
}

// Keeps the mode flags that modesRestored() checks and answers kitty queries. For CSI ? 7 l,
// sequence_ holds "?7l": the final is l, the leader is ? and the parameters are just 7.
void PtySession::handleControlSequence() {
    const char final = sequence_.back();
    std::string_view body(sequence_.data(), sequence_.size() - 1);
    char leader = 0;
    // The range covers the four private markers <, =, > and ?, which are neighbours in ASCII.
    if (!body.empty() && body.front() >= '<' && body.front() <= '?') {
        leader = body.front();
        body.remove_prefix(1);
    }
    // Sequences with intermediates (such as DECSCUSR, CSI n SP q) change none of these modes.
    if (body.find_first_of(" !\"#$%&'()*+,-./") != std::string_view::npos) return;
    const std::vector<int> parameters = parseParameters(body);
    // One sequence may switch several modes, so the value is looked for at any position: "?7;25l"
    // turns autowrap off as well.
    const auto has = [&](int value) {
        return std::find(parameters.begin(), parameters.end(), value) != parameters.end();
    };

    if (final == 'h' || final == 'l') {
        const bool set = final == 'h';
        if (leader == '?' && has(7)) autowrapOn_ = set;   // DECAWM
        if (leader == '=' && has(255)) doorwayOn_ = set;  // SyncTERM DoorWay mode
        return;
    }
    if (final != 'u') return;
    // The kitty keyboard protocol: push (>), pop (<), set (=) and query (?) of its flags.
    const int first = parameters.empty() ? -1 : parameters[0];
    // Refers to the top of the stack, or to the base flags when nothing is pushed. It must not be
    // used after a push or pop, which may invalidate it; the = branch, where it is used, changes
    // neither.
    int& current = kittyStack_.empty() ? kittyBaseFlags_ : kittyStack_.back();
    if (leader == '>') {
        kittyStack_.push_back(std::max(first, 0));
    } else if (leader == '<') {
        // A missing or zero count pops one entry. The count is capped by the size of the stack, so
        // popping 5 of 2 entries empties it.
        const std::size_t count = static_cast<std::size_t>(std::max(first, 1));
        kittyStack_.resize(kittyStack_.size() - std::min(count, kittyStack_.size()));
    } else if (leader == '=') {
        const int flags = std::max(first, 0);
        // Mode 1, the default, replaces the flags, 2 adds to them and 3 takes away. With 3 in
        // force and 5 given, mode 2 results in 7 and mode 3 in 2.
        const int mode = parameters.size() > 1 && parameters[1] > 0 ? parameters[1] : 1;
        if (mode == 1) current = flags;
        if (mode == 2) current |= flags;
        if (mode == 3) current &= ~flags;
    } else if (leader == '?' && parameters.empty() && screen_.options().kittyKeyboard == KittyKeyboard::Supported) {
        // Feed what came before the query first, so the answers leave in order.
        feedTerminal();
        screen_.answer("\x1B[?" + std::to_string(kittyFlags()) + "u");
    }
}

void PtySession::feedTerminal() {
    screen_.feed(pendingFeed_);
    pendingFeed_.clear();
}

// Feeding comes first, since it is what makes the emulator produce answers to the queries in this
// output.
void PtySession::flushToTerminal() {
    feedTerminal();
    writeToTerminal(screen_.takeAnswers());
}

// Runs once in a session, however many waits follow the exit. With 100 rounds of up to 50 ms, the
// waiting is bounded at about five seconds.
void PtySession::drainAfterExit() {
    if (drained_) return;
    drained_ = true;
    // The pty hands the last bytes over a moment after the writer has gone: read until
    // a short quiet spell, with a bound in case something else keeps writing.
    for (int round = 0; round < 100; ++round) {
        // The three buffers together show whether anything arrived, by whichever way it came.
        const std::size_t before = rawOutput_.size() + pipedOutput_.size() + deferredOutput_.size();
        readAvailable(50);
        if (rawOutput_.size() + pipedOutput_.size() + deferredOutput_.size() == before) break;
    }
}

void PtySession::failWithScreen(std::string_view what) const { ADD_FAILURE() << what << "\n" << screenDump(); }

// Reports a failure with the screen and the last output, but does not stop the test; a caller that
// depends on the condition has to look at the result.
bool PtySession::waitUntil(const std::function<bool()>& condition, std::string_view description,
                           std::chrono::milliseconds timeout) {
    if (waitQuietly(condition, timeout)) return true;
    failWithScreen(
        std::string(exitStatus() ? "The program ended" : "Timed out after " + std::to_string(timeout.count()) + " ms") +
        " waiting for " + std::string(description));
    return false;
}

// Checks the condition before reading, so one that holds already returns without touching the
// terminal, and a timeout of 0 still gets one check. It reports no failure of its own.
bool PtySession::waitQuietly(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (exitStatus()) {
            // Nothing more will come once the program has ended and its last bytes are in.
            if (drained_) return false;
            // The last bytes may be what the condition waits for, so it is tried once more after
            // the drain. drained_ then ends the loop on the next pass.
            drainAfterExit();
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // The slave end held by the harness means that the program's exit need not wake the poll,
        // so short slices bound how late it is noticed.
        readAvailable(static_cast<int>(std::min<long long>(left, 20)));
    }
}

// Compares one code point with each cell and ignores colours. Text reaching past the right edge
// cannot match, as it is not looked for on the next row; empty text matches at once.
bool PtySession::waitForText(int row, int column, std::string_view text, std::chrono::milliseconds timeout) {
    const std::vector<std::string> glyphs = splitCodePoints(text);
    const auto shown = [&] {
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            const int at = column + static_cast<int>(i);
            if (at > screenColumns || cell(row, at).text != glyphs[i]) return false;
        }
        return true;
    };
    return waitUntil(
        shown, "\"" + std::string(text) + "\" at row " + std::to_string(row) + ", column " + std::to_string(column),
        timeout);
}

bool PtySession::waitForScreen(const ExpectedScreen& expected, std::chrono::milliseconds timeout) {
    // waitUntil() is not used here because the message of matchesScreen() brings its own screen
    // dump along with the differing cells.
    if (waitQuietly([&] { return static_cast<bool>(matchesScreen(*this, expected)); }, timeout)) return true;
    ADD_FAILURE() << (exitStatus() ? std::string("The program ended")
                                   : "Timed out after " + std::to_string(timeout.count()) + " ms")
                  << " waiting for the expected screen.\n"
                  << matchesScreen(*this, expected).message();
    return false;
}

// Returns nullopt if the program is still running at the timeout, with the failure already
// reported by waitUntil().
std::optional<ExitStatus> PtySession::waitForExit(std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return !running(); }, "the program to exit", timeout)) return std::nullopt;
    // The wait returns as soon as the program is gone, before its last output is read. Draining
    // here lets a test look at the final screen straight away.
    drainAfterExit();
    return exitStatus();
}

std::string dumpScreen(const EmulatedScreen& screen, const std::optional<ExitStatus>& status,
                       std::string_view rawOutput) {
    std::ostringstream out;
    const Position cursor = screen.cursorPosition();
    out << "Screen (cursor at row " << cursor.row << ", column " << cursor.column << ", "
        << (screen.cursorVisible() ? "shown" : "hidden") << "):\n";
    out << "    " << std::string(8, ' ') << "1         2         3         4         5         6         7         8\n";
    out << "    "
        << "12345678901234567890123456789012345678901234567890123456789012345678901234567890\n";
    for (int row = 1; row <= screen.options().rows; ++row) {
        // Row numbers are padded to two places, so with the space and the bar each row starts four
        // columns in, in line with the column digits above.
        out << (row < 10 ? " " : "") << row << " |" << screen.rowText(row) << "|\n";
    }
    out << describeExit(status);
    constexpr std::size_t tail = 600;
    // Of 1000 bytes, those from offset 400 on are shown. The cut is made before escaping, so it
    // cannot split a \xHH.
    const std::size_t from = rawOutput.size() > tail ? rawOutput.size() - tail : 0;
    out << "Last output bytes (" << rawOutput.size() << " in all): " << escapeBytes(rawOutput.substr(from)) << "\n";
    return out.str();
}

// Covers what can be read from the pty and the emulator. Modes that PtySession follows in the
// output are added by its modesRestored().
std::vector<std::string> unrestoredModes(const PtyProcess& process, const EmulatedScreen& screen) {
    std::vector<std::string> unrestored;
    if (const auto now = process.currentTermios()) {
        unrestored = termiosChanges(process.initialTermios(), *now);
    } else {
        // Without the settings there is no proof that they were restored, so a closed pty counts
        // as a failure.
        unrestored.push_back("the pty is closed, its termios cannot be read");
    }
    if (!screen.cursorVisible()) unrestored.push_back("the cursor is hidden (DECTCEM, CSI ? 25 l)");
    return unrestored;
}

testing::AssertionResult modesRestoredUnless(const std::vector<std::string>& unrestored) {
    if (unrestored.empty()) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "terminal modes not restored:";
    for (const auto& mode : unrestored) failure << "\n  " << mode;
    return failure;
}

std::string PtySession::screenDump() const { return dumpScreen(screen_, exitStatus(), rawOutput_); }

// Judges by the output read so far, so the program's closing sequences have to be in first, as
// they are after waitForExit().
testing::AssertionResult PtySession::modesRestored() const {
    std::vector<std::string> unrestored = unrestoredModes(process_, screen_);
    if (!autowrapOn_) unrestored.push_back("autowrap is off (DECAWM, CSI ? 7 l)");
    if (!kittyStack_.empty())
        unrestored.push_back(std::to_string(kittyStack_.size()) + " kitty keyboard flag set(s) still pushed");
    if (doorwayOn_) unrestored.push_back("DoorWay mode is still on (CSI = 255 h)");
    return modesRestoredUnless(unrestored);
}

// A pipe gives what the session has read up to now, while a file is read afresh on each call.
// Output sent to the terminal is not returned here.
std::string PtySession::streamOutput() const {
    if (outputTarget_ == StreamTarget::Pipe) return pipedOutput_;
    if (outputTarget_ == StreamTarget::File) {
        std::ifstream file(outputFile_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return "";
}

testing::AssertionResult matchesScreen(const PtySession& session, const ExpectedScreen& expected) {
    // Differing cells side by side on a row, with the same colours expected and found,
    // are named as one run.
    struct Difference {
        int row;
        int firstColumn;
        int lastColumn;
        ExpectedCell want;
        std::string wantText;
        std::string gotText;
        int gotForeground;
        int gotBackground;
    };
    std::vector<Difference> runs;
    int count = 0;
    for (int row = 1; row <= screenRows; ++row) {
        for (int column = 1; column <= screenColumns; ++column) {
            const ExpectedCell& want = expected.cells[row - 1][column - 1];
            // Cells that expect nothing, such as those from ignoreRow(), are not compared.
            if (!want.text && !want.foreground && !want.background) continue;
            const Cell got = session.cell(row, column);
            // Blink is folded into the colour number: a blinking 14 counts as 30. A colour outside
            // the basic sixteen stays -1, blinking or not.
            const int gotForeground = got.pcForeground() < 0 ? -1 : got.pcForeground() + (got.blink ? 16 : 0);
            // Backgrounds are compared by their lower eight colours, on both sides, so 12 and 4
            // count as equal.
            const int gotBackground = got.pcBackground() < 0 ? -1 : got.pcBackground() % 8;
            // A blank shows its background and blink, not its foreground.
            const bool blank = (!want.text || *want.text == " ") && (got.text == " " || got.text.empty());
            // For a blank just the blink part is compared: expecting 7 and finding 15 is no
            // difference, expecting 23 and finding 7 is one.
            const bool foregroundDiffers = want.foreground && (blank ? (*want.foreground >= 16) != (gotForeground >= 16)
                                                                     : *want.foreground != gotForeground);
            const bool differs = (want.text && *want.text != got.text) || foregroundDiffers ||
                                 (want.background && *want.background % 8 != gotBackground);
            if (!differs) continue;
            ++count;
            Difference* last = runs.empty() ? nullptr : &runs.back();
            // Extends the previous run if this cell directly follows it on the same row and agrees
            // in colours and in whether text was expected. Three wrong letters in columns 10 to 12
            // thus become one line with both three-letter texts.
            if (last != nullptr && last->row == row && last->lastColumn == column - 1 &&
                last->want.text.has_value() == want.text.has_value() && last->want.foreground == want.foreground &&
                last->want.background == want.background && last->gotForeground == gotForeground &&
                last->gotBackground == gotBackground) {
                last->lastColumn = column;
                last->wantText += want.text.value_or("");
                last->gotText += got.text;
            } else {
                runs.push_back(Difference{row, column, column, want, want.text.value_or(""), got.text, gotForeground,
                                          gotBackground});
            }
        }
    }
    if (count == 0) return testing::AssertionSuccess();
    std::ostringstream out;
    out << count << " cell(s) differ (colours as door colour numbers):\n";
    for (const Difference& run : runs) {
        // Works on a copy that takes the text of the whole run. Where no text was expected it
        // stays unset, so describeExpected() prints colours alone.
        ExpectedCell want = run.want;
        if (want.text) want.text = run.wantText;
        out << "  row " << run.row << ", ";
        if (run.firstColumn == run.lastColumn) {
            out << "column " << run.firstColumn;
        } else {
            out << "columns " << run.firstColumn << "-" << run.lastColumn;
        }
        out << ": expected " << describeExpected(want) << ", got '" << run.gotText << "' fg " << run.gotForeground
            << " bg " << run.gotBackground << "\n";
    }
    return testing::AssertionFailure() << out.str() << session.screenDump();
}

}  // namespace qgate::e2e
