#include "call/call_session.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "call/arrivals.h"
#include "call/call_failure.h"
#include "call/door_ending.h"
#include "call/door_modes.h"
#include "call/door_process.h"
#include "call/door_screen.h"
#include "call/hot_keys.h"
#include "call/leftovers.h"
#include "call/osc_filter.h"
#include "call/receive_folder.h"
#include "call/receiver.h"
#include "call/status_display.h"
#include "call/status_line.h"
#include "call/transfer.h"
#include "call/zmodem_start.h"
#include "call/zmodem_stream.h"
#include "console/output/screen_model.h"

namespace qgate::call {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An escape sequence or a Zmodem start comes in one write; a part of one still
// held after this long was something else.
constexpr milliseconds holdTime{20};
constexpr milliseconds progressInterval{200};
constexpr milliseconds messageTime{5000};
// Long enough for any caller to press the door's key and the hot key.
constexpr milliseconds ymodemHintTime{120'000};
constexpr milliseconds receiverGrace{1000};
// After the sender's ZFIN its "OO" follows at once, or was lost to its flush.
constexpr milliseconds closingWait{300};
constexpr std::size_t pendingLimit = 1 << 18;
// lrzsz's cancel: ten CANs, then as many backspaces to rub them off a screen.
constexpr std::string_view zmodemCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
// What a Zmodem sender writes before its start, for a shell to run rz.
constexpr std::string_view rzStarter = "rz\r";
constexpr std::size_t readBudget = 1 << 18;
constexpr std::size_t readSize = 1 << 16;

struct Call {
    UserTerminal& user;
    const CallOptions& options;
    DoorProcess door{};
    int signals = -1;
    OscFilter osc{};
    DoorModes modes{};
    DoorScreen screen{};
    std::string starterHeld{};  // "rz\r" at the end of the last read
    bool madeDownloads = false;
    SequenceDetector start{zmodemStart};
    HotKeyScanner keys{};
    std::string toDoor{};
    // For the user's terminal, written as it takes them: a terminal that stops
    // reading holds up the door's output, never the signals or the hot keys.
    std::string toUser{};
    bool keysDropped = false;  // the door reads nothing and the keys for it piled up
    std::optional<Transfer> transfer{};
    // The sender's session after its receiver has ended: its last bytes dropped, the door's shown.
    std::optional<ZmodemStream> closingStream{};
    bool userGone = false;
    bool masterOpen = true;
    Clock::time_point lastDoorOutput{};
    Clock::time_point lastUserInput{};
    StatusDisplay status{};
    DoorEnding ending{};
    std::optional<DoorEnd> doorEnd{};   // learnt without reaping the door: its pid stays its own
    std::vector<Leftover> leftovers{};  // every process of the door's that was signalled
    std::vector<std::string> notes{};
    std::vector<Download> downloads{};
    bool downloadFailed = false;
};

void hangUp(Call& call);
void ymodemHint(Call& call);
void redrawStatus(Call& call);

void toUser(Call& call, std::string_view bytes) {
    if (call.userGone || bytes.empty()) return;
    watchModes(call.modes, bytes);
    const int ymodemPrompts = call.screen.ymodemPrompts;
    const int erases = call.screen.wholeErases;
    followScreen(call.screen, bytes);
    call.toUser.append(bytes);
    if (call.screen.ymodemPrompts != ymodemPrompts) {
        ymodemHint(call);
    } else if (call.screen.wholeErases != erases && call.status.shown) {
        // The erase took a row below the door's screen too.
        redrawStatus(call);
    }
}

void writeStatusBytes(Call& call, const std::string& bytes) {
    if (call.userGone) return;
    call.toUser += bytes;
}

void clearStatus(Call& call) { writeStatusBytes(call, clearStatusLine(call.status, terminalSize(call.user.output))); }

void showStatus(Call& call, std::string_view text) {
    writeStatusBytes(call, showStatusLine(call.status, text, terminalSize(call.user.output)));
}

// Nothing to tell: a row below the door's screen keeps the hot keys' hint,
// where the door cannot erase it; the door's own last row is left to the door.
void idleStatus(Call& call) {
    if (call.status.spareRow && !call.ending.hangUpAt && !call.doorEnd) {
        showStatus(call, " " + hotKeyHint());
    } else {
        clearStatus(call);
    }
}

// The door asks for a key before its Ymodem sender runs, which says nothing a
// terminal could know it by: the hint stands until a download begins.
void ymodemHint(Call& call) {
    if (call.transfer) return;
    call.status.message = " Ymodem: press a key for the door, then Ctrl+] y receives";
    showStatus(call, call.status.message);
    call.status.messageUntil = Clock::now() + ymodemHintTime;
}

void showMessage(Call& call, std::string_view text) {
    call.status.message = " " + std::string(text);
    showStatus(call, call.status.message);
    call.status.messageUntil = Clock::now() + messageTime;
}

void showProgress(Call& call) {
    const Transfer& transfer = *call.transfer;
    const std::vector<Arrival> arrivals = arrivalsSince({}, takeSnapshot(transfer.folder));
    TransferProgress progress;
    progress.protocol = protocolName(transfer.receiver.protocol);
    progress.seconds = std::chrono::duration<double>(Clock::now() - transfer.started).count();
    for (const Arrival& arrival : arrivals) progress.totalBytes += arrival.size;
    if (const Arrival* latest = latestArrival(arrivals)) {
        progress.fileName = latest->name;
        progress.fileBytes = latest->size;
    }
    showStatus(call, progressText(progress));
    call.status.nextProgress = Clock::now() + progressInterval;
}

void beginTransfer(Call& call, Protocol protocol, std::string initialBytes);
void doorOutput(Call& call, std::string_view bytes);
void completeTransfer(Call& call);

// What the door wrote for the user's terminal: without the commands it may not
// send there, and with a Zmodem start taken out for the receiver.
void relayToUser(Call& call, std::string_view bytes) {
    SequenceScan scan = scanForSequence(call.start, bytes);
    std::string passed = std::move(call.starterHeld);
    call.starterHeld.clear();
    filterOsc(call.osc, scan.before, passed);
    // The line that would start rz in a shell is no text for the caller; held
    // a moment when it ends a read, as the sender writes its start after it.
    if (passed.ends_with(rzStarter)) {
        passed.resize(passed.size() - rzStarter.size());
        if (!scan.found) call.starterHeld = rzStarter;
    }
    toUser(call, passed);
    // The sender's bytes go to the receiver as they came.
    if (scan.found) beginTransfer(call, Protocol::Zmodem, std::move(scan.fromSequence));
}

// What is held back to tell a Zmodem start or a dropped command, in its order.
void releaseHeldOutput(Call& call) {
    std::string passed;
    filterOsc(call.osc, releaseHeld(call.start), passed);
    passed.insert(0, call.starterHeld);
    call.starterHeld.clear();
    toUser(call, passed);
}

void beginTransfer(Call& call, Protocol protocol, std::string initialBytes) {
    if (call.transfer) {
        showMessage(call, "A download is running already.");
        return;
    }
    Transfer transfer;
    // The downloads directory is made for the first download, not before.
    std::error_code error;
    if (std::filesystem::create_directories(call.options.downloads, error)) call.madeDownloads = true;
    if (error) {
        throw CallFailure{"cannot make the downloads directory " + call.options.downloads.string() + ": " +
                          error.message()};
    }
    transfer.folder = makeReceiveFolder(call.options.downloads);
    transfer.receiver = startReceiver(protocol, transfer.folder);
    transfer.started = Clock::now();
    if (!initialBytes.empty()) beginStartCheck(transfer.check, transfer.started);
    call.transfer = std::move(transfer);
    call.status.messageUntil.reset();
    showProgress(call);
    doorOutput(call, initialBytes);
}

// Moves what the receiver wrote last to the door.
void drainReceiverLine(Call& call) {
    Receiver& receiver = call.transfer->receiver;
    char buffer[readSize];
    while (receiver.line >= 0) {
        const ssize_t got = read(receiver.line, buffer, sizeof buffer);
        if (got <= 0) break;
        call.toDoor.append(buffer, static_cast<std::size_t>(got));
    }
}

// No sender answered the receiver: the start was the door's text, and so is
// what came after it; the keys typed meanwhile are the door's too.
void dropUnconfirmedTransfer(Call& call) {
    StartCheck check = std::move(call.transfer->check);
    stopReceiver(call.transfer->receiver);
    removeReceiveFolder(call.transfer->folder);
    call.transfer.reset();
    clearStatus(call);
    std::string passed;
    filterOsc(call.osc, check.doorBytes, passed);
    toUser(call, passed);
    call.toDoor += check.keys;
    showMessage(call, startNotConfirmedText);
}

// The receiver is made to end: its last bytes for the door taken, its line
// closed. It is reaped as it ends (SIGCHLD), or killed after its grace by the
// timers; then the transfer completes.
void endTransfer(Call& call) {
    if (call.transfer->check.pending) {
        dropUnconfirmedTransfer(call);
        return;
    }
    Transfer& transfer = *call.transfer;
    if (!transfer.endingSince) {
        drainReceiverLine(call);
        closeReceiverLine(transfer.receiver);
        transfer.endingSince = Clock::now();
    }
    if (transfer.waitStatus) completeTransfer(call);
}

// The receiver has ended: its files moved into place, what went wrong noted,
// and the door's output that came after the session shown.
void completeTransfer(Call& call) {
    Transfer& transfer = *call.transfer;
    Receiver& receiver = transfer.receiver;
    readReceiverErrors(receiver);
    if (const std::optional<std::string> failure = receiverFailure(transfer, call.options.transferTimeout)) {
        call.notes.push_back(*failure);
        call.downloadFailed = true;
    }
    if (receiver.errors >= 0) close(receiver.errors);
    const std::vector<AnnouncedFile>& announced = transfer.stream.files;
    for (const Download& download :
         matchDownloads(placeReceivedFiles(transfer.folder, call.options.downloads, announced), announced)) {
        if (!downloadComplete(download)) call.downloadFailed = true;
        call.downloads.push_back(download);
    }
    std::string after = std::move(transfer.afterSession);
    if (receiver.protocol == Protocol::Zmodem && transfer.stream.part != StreamPart::Over) {
        // A receiver gone before the session's end leaves a sender waiting for it: tell it to stop.
        if (!transfer.stream.finished) {
            call.toDoor += zmodemCancel;
            abandonSession(transfer.stream);
            call.toDoor += transfer.stream.replies;
            transfer.stream.replies.clear();
        }
        call.closingStream = std::move(transfer.stream);
    }
    call.transfer.reset();
    idleStatus(call);
    relayToUser(call, after);
}

// The sender's session is over: the receiver gets the closing "OO" it needs to
// end, when the sender's flush on exit lost it.
void sessionOver(Call& call) {
    Transfer& transfer = *call.transfer;
    if (transfer.overAt) return;
    transfer.overAt = Clock::now();
    if (!transfer.stream.closed && !transfer.closingSupplied) {
        transfer.toReceiver += "OO";
        transfer.closingSupplied = true;
    }
}

// The door's pty has closed under a running transfer: a Zmodem session that
// got as far as the ZFIN gets its closing "OO", as when the sender's flush on
// exit lost it; the receiver is given its grace to end by itself either way.
void senderGone(Call& call) {
    Transfer& transfer = *call.transfer;
    if (transfer.receiver.protocol == Protocol::Zmodem && transfer.stream.finished) {
        transfer.afterSession += releaseHeldStream(transfer.stream);
        sessionOver(call);
    } else {
        transfer.overAt = Clock::now();
    }
}

void doorOutput(Call& call, std::string_view bytes) {
    if (!call.transfer && call.closingStream) {
        std::string dropped, door;
        followStream(*call.closingStream, bytes, dropped, door);
        call.toDoor += call.closingStream->replies;
        call.closingStream->replies.clear();
        if (call.closingStream->part == StreamPart::Over) call.closingStream.reset();
        relayToUser(call, door);
        return;
    }
    if (!call.transfer) {
        relayToUser(call, bytes);
        return;
    }
    Transfer& transfer = *call.transfer;
    if (transfer.receiver.protocol == Protocol::Ymodem) {
        transfer.toReceiver.append(bytes);
        return;
    }
    if (transfer.stream.part == StreamPart::Over) {
        transfer.afterSession.append(bytes);
        return;
    }
    followStream(transfer.stream, bytes, transfer.toReceiver, transfer.afterSession);
    watchStartCheck(transfer.check, bytes, transfer.stream);
    if (transfer.stream.part == StreamPart::Over) sessionOver(call);
}

DoorLineage lineage(const Call& call) {
    return {call.door.pid, getpid(), call.transfer ? call.transfer->receiver.pid : 0};
}

// The signal goes to each process proven the door's; each is named at the end.
void sendToLeftovers(Call& call, const std::vector<Leftover>& found, int signal) {
    for (const Leftover& process : found) {
        if (!signalLeftover(process, signal)) continue;
        if (std::find(call.leftovers.begin(), call.leftovers.end(), process) == call.leftovers.end()) {
            call.leftovers.push_back(process);
        }
    }
}

// After the door's end: once its last output is in, or at once on a hang-up,
// what it left running gets SIGHUP, SIGTERM and SIGKILL in turn.
void runEnding(Call& call) {
    const auto now = Clock::now();
    if (!lookDue(call.ending, now)) return;
    const std::vector<Leftover> found = findLeftovers(lineage(call));
    // The pty has closed under a running receiver: the sender has nothing more to say.
    if (!call.masterOpen && call.transfer && !call.transfer->overAt) senderGone(call);
    const EndingFacts facts{!found.empty(), call.masterOpen, call.transfer.has_value()};
    if (const std::optional<int> signal = stepEnding(call.ending, now, facts)) sendToLeftovers(call, found, *signal);
}

void hangUp(Call& call) {
    if (call.ending.hangUpAt || call.ending.phase != EndingPhase::Running) {
        // The door has ended: no more waiting for its last output, nor for its leftovers.
        qgate::call::hangUp(call.ending, Clock::now());
        return;
    }
    if (call.transfer) endTransfer(call);
    clearStatus(call);
    if (const std::optional<int> signal = qgate::call::hangUp(call.ending, Clock::now())) kill(call.door.pid, *signal);
}

void escalateHangUp(Call& call) {
    const std::optional<int> signal = hangUpSignalDue(call.ending, Clock::now());
    if (!signal) return;
    // The door has not ended, so its group's number is still its own.
    if (*signal == SIGKILL) kill(-call.door.pid, SIGKILL);
    kill(call.door.pid, *signal);
}

void takeHotKey(Call& call, HotKey key) {
    switch (key) {
        case HotKey::ZmodemReceive: beginTransfer(call, Protocol::Zmodem, {}); break;
        case HotKey::YmodemReceive: beginTransfer(call, Protocol::Ymodem, {}); break;
        case HotKey::CancelTransfer:
            if (call.transfer) {
                // lrzsz's receivers send the cancel to the sender when they end on a signal.
                kill(call.transfer->receiver.pid, SIGTERM);
                call.transfer->cancelled = true;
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

bool keysGoToDoor(const Call& call) { return !call.transfer && !call.ending.hangUpAt && !call.doorEnd; }

// Keys for a door that reads none: beyond what is held for it they are
// dropped, so that the keyboard is still read for the hot keys.
void keysForDoor(Call& call, const std::string& keys) {
    if (!keysGoToDoor(call) || keys.empty()) return;
    if (call.toDoor.size() + keys.size() <= pendingLimit) {
        call.toDoor += keys;
        return;
    }
    call.toDoor.append(keys, 0, pendingLimit - std::min(pendingLimit, call.toDoor.size()));
    if (!call.keysDropped) showMessage(call, "The door reads no keys: those typed now are dropped.");
    call.keysDropped = true;
}

void userInput(Call& call, std::string_view bytes) {
    call.lastUserInput = Clock::now();
    const KeyScan scan = scanKeys(call.keys, bytes);
    // While a download runs the line is the protocol's: typed keys would spoil it.
    keysForDoor(call, scan.toDoor);
    if (call.transfer && call.transfer->check.pending) call.transfer->check.keys += scan.toDoor;
    for (const HotKey key : scan.keys) takeHotKey(call, key);
}

// The door's end, learnt without reaping it (WNOWAIT): until its leftovers
// are ended its pid, and so its session's and group's, can be no one else's.
void noticeDoorEnd(Call& call) {
    if (call.doorEnd) return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(call.door.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    if (info.si_pid != call.door.pid) return;
    const bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    call.doorEnd = DoorEnd{bySignal, info.si_status};
    doorEnded(call.ending, Clock::now());
}

// Processes of the door's that lost their parents came to qgate-call, their
// subreaper: reaped as they end, all but the door and the receiver.
void reapAdopted(const Call& call) {
    const pid_t self = getpid();
    for (const ProcessStatus& process : listProcesses()) {
        if (process.parent != self || process.running() || process.pid == call.door.pid) continue;
        if (call.transfer && process.pid == call.transfer->receiver.pid) continue;
        int status = 0;
        waitpid(process.pid, &status, WNOHANG);
    }
}

void reapChildren(Call& call) {
    int status = 0;
    noticeDoorEnd(call);
    reapAdopted(call);
    if (call.transfer && !call.transfer->waitStatus &&
        waitpid(call.transfer->receiver.pid, &status, WNOHANG) == call.transfer->receiver.pid) {
        call.transfer->waitStatus = status;
        endTransfer(call);
    }
}

void resized(Call& call) {
    if (call.transfer && !call.status.messageUntil) {
        showProgress(call);
    } else if (call.status.messageUntil) {
        showStatus(call, call.status.message);
    } else {
        idleStatus(call);
    }
}

void redrawStatus(Call& call) {
    call.status.shown = false;
    resized(call);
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
            case SIGWINCH: resized(call); break;
            default: break;
        }
    }
}

void flushTo(int fd, std::string& pending) {
    if (fd < 0 || pending.empty()) return;
    const ssize_t written = write(fd, pending.data(), pending.size());
    if (written > 0) pending.erase(0, static_cast<std::size_t>(written));
}

void flushToUser(Call& call) {
    if (call.userGone || call.toUser.empty()) return;
    const ssize_t written = write(call.user.output, call.toUser.data(), call.toUser.size());
    if (written > 0) {
        call.toUser.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        call.userGone = true;
        hangUp(call);
    }
}

void readUser(Call& call) {
    char buffer[4096];
    const ssize_t got = read(call.user.input, buffer, sizeof buffer);
    if (got > 0) {
        userInput(call, std::string_view(buffer, static_cast<std::size_t>(got)));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        call.userGone = true;
        hangUp(call);
    }
}

// What the door has written, in as few reads as it takes.
void readDoor(Call& call) {
    std::string bytes;
    char buffer[readSize];
    while (bytes.size() < readBudget) {
        const ssize_t got = read(call.door.master, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // EIO: every end of the pty's slave is closed, the door and its programs are gone.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) call.masterOpen = false;
        break;
    }
    if (bytes.empty()) return;
    call.lastDoorOutput = Clock::now();
    doorOutput(call, bytes);
}

void readReceiver(Call& call) {
    Receiver& receiver = call.transfer->receiver;
    char buffer[readSize];
    const ssize_t got = read(receiver.line, buffer, sizeof buffer);
    if (got > 0) {
        call.toDoor.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeReceiverLine(receiver);
    }
}

int millisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// When a running download has had nothing from the door for the transfer timeout.
Clock::time_point stallAt(const Call& call) {
    return std::max(call.lastDoorOutput, call.transfer->started) + call.options.transferTimeout;
}

// How long the loop may sleep before a timer of the call is due.
int pollTimeout(const Call& call) {
    int timeout = -1;
    const auto consider = [&](Clock::time_point when) {
        const int left = millisecondsUntil(when);
        timeout = timeout < 0 ? left : std::min(timeout, left);
    };
    if (call.start.matched > 0 || !call.starterHeld.empty()) consider(call.lastDoorOutput + holdTime);
    if (!call.keys.held.empty()) consider(call.lastUserInput + holdTime);
    if (call.transfer) {
        consider(call.status.nextProgress);
        const Transfer& transfer = *call.transfer;
        if (transfer.stream.finished && !transfer.overAt) consider(call.lastDoorOutput + closingWait);
        if (transfer.overAt) consider(*transfer.overAt + receiverGrace);
        if (!transfer.cancelled && !transfer.endingSince) consider(stallAt(call));
        if (transfer.endingSince && !transfer.killed) consider(*transfer.endingSince + receiverGrace);
        if (transfer.check.pending) consider(transfer.check.deadline);
    }
    if (call.closingStream && !call.closingStream->abandoned) consider(call.lastDoorOutput + closingWait);
    if (call.status.messageUntil) consider(*call.status.messageUntil);
    if (const std::optional<Clock::time_point> wake = nextWake(call.ending)) consider(*wake);
    return timeout;
}

// The sender's session is over once nothing more has come: what it held is the door's.
void releaseClosingStream(Call& call) {
    if (!call.closingStream) return;
    const std::string held = releaseHeldStream(*call.closingStream);
    call.closingStream.reset();
    relayToUser(call, held);
}

void runTransferTimers(Call& call, Clock::time_point now) {
    // A sender whose receiver gave up waits for the stand-in's answers, not for its "OO".
    if (call.closingStream && !call.closingStream->abandoned && now - call.lastDoorOutput >= closingWait) {
        releaseClosingStream(call);
    }
    if (!call.transfer) return;
    Transfer& transfer = *call.transfer;
    if (transfer.receiver.protocol == Protocol::Zmodem && transfer.stream.finished && !transfer.overAt &&
        now - call.lastDoorOutput >= closingWait) {
        transfer.afterSession += releaseHeldStream(transfer.stream);
        sessionOver(call);
    }
    if ((transfer.overAt && !transfer.endingSince && now - *transfer.overAt >= receiverGrace) ||
        (transfer.check.pending && now >= transfer.check.deadline)) {
        endTransfer(call);
        if (!call.transfer) return;
    }
    // A receiver whose line is closed and that has not ended within its grace.
    if (transfer.endingSince && !transfer.killed && now - *transfer.endingSince >= receiverGrace) {
        kill(transfer.receiver.pid, SIGKILL);
        transfer.killed = true;
    }
    // A frozen sender: the download is ended as Ctrl+] c ends it, the call goes on.
    if (!transfer.cancelled && !transfer.endingSince && now >= stallAt(call)) {
        kill(transfer.receiver.pid, SIGTERM);
        transfer.cancelled = true;
        transfer.stalled = true;
        showMessage(call, "The sender sent nothing for " + std::to_string(call.options.transferTimeout.count()) +
                              " s: the download is ended.");
    }
    if (!call.status.messageUntil && now >= call.status.nextProgress) showProgress(call);
}

void runTimers(Call& call) {
    const auto now = Clock::now();
    if (now - call.lastDoorOutput >= holdTime) releaseHeldOutput(call);
    if (!call.keys.held.empty() && now - call.lastUserInput >= holdTime) {
        const KeyScan scan = releaseHeldKeys(call.keys);
        keysForDoor(call, scan.toDoor);
    }
    if (call.status.messageUntil && now >= *call.status.messageUntil) {
        call.status.messageUntil.reset();
        if (call.transfer) {
            showProgress(call);
        } else {
            idleStatus(call);
        }
    }
    runTransferTimers(call, now);
    escalateHangUp(call);
    runEnding(call);
}

void step(Call& call) {
    enum Slot { Signals, User, UserOutput, Door, ReceiverLine, ReceiverErrors, Slots };
    pollfd fds[Slots];
    for (pollfd& fd : fds) fd = {-1, 0, 0};
    fds[Signals] = {call.signals, POLLIN, 0};
    if (!call.userGone) fds[User] = {call.user.input, POLLIN, 0};
    if (!call.userGone && !call.toUser.empty()) fds[UserOutput] = {call.user.output, POLLOUT, 0};
    if (call.masterOpen) {
        const bool roomForOutput = call.toUser.size() < pendingLimit &&
                                   (!call.transfer || (call.transfer->toReceiver.size() < pendingLimit &&
                                                       call.transfer->afterSession.size() < pendingLimit));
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
    if ((fds[User].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !call.userGone) readUser(call);
    if (call.masterOpen && (fds[Door].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readDoor(call);
    if (call.transfer && call.transfer->receiver.line >= 0 && (fds[ReceiverLine].revents & (POLLIN | POLLHUP)) != 0) {
        readReceiver(call);
    }
    if (call.transfer && fds[ReceiverErrors].revents != 0) readReceiverErrors(call.transfer->receiver);
    if (call.transfer) flushTo(call.transfer->receiver.line, call.transfer->toReceiver);
    if (call.masterOpen) flushTo(call.door.master, call.toDoor);
    runTimers(call);
    flushToUser(call);
}

// At the end of the call, the loop over: the receiver is waited for, for its
// grace at most, then killed.
void awaitReceiver(Call& call) {
    Transfer& transfer = *call.transfer;
    const auto deadline = *transfer.endingSince + receiverGrace;
    int status = 0;
    while (!transfer.waitStatus) {
        if (waitpid(transfer.receiver.pid, &status, WNOHANG) == transfer.receiver.pid) {
            transfer.waitStatus = status;
        } else if (Clock::now() >= deadline) {
            if (!transfer.killed) kill(transfer.receiver.pid, SIGKILL);
            transfer.killed = true;
            while (waitpid(transfer.receiver.pid, &status, 0) < 0 && errno == EINTR) {
            }
            transfer.waitStatus = status;
        } else {
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    completeTransfer(call);
}

// The end: a transfer still running is ended, what is held is shown.
void finish(Call& call) {
    if (call.transfer) endTransfer(call);
    if (call.transfer) awaitReceiver(call);
    releaseClosingStream(call);
    releaseHeldOutput(call);
    clearStatus(call);
    // The rest for a terminal that takes it; one that has stopped reading is given up on.
    if (!call.userGone && !writeToTerminal(call.user.output, call.toUser)) call.userGone = true;
    call.toUser.clear();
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
    call.status = startStatus(terminalSize(user.output));
    call.screen.rows = call.status.doorRows;
    // What the door starts and leaves comes to qgate-call, not to init, when its parent ends.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    call.door = startDoor(options.command.empty() ? defaultDoorCommand() : options.command, options.doorDirectory,
                          call.status.doorRows);
    idleStatus(call);
    while (call.ending.phase != EndingPhase::Done) step(call);
    finish(call);
    // A downloads directory this call made and nothing arrived in is not left behind.
    std::error_code ignored;
    if (call.madeDownloads) std::filesystem::remove(options.downloads, ignored);
    // Only now is the door's pid free for others.
    int status = 0;
    while (waitpid(call.door.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(call.door.master);
    close(call.signals);

    CallResult result;
    result.end = *call.doorEnd;
    result.userGone = call.userGone;
    result.notes = std::move(call.notes);
    const std::string leftovers = leftoversText(call.leftovers, call.ending.leftoverSignals);
    if (!leftovers.empty()) result.notes.push_back(leftovers.substr(0, leftovers.size() - 1));
    result.downloads = std::move(call.downloads);
    result.downloadFailed = call.downloadFailed;
    result.modeReset = modeResetBytes(call.modes);
    result.reportRow = reportRow(call.screen);
    result.terminalRows = terminalSize(user.output).rows;
    result.errorReport = call.screen.errorReport;
    result.failedLine = call.screen.failedLine;
    result.transferLine = call.screen.transferLine;
    if (call.ending.hangUpAt) {
        const auto took = std::chrono::duration_cast<milliseconds>(*call.ending.doorEndedAt - *call.ending.hangUpAt);
        result.hangUp = HangUp{call.ending.doorSignals, static_cast<long>(took.count())};
    }
    return result;
}

}  // namespace qgate::call
