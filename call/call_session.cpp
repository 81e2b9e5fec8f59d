#include "call/call_session.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "call/arrivals.h"
#include "call/call_failure.h"
#include "call/door_process.h"
#include "call/hot_keys.h"
#include "call/receiver.h"
#include "call/status_line.h"
#include "call/zmodem_start.h"
#include "console/screen_model.h"

namespace qgate::call {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An escape sequence or a Zmodem start comes in one write; a part of one still
// held after this long was something else.
constexpr milliseconds holdTime{20};
constexpr milliseconds progressInterval{200};
constexpr milliseconds messageTime{5000};
// A door must end within a second of a hang-up; then SIGTERM, then SIGKILL.
constexpr milliseconds hangUpGrace{1000};
constexpr milliseconds receiverGrace{1000};
constexpr milliseconds drainQuiet{100};
constexpr std::size_t pendingLimit = 1 << 16;

// What a Zmodem sender still sends after its ZFIN: further ZFIN headers
// (pads, ZDLE, 'B', hex digits, CR, LF with or without its high bit) and "OO".
bool isClosingByte(char byte) {
    const std::string_view closing = "*\x18" "B0123456789abcdef\r\n\x8A\x11O";
    return closing.find(byte) != std::string_view::npos;
}

struct Transfer {
    Receiver receiver;
    Clock::time_point started;
    DirectorySnapshot before;
    SequenceDetector finish{zmodemFinish};
    bool closing = false;  // the sender's ZFIN has come
    bool over = false;     // and the door's own output after it: the session has ended
    std::string toReceiver;
    std::optional<int> waitStatus;  // once reaped
};

struct Call {
    UserTerminal& user;
    const CallOptions& options;
    DoorProcess door{};
    int signals = -1;
    SequenceDetector start{zmodemStart};
    HotKeyScanner keys{};
    std::string toDoor{};
    std::optional<Transfer> transfer{};
    bool closingAfterTransfer = false;  // a Zmodem sender's last bytes may still come
    bool userGone = false;
    bool masterOpen = true;
    Clock::time_point lastDoorOutput{};
    Clock::time_point lastUserInput{};
    Clock::time_point nextProgress{};
    std::optional<Clock::time_point> messageUntil{};
    bool statusShown = false;
    std::optional<Clock::time_point> hangUpAt{};
    std::vector<int> signalsSent{};
    std::optional<DoorEnd> doorEnd{};
    Clock::time_point doorEndedAt{};
    std::vector<std::string> notes{};
};

void hangUp(Call& call);

void toUser(Call& call, std::string_view bytes) {
    if (call.userGone || bytes.empty()) return;
    if (!writeToTerminal(call.user.output, bytes)) {
        call.userGone = true;
        hangUp(call);
    }
}

void showStatus(Call& call, std::string_view text) {
    const TerminalSize size = terminalSize(call.user.output);
    toUser(call, drawStatus(text, statusRow(size.rows), std::min(size.columns, screenColumns)));
    call.statusShown = true;
}

void clearStatus(Call& call) {
    if (!call.statusShown) return;
    toUser(call, eraseStatus(statusRow(terminalSize(call.user.output).rows)));
    call.statusShown = false;
}

void showMessage(Call& call, std::string_view text) {
    showStatus(call, " " + std::string(text));
    call.messageUntil = Clock::now() + messageTime;
}

void showProgress(Call& call) {
    const Transfer& transfer = *call.transfer;
    const std::vector<Arrival> arrivals = arrivalsSince(transfer.before, takeSnapshot(call.options.downloads));
    TransferProgress progress;
    progress.protocol = protocolName(transfer.receiver.protocol);
    progress.seconds = std::chrono::duration<double>(Clock::now() - transfer.started).count();
    for (const Arrival& arrival : arrivals) progress.totalBytes += arrival.size;
    if (const Arrival* latest = latestArrival(arrivals)) {
        progress.fileName = latest->name;
        progress.fileBytes = latest->size;
    }
    showStatus(call, progressText(progress));
    call.nextProgress = Clock::now() + progressInterval;
}

void beginTransfer(Call& call, Protocol protocol, std::string initialBytes) {
    if (call.transfer) {
        showMessage(call, "A download is running already.");
        return;
    }
    Transfer transfer;
    transfer.before = takeSnapshot(call.options.downloads);
    transfer.receiver = startReceiver(protocol, call.options.downloads);
    transfer.started = Clock::now();
    transfer.toReceiver = std::move(initialBytes);
    call.transfer = std::move(transfer);
    call.closingAfterTransfer = false;
    call.messageUntil.reset();
    showProgress(call);
}

// Moves what the receiver wrote last to the door.
void drainReceiverLine(Call& call) {
    Receiver& receiver = call.transfer->receiver;
    char buffer[65536];
    while (receiver.line >= 0) {
        const ssize_t got = read(receiver.line, buffer, sizeof buffer);
        if (got <= 0) break;
        call.toDoor.append(buffer, static_cast<std::size_t>(got));
    }
}

// The receiver has ended, or is made to: its line closed, reaped (killed after
// a grace), and what went wrong noted.
void endTransfer(Call& call) {
    Transfer& transfer = *call.transfer;
    Receiver& receiver = transfer.receiver;
    drainReceiverLine(call);
    closeReceiverLine(receiver);
    const auto deadline = Clock::now() + receiverGrace;
    while (!transfer.waitStatus) {
        int status = 0;
        if (waitpid(receiver.pid, &status, WNOHANG) == receiver.pid) {
            transfer.waitStatus = status;
        } else if (Clock::now() >= deadline) {
            kill(receiver.pid, SIGKILL);
            waitpid(receiver.pid, &status, 0);
            transfer.waitStatus = status;
        } else {
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    readReceiverErrors(receiver);
    const int status = *transfer.waitStatus;
    // A receiver still waiting for the closing "OO" (that a sender's flush can drop)
    // when the session was over has taken every file.
    if (!transfer.over && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        std::string note = std::string(protocolName(receiver.protocol)) + " download: the receiver ended with " + how;
        if (const std::string last = lastErrorLine(receiver); !last.empty()) note += ": " + printableName(last);
        call.notes.push_back(note);
    }
    if (receiver.errors >= 0) close(receiver.errors);
    call.closingAfterTransfer = transfer.closing;
    call.transfer.reset();
    clearStatus(call);
}

void relayToUser(Call& call, std::string_view bytes) {
    if (call.closingAfterTransfer) {
        while (!bytes.empty() && isClosingByte(bytes.front())) bytes.remove_prefix(1);
        if (bytes.empty()) return;
        call.closingAfterTransfer = false;
    }
    SequenceScan scan = scanForSequence(call.start, bytes);
    toUser(call, scan.before);
    if (scan.found) beginTransfer(call, Protocol::Zmodem, std::move(scan.fromSequence));
}

void doorOutput(Call& call, std::string_view bytes) {
    if (!call.transfer) {
        relayToUser(call, bytes);
        return;
    }
    Transfer& transfer = *call.transfer;
    if (transfer.closing) {
        // After the sender's ZFIN only its closing bytes are the sender's; the
        // first other byte is the door's own again.
        std::size_t closing = 0;
        while (closing < bytes.size() && isClosingByte(bytes[closing])) ++closing;
        transfer.toReceiver.append(bytes.substr(0, closing));
        if (closing == bytes.size()) return;
        transfer.over = true;
        endTransfer(call);
        relayToUser(call, bytes.substr(closing));
        return;
    }
    if (transfer.receiver.protocol == Protocol::Zmodem) {
        if (const auto end = findSequenceEnd(transfer.finish, bytes)) {
            transfer.toReceiver.append(bytes.substr(0, *end));
            transfer.closing = true;
            doorOutput(call, bytes.substr(*end));
            return;
        }
    }
    transfer.toReceiver.append(bytes);
}

void hangUp(Call& call) {
    if (call.hangUpAt || call.doorEnd) return;
    if (call.transfer) endTransfer(call);
    clearStatus(call);
    kill(call.door.pid, SIGHUP);
    call.signalsSent.push_back(SIGHUP);
    call.hangUpAt = Clock::now();
}

void escalateHangUp(Call& call) {
    if (!call.hangUpAt || call.doorEnd) return;
    const auto waited = Clock::now() - *call.hangUpAt;
    if (call.signalsSent.size() == 1 && waited >= hangUpGrace) {
        kill(call.door.pid, SIGTERM);
        call.signalsSent.push_back(SIGTERM);
    } else if (call.signalsSent.size() == 2 && waited >= 2 * hangUpGrace) {
        kill(-call.door.pid, SIGKILL);
        kill(call.door.pid, SIGKILL);
        call.signalsSent.push_back(SIGKILL);
    }
}

void takeHotKey(Call& call, HotKey key) {
    switch (key) {
        case HotKey::ZmodemReceive: beginTransfer(call, Protocol::Zmodem, {}); break;
        case HotKey::YmodemReceive: beginTransfer(call, Protocol::Ymodem, {}); break;
        case HotKey::CancelTransfer:
            if (call.transfer) {
                // lrzsz's receivers send the cancel to the sender when they end on a signal.
                kill(call.transfer->receiver.pid, SIGTERM);
            } else {
                showMessage(call, "No download is running.");
            }
            break;
        case HotKey::HangUp:
        case HotKey::Quit: hangUp(call); break;
        case HotKey::Help:
        case HotKey::Unknown: showMessage(call, hotKeyHelp()); break;
    }
}

void userInput(Call& call, std::string_view bytes) {
    call.lastUserInput = Clock::now();
    const KeyScan scan = scanKeys(call.keys, bytes);
    // While a download runs the line is the protocol's: typed keys would spoil it.
    if (!call.transfer && !call.hangUpAt) call.toDoor += scan.toDoor;
    for (const HotKey key : scan.keys) takeHotKey(call, key);
}

void reapChildren(Call& call) {
    int status = 0;
    if (!call.doorEnd && waitpid(call.door.pid, &status, WNOHANG) == call.door.pid) {
        call.doorEnd = WIFSIGNALED(status) ? DoorEnd{true, WTERMSIG(status)} : DoorEnd{false, WEXITSTATUS(status)};
        call.doorEndedAt = Clock::now();
    }
    if (call.transfer && !call.transfer->waitStatus &&
        waitpid(call.transfer->receiver.pid, &status, WNOHANG) == call.transfer->receiver.pid) {
        call.transfer->waitStatus = status;
        endTransfer(call);
    }
}

void takeSignals(Call& call) {
    signalfd_siginfo info{};
    while (read(call.signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
            case SIGCHLD: reapChildren(call); break;
            case SIGHUP:
                call.userGone = true;
                hangUp(call);
                break;
            case SIGTERM:
            case SIGINT:
            case SIGQUIT: hangUp(call); break;
            case SIGWINCH:
                if (call.transfer) showProgress(call);
                break;
            default: break;
        }
    }
}

// Reads one side into the other's pending bytes; false at its end.
bool readInto(int fd, std::string& pending) {
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR);
}

void flushTo(int fd, std::string& pending) {
    if (fd < 0 || pending.empty()) return;
    const ssize_t written = write(fd, pending.data(), pending.size());
    if (written > 0) pending.erase(0, static_cast<std::size_t>(written));
}

void readDoor(Call& call) {
    std::string bytes;
    if (!readInto(call.door.master, bytes)) {
        // Every end of the pty's slave is closed: the door and its programs are gone.
        call.masterOpen = false;
        return;
    }
    call.lastDoorOutput = Clock::now();
    doorOutput(call, bytes);
}

int millisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// How long the loop may sleep before a timer of the call is due.
int pollTimeout(const Call& call) {
    int timeout = -1;
    const auto consider = [&](Clock::time_point when) {
        const int left = millisecondsUntil(when);
        timeout = timeout < 0 ? left : std::min(timeout, left);
    };
    if (call.start.matched > 0) consider(call.lastDoorOutput + holdTime);
    if (!call.keys.held.empty()) consider(call.lastUserInput + holdTime);
    if (call.transfer) consider(call.nextProgress);
    if (call.messageUntil) consider(*call.messageUntil);
    if (call.hangUpAt && call.signalsSent.size() < 3) {
        consider(*call.hangUpAt + hangUpGrace * static_cast<int>(call.signalsSent.size()));
    }
    return timeout;
}

void runTimers(Call& call) {
    const auto now = Clock::now();
    if (call.start.matched > 0 && now - call.lastDoorOutput >= holdTime) {
        toUser(call, releaseHeld(call.start));
    }
    if (!call.keys.held.empty() && now - call.lastUserInput >= holdTime) {
        const KeyScan scan = releaseHeldKeys(call.keys);
        if (!call.transfer && !call.hangUpAt) call.toDoor += scan.toDoor;
    }
    if (call.messageUntil && now >= *call.messageUntil) {
        call.messageUntil.reset();
        clearStatus(call);
        if (call.transfer) showProgress(call);
    }
    if (call.transfer && !call.messageUntil && now >= call.nextProgress) showProgress(call);
    escalateHangUp(call);
}

void step(Call& call) {
    enum Slot { Signals, User, Door, ReceiverLine, ReceiverErrors, Slots };
    pollfd fds[Slots];
    for (pollfd& fd : fds) fd = {-1, 0, 0};
    fds[Signals] = {call.signals, POLLIN, 0};
    if (!call.userGone && !call.hangUpAt && call.toDoor.size() < pendingLimit) fds[User] = {call.user.input, POLLIN, 0};
    if (call.masterOpen) {
        const bool roomForOutput = !call.transfer || call.transfer->toReceiver.size() < pendingLimit;
        fds[Door] = {call.door.master,
                     static_cast<short>((roomForOutput ? POLLIN : 0) | (call.toDoor.empty() ? 0 : POLLOUT)), 0};
    }
    if (call.transfer && call.transfer->receiver.line >= 0) {
        const Transfer& transfer = *call.transfer;
        fds[ReceiverLine] = {transfer.receiver.line,
                             static_cast<short>((call.toDoor.size() < pendingLimit ? POLLIN : 0) |
                                                (transfer.toReceiver.empty() ? 0 : POLLOUT)),
                             0};
        fds[ReceiverErrors] = {transfer.receiver.errors, POLLIN, 0};
    }
    if (poll(fds, Slots, pollTimeout(call)) < 0 && errno != EINTR) throw systemFailure("poll");

    if (fds[Signals].revents != 0) takeSignals(call);
    if ((fds[User].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::string bytes;
        if (readInto(call.user.input, bytes)) {
            userInput(call, bytes);
        } else {
            call.userGone = true;
            hangUp(call);
        }
    }
    if ((fds[Door].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readDoor(call);
    if (call.transfer && (fds[ReceiverLine].revents & (POLLIN | POLLHUP)) != 0) {
        if (!readInto(call.transfer->receiver.line, call.toDoor)) closeReceiverLine(call.transfer->receiver);
    }
    if (call.transfer && fds[ReceiverErrors].revents != 0) readReceiverErrors(call.transfer->receiver);
    if (call.transfer) flushTo(call.transfer->receiver.line, call.transfer->toReceiver);
    if (call.masterOpen) flushTo(call.door.master, call.toDoor);
    runTimers(call);
}

// After the door's end: its last output, until the pty is quiet or closed.
void drainDoor(Call& call) {
    while (call.masterOpen) {
        pollfd fd{call.door.master, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(drainQuiet.count())) <= 0) break;
        readDoor(call);
    }
    if (call.transfer) endTransfer(call);
    if (!call.transfer) toUser(call, releaseHeld(call.start));
}

int openSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGCHLD, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH}) sigaddset(&set, signal);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) throw systemFailure("sigprocmask");
    const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) throw systemFailure("signalfd");
    signal(SIGPIPE, SIG_IGN);
    return fd;
}

}  // namespace

CallResult runCall(UserTerminal& user, const CallOptions& options) {
    Call call{.user = user, .options = options};
    call.signals = openSignals();
    call.door = startDoor(options.command.empty() ? defaultDoorCommand() : options.command, options.doorDirectory);
    while (!call.doorEnd) step(call);
    drainDoor(call);
    clearStatus(call);
    close(call.door.master);
    close(call.signals);

    CallResult result;
    result.end = *call.doorEnd;
    result.userGone = call.userGone;
    result.notes = std::move(call.notes);
    if (call.hangUpAt) {
        const auto took = std::chrono::duration_cast<milliseconds>(call.doorEndedAt - *call.hangUpAt);
        result.hangUp = HangUp{call.signalsSent, static_cast<long>(took.count())};
    }
    return result;
}

}  // namespace qgate::call
