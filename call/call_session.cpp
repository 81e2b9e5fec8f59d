#include "call/call_session.h"

#include <poll.h>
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
#include "call/door_modes.h"
#include "call/door_process.h"
#include "call/hot_keys.h"
#include "call/leftovers.h"
#include "call/osc_filter.h"
#include "call/receive_folder.h"
#include "call/receiver.h"
#include "call/status_line.h"
#include "call/zmodem_start.h"
#include "call/zmodem_stream.h"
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
// After the sender's ZFIN its "OO" follows at once, or was lost to its flush.
constexpr milliseconds closingWait{300};
// After the door's end: its last output, then what it left running gets each
// signal in turn, so that the call ends within seconds whatever is left.
constexpr milliseconds drainTime{500};
constexpr milliseconds leftoverGrace{500};
constexpr milliseconds leftoverLook{50};
constexpr std::size_t pendingLimit = 1 << 18;
// lrzsz's cancel: ten CANs, then as many backspaces to rub them off a screen.
constexpr std::string_view zmodemCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
constexpr std::size_t readBudget = 1 << 18;
constexpr std::size_t readSize = 1 << 16;

struct Transfer {
    Receiver receiver;
    std::filesystem::path folder;
    Clock::time_point started;
    ZmodemStream stream;
    std::string toReceiver;
    std::string afterSession;  // the door's output after the session, for the user once the receiver has ended
    bool closingSupplied = false;
    std::optional<Clock::time_point> overAt;
    std::optional<int> waitStatus;  // once reaped
    bool cancelled = false;
    StartCheck check;  // begun on the Zmodem start alone: not yet known to be a sender's
};

enum class Ending { Running, Draining, EndingLeftovers, Done };

struct Call {
    UserTerminal& user;
    const CallOptions& options;
    DoorProcess door{};
    int signals = -1;
    OscFilter osc{};
    DoorModes modes{};
    SequenceDetector start{zmodemStart};
    HotKeyScanner keys{};
    std::string toDoor{};
    std::optional<Transfer> transfer{};
    // The sender's session after its receiver has ended: its last bytes dropped, the door's shown.
    std::optional<ZmodemStream> closingStream{};
    bool userGone = false;
    bool masterOpen = true;
    Clock::time_point lastDoorOutput{};
    Clock::time_point lastUserInput{};
    Clock::time_point nextProgress{};
    std::optional<Clock::time_point> messageUntil{};
    std::string message{};
    bool statusShown = false;
    int statusRowDrawn = 0;
    bool spareRow = false;  // the terminal had a row below the door's screen when the call began
    std::optional<Clock::time_point> hangUpAt{};
    std::vector<int> signalsSent{};
    std::optional<DoorEnd> doorEnd{};
    Clock::time_point doorEndedAt{};
    Ending ending = Ending::Running;
    Clock::time_point nextEndingStep{};
    int endingRounds = 0;
    Clock::time_point nextLeftoverLook{};
    std::vector<int> leftoverSignals{};
    std::vector<Leftover> leftovers{};
    std::vector<std::string> notes{};
    std::vector<Download> downloads{};
    bool downloadFailed = false;
};

void hangUp(Call& call);

void toUser(Call& call, std::string_view bytes) {
    if (call.userGone || bytes.empty()) return;
    watchModes(call.modes, bytes);
    if (!writeToTerminal(call.user.output, bytes)) {
        call.userGone = true;
        hangUp(call);
    }
}

void writeStatusBytes(Call& call, const std::string& bytes) {
    if (call.userGone) return;
    if (!writeToTerminal(call.user.output, bytes)) {
        call.userGone = true;
        hangUp(call);
    }
}

// The row the line goes on now, or 0 when there is none: a window that had a
// row below the door's screen and lost it has only the door's rows left.
int currentStatusRow(const Call& call) {
    const TerminalSize size = terminalSize(call.user.output);
    if (call.spareRow && size.rows <= screenRows) return 0;
    return statusRow(size.rows);
}

void clearStatus(Call& call) {
    if (!call.statusShown) return;
    // A row the window has lost is gone with it.
    if (call.statusRowDrawn <= terminalSize(call.user.output).rows) writeStatusBytes(call, eraseStatus(call.statusRowDrawn));
    call.statusShown = false;
}

void showStatus(Call& call, std::string_view text) {
    const int row = currentStatusRow(call);
    if (call.statusShown && call.statusRowDrawn != row) clearStatus(call);
    if (row == 0) return;
    const TerminalSize size = terminalSize(call.user.output);
    writeStatusBytes(call, drawStatus(text, row, std::min(size.columns, screenColumns)));
    call.statusShown = true;
    call.statusRowDrawn = row;
}

void showMessage(Call& call, std::string_view text) {
    call.message = " " + std::string(text);
    showStatus(call, call.message);
    call.messageUntil = Clock::now() + messageTime;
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
    call.nextProgress = Clock::now() + progressInterval;
}

void beginTransfer(Call& call, Protocol protocol, std::string initialBytes);
void doorOutput(Call& call, std::string_view bytes);

// What the door wrote for the user's terminal: without the commands it may not
// send there, and with a Zmodem start taken out for the receiver.
void relayToUser(Call& call, std::string_view bytes) {
    SequenceScan scan = scanForSequence(call.start, bytes);
    std::string passed;
    filterOsc(call.osc, scan.before, passed);
    toUser(call, passed);
    // The sender's bytes go to the receiver as they came.
    if (scan.found) beginTransfer(call, Protocol::Zmodem, std::move(scan.fromSequence));
}

// What is held back to tell a Zmodem start or a dropped command, in its order.
void releaseHeldOutput(Call& call) {
    std::string passed;
    filterOsc(call.osc, releaseHeld(call.start), passed);
    toUser(call, passed);
}

void beginTransfer(Call& call, Protocol protocol, std::string initialBytes) {
    if (call.transfer) {
        showMessage(call, "A download is running already.");
        return;
    }
    Transfer transfer;
    transfer.folder = makeReceiveFolder(call.options.downloads);
    transfer.receiver = startReceiver(protocol, transfer.folder);
    transfer.started = Clock::now();
    if (!initialBytes.empty()) beginStartCheck(transfer.check, transfer.started);
    call.transfer = std::move(transfer);
    call.messageUntil.reset();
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

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The files moved into place against those the sender announced.
void takeDownloads(Call& call, const std::vector<PlacedFile>& placed, const std::vector<AnnouncedFile>& announced) {
    std::vector<bool> matched(announced.size(), false);
    for (const PlacedFile& file : placed) {
        Download download{file.name, file.size, std::nullopt, true, file.problem, file.arrivedAs, file.why};
        // rz writes an all-capitals name in small letters.
        for (std::size_t index = 0; index < announced.size(); ++index) {
            if (!matched[index] && sameName(announced[index].name, file.name)) {
                matched[index] = true;
                download.announced = announced[index].length;
                break;
            }
        }
        call.downloads.push_back(download);
    }
    for (std::size_t index = 0; index < announced.size(); ++index) {
        if (!matched[index]) call.downloads.push_back({announced[index].name, 0, announced[index].length, false, {}});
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

// The receiver has ended, or is made to: its line closed, reaped (killed after
// a grace), its files moved into place, what went wrong noted, and the door's
// output that came after the session shown.
void endTransfer(Call& call) {
    if (call.transfer->check.pending) {
        dropUnconfirmedTransfer(call);
        return;
    }
    Transfer& transfer = *call.transfer;
    Receiver& receiver = transfer.receiver;
    drainReceiverLine(call);
    closeReceiverLine(receiver);
    const auto deadline = Clock::now() + receiverGrace;
    bool killed = false;
    while (!transfer.waitStatus) {
        int status = 0;
        if (waitpid(receiver.pid, &status, WNOHANG) == receiver.pid) {
            transfer.waitStatus = status;
        } else if (Clock::now() >= deadline) {
            kill(receiver.pid, SIGKILL);
            waitpid(receiver.pid, &status, 0);
            transfer.waitStatus = status;
            killed = true;
        } else {
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    readReceiverErrors(receiver);
    const int status = *transfer.waitStatus;
    const std::string protocol(protocolName(receiver.protocol));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
        if (killed) how += ", ended as it did not end by itself";
        if (transfer.cancelled) how += ", cancelled";
        std::string note = protocol + " download failed: the receiver ended with " + how;
        if (const std::string last = lastErrorLine(receiver); !last.empty()) note += ": " + printableName(last);
        call.notes.push_back(note);
        call.downloadFailed = true;
    }
    if (receiver.errors >= 0) close(receiver.errors);
    const std::size_t first = call.downloads.size();
    const std::vector<AnnouncedFile>& announced = transfer.stream.files;
    takeDownloads(call, placeReceivedFiles(transfer.folder, call.options.downloads, announced), announced);
    for (std::size_t index = first; index < call.downloads.size(); ++index) {
        if (!downloadComplete(call.downloads[index])) call.downloadFailed = true;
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
    clearStatus(call);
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

// The processes named at the end are those that needed the last signal sent.
void sendToLeftovers(Call& call, int signal) {
    call.leftovers = findLeftovers(call.door.pid);
    for (const Leftover& process : call.leftovers) kill(process.pid, signal);
    kill(-call.door.pid, signal);
    call.leftoverSignals.push_back(signal);
}

// After the door's end: once its last output is in, or at once on a hang-up,
// what it left running gets SIGHUP, SIGTERM and SIGKILL in turn.
void stepEnding(Call& call) {
    const auto now = Clock::now();
    if (call.ending == Ending::Draining) {
        // The pty closed with nothing of the door left running: its output is all in.
        if (!call.masterOpen && findLeftovers(call.door.pid).empty()) {
            call.ending = Ending::Done;
            return;
        }
        if (now < call.nextEndingStep) return;
        call.ending = Ending::EndingLeftovers;
    }
    // Between the signals, a look now and then: what ends on the first needs no more.
    if (now < call.nextEndingStep) {
        if (now < call.nextLeftoverLook) return;
        call.nextLeftoverLook = now + leftoverLook;
        if (!call.masterOpen && findLeftovers(call.door.pid).empty()) call.ending = Ending::Done;
        return;
    }
    const bool anyLeft = !findLeftovers(call.door.pid).empty();
    // After SIGKILL, whoever still holds the pty is not of the door's session.
    if ((!anyLeft && !call.masterOpen) || call.endingRounds == 3) {
        call.ending = Ending::Done;
        return;
    }
    if (anyLeft) {
        static constexpr int order[] = {SIGHUP, SIGTERM, SIGKILL};
        sendToLeftovers(call, order[std::min<std::size_t>(call.leftoverSignals.size(), 2)]);
    }
    ++call.endingRounds;
    call.nextEndingStep = now + leftoverGrace;
}

void hangUp(Call& call) {
    if (call.doorEnd) {
        // The door has ended: no more waiting for its last output, nor for its leftovers.
        call.nextEndingStep = Clock::now();
        return;
    }
    if (call.hangUpAt) return;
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

bool keysGoToDoor(const Call& call) { return !call.transfer && !call.hangUpAt && !call.doorEnd; }

void userInput(Call& call, std::string_view bytes) {
    call.lastUserInput = Clock::now();
    const KeyScan scan = scanKeys(call.keys, bytes);
    // While a download runs the line is the protocol's: typed keys would spoil it.
    if (keysGoToDoor(call)) call.toDoor += scan.toDoor;
    if (call.transfer && call.transfer->check.pending) call.transfer->check.keys += scan.toDoor;
    for (const HotKey key : scan.keys) takeHotKey(call, key);
}

void reapChildren(Call& call) {
    int status = 0;
    if (!call.doorEnd && waitpid(call.door.pid, &status, WNOHANG) == call.door.pid) {
        call.doorEnd = WIFSIGNALED(status) ? DoorEnd{true, WTERMSIG(status)} : DoorEnd{false, WEXITSTATUS(status)};
        call.doorEndedAt = Clock::now();
        call.ending = Ending::Draining;
        // A hang-up has waited for the door already.
        call.nextEndingStep = call.doorEndedAt + (call.hangUpAt ? milliseconds(0) : drainTime);
    }
    if (call.transfer && !call.transfer->waitStatus &&
        waitpid(call.transfer->receiver.pid, &status, WNOHANG) == call.transfer->receiver.pid) {
        call.transfer->waitStatus = status;
        endTransfer(call);
    }
}

void resized(Call& call) {
    if (call.transfer && !call.messageUntil) {
        showProgress(call);
    } else if (call.messageUntil) {
        showStatus(call, call.message);
    } else {
        clearStatus(call);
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

// How long the loop may sleep before a timer of the call is due.
int pollTimeout(const Call& call) {
    int timeout = -1;
    const auto consider = [&](Clock::time_point when) {
        const int left = millisecondsUntil(when);
        timeout = timeout < 0 ? left : std::min(timeout, left);
    };
    if (call.start.matched > 0) consider(call.lastDoorOutput + holdTime);
    if (!call.keys.held.empty()) consider(call.lastUserInput + holdTime);
    if (call.transfer) {
        consider(call.nextProgress);
        const Transfer& transfer = *call.transfer;
        if (transfer.stream.finished && !transfer.overAt) consider(call.lastDoorOutput + closingWait);
        if (transfer.overAt) consider(*transfer.overAt + receiverGrace);
        if (transfer.check.pending) consider(transfer.check.deadline);
    }
    if (call.closingStream && !call.closingStream->abandoned) consider(call.lastDoorOutput + closingWait);
    if (call.messageUntil) consider(*call.messageUntil);
    if (call.hangUpAt && !call.doorEnd && call.signalsSent.size() < 3) {
        consider(*call.hangUpAt + hangUpGrace * static_cast<int>(call.signalsSent.size()));
    }
    if (call.ending == Ending::Draining) consider(call.nextEndingStep);
    if (call.ending == Ending::EndingLeftovers) consider(std::min(call.nextEndingStep, call.nextLeftoverLook));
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
    if ((transfer.overAt && now - *transfer.overAt >= receiverGrace) ||
        (transfer.check.pending && now >= transfer.check.deadline)) {
        endTransfer(call);
        return;
    }
    if (!call.messageUntil && now >= call.nextProgress) showProgress(call);
}

void runTimers(Call& call) {
    const auto now = Clock::now();
    if (now - call.lastDoorOutput >= holdTime) releaseHeldOutput(call);
    if (!call.keys.held.empty() && now - call.lastUserInput >= holdTime) {
        const KeyScan scan = releaseHeldKeys(call.keys);
        if (keysGoToDoor(call)) call.toDoor += scan.toDoor;
    }
    if (call.messageUntil && now >= *call.messageUntil) {
        call.messageUntil.reset();
        clearStatus(call);
        if (call.transfer) showProgress(call);
    }
    runTransferTimers(call, now);
    escalateHangUp(call);
    if (call.doorEnd) stepEnding(call);
}

void step(Call& call) {
    enum Slot { Signals, User, Door, ReceiverLine, ReceiverErrors, Slots };
    pollfd fds[Slots];
    for (pollfd& fd : fds) fd = {-1, 0, 0};
    fds[Signals] = {call.signals, POLLIN, 0};
    if (!call.userGone && call.toDoor.size() < pendingLimit) fds[User] = {call.user.input, POLLIN, 0};
    if (call.masterOpen) {
        const bool roomForOutput = !call.transfer || (call.transfer->toReceiver.size() < pendingLimit &&
                                                      call.transfer->afterSession.size() < pendingLimit);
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
}

// The end: a transfer still running is ended, what is held is shown.
void finish(Call& call) {
    if (call.transfer) endTransfer(call);
    releaseClosingStream(call);
    releaseHeldOutput(call);
    clearStatus(call);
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
    call.spareRow = terminalSize(user.output).rows > screenRows;
    call.door = startDoor(options.command.empty() ? defaultDoorCommand() : options.command, options.doorDirectory);
    while (call.ending != Ending::Done) step(call);
    finish(call);
    close(call.door.master);
    close(call.signals);

    CallResult result;
    result.end = *call.doorEnd;
    result.userGone = call.userGone;
    result.notes = std::move(call.notes);
    const std::string leftovers = leftoversText(call.leftovers, call.leftoverSignals);
    if (!leftovers.empty()) result.notes.push_back(leftovers.substr(0, leftovers.size() - 1));
    result.downloads = std::move(call.downloads);
    result.downloadFailed = call.downloadFailed;
    result.modeReset = modeResetBytes(call.modes);
    if (call.hangUpAt) {
        const auto took = std::chrono::duration_cast<milliseconds>(call.doorEndedAt - *call.hangUpAt);
        result.hangUp = HangUp{call.signalsSent, static_cast<long>(took.count())};
    }
    return result;
}

}  // namespace qgate::call
