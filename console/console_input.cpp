// The keyboard side of the console: input bytes decoded into keys and
// terminal answers, pollKey and sleepOrKey.
#include <algorithm>
#include <cmath>
#include <utility>

#include "console/console_internal.h"

namespace qgate {

namespace {

// A lone ESC is the Esc key once nothing has followed it for this long.
constexpr auto escapeTimeout = std::chrono::milliseconds(100);
// Input is read while fewer undecoded bytes than this wait; one read adds at most 4 KB.
constexpr std::size_t pendingInputLimit = 4096;
// A telnet client sends Enter as CR LF or CR NUL; the second byte follows at once.
constexpr auto telnetNewlineGap = std::chrono::milliseconds(5);
// What a wait reads before it begins, so that keys typed before it stay keys from before.
constexpr std::size_t typedAheadLimit = 64 * 1024;

// PC make codes of the keys whose going down or up leaves a pause on.
bool pauseNeutralMake(std::uint8_t make) {
    switch (make) {
        case 42:  // Left Shift
        case 54:  // Right Shift
        case 29:  // Ctrl
        case 56:  // Alt
        case 82:  // Ins
        case 58:  // Caps Lock
        case 69:  // Num Lock
        case 70:  // Scroll Lock
            return true;
        default: return false;
    }
}

// While paused, every key is taken; a key other than the neutral ones, going down or
// up, ends the pause.
void handlePausedEvent(TextConsole& console, const InputEvent& event) {
    const KeyEvent& key = event.key;
    bool ends = false;
    switch (event.kind) {
        case InputEventKind::Key:
            ends = key.kind != KeyKind::Break && !(key.kind == KeyKind::Extended && key.scan == 82);
            break;
        case InputEventKind::KeyDownOnly:
        case InputEventKind::Release: ends = !pauseNeutralMake(key.scan); break;
        case InputEventKind::PrinterEchoRequest:
            console.input.printerEchoRequest = true;
            ends = true;
            break;
        default: break;
    }
    if (ends) console.input.paused = false;
}

// A key for the queue; a full queue drops it with a bell, as a PC's keyboard buffer did.
void queueKey(TextConsole& console, const KeyEvent& key) {
    if (console.input.keys.keys.size() >= keyQueueCapacity) {
        ringBell(console.screen);
        return;
    }
    console.input.keys.keys.push_back(key);
}

// Alt with the keypad's digits: the code they make goes into the queue when Alt goes up.
// Returns true when the event belonged to that and nothing else is to be done with it.
bool composeAltKeypadCode(TextConsole& console, const InputEvent& event) {
    constexpr std::uint8_t altMake = 56;
    if (event.kind == InputEventKind::KeyDownOnly) {
        if (event.key.scan == altMake) {
            console.input.altKeypadCode = 0;
            return false;
        }
        if (auto digit = altKeypadDigit(event.key.scan))
            console.input.altKeypadCode =
                static_cast<std::uint8_t>(console.input.altKeypadCode.value_or(0) * 10 + *digit);
        return false;
    }
    if (event.kind == InputEventKind::Release && event.key.scan == altMake) {
        if (console.input.altKeypadCode && *console.input.altKeypadCode != 0)
            queueKey(console, characterKey(*console.input.altKeypadCode));
        console.input.altKeypadCode.reset();
        return true;
    }
    if (event.kind == InputEventKind::Key) console.input.altKeypadCode.reset();
    return false;
}

Request requestAnswered(InputEventKind kind) {
    switch (kind) {
        case InputEventKind::CursorReport: return Request::CursorPosition;
        case InputEventKind::StatusReport: return Request::Status;
        case InputEventKind::DeviceAttributes: return Request::DeviceAttributes;
        default: return Request::KittyFlags;
    }
}

// A terminal's answer: taken when it was asked for, dropped when it was not (a second
// answer to one request).
void takeAnswer(TextConsole& console, const InputEvent& event, Clock::time_point now) {
    console.input.answerLast = true;
    if (!answerArrived(console.requests, requestAnswered(event.kind), now)) return;
    TerminalAnswers& answers = console.answers;
    switch (event.kind) {
        case InputEventKind::CursorReport: answers.cursorReports.emplace_back(event.row, event.column); break;
        case InputEventKind::StatusReport:
            ++answers.statusReports;
            statusAnswered(console.mirror.pacer, console.profile.learnt, now);
            break;
        case InputEventKind::DeviceAttributes: answers.deviceAttributes = event.text; break;
        default: answers.kittyFlags = true; break;
    }
}

// `fromBefore`: the event's bytes came before the running sleepOrKey began. `now`: when
// they were decoded.
void handleInputEvent(TextConsole& console, const InputEvent& event, bool fromBefore, Clock::time_point now) {
    bool keyEvent = event.kind == InputEventKind::Key || event.kind == InputEventKind::KeyDownOnly ||
                    event.kind == InputEventKind::Release || event.kind == InputEventKind::PauseRequest ||
                    event.kind == InputEventKind::PrinterEchoRequest;
    if (console.input.paused && keyEvent) {
        handlePausedEvent(console, event);
        return;
    }
    console.input.answerLast = false;
    if (composeAltKeypadCode(console, event)) return;
    bool wentDown = !fromBefore;
    switch (event.kind) {
        case InputEventKind::Key:
            console.input.keyWentDown |= wentDown;
            queueKey(console, event.key);
            break;
        case InputEventKind::KeyDownOnly: console.input.keyWentDown |= wentDown; break;
        case InputEventKind::Release: break;
        case InputEventKind::PauseRequest:
            console.input.keyWentDown |= wentDown;
            console.input.pauseRequest = true;
            break;
        case InputEventKind::PrinterEchoRequest:
            console.input.keyWentDown |= wentDown;
            console.input.printerEchoRequest = true;
            break;
        case InputEventKind::CursorReport:
        case InputEventKind::StatusReport:
        case InputEventKind::DeviceAttributes:
        case InputEventKind::KittyFlags: takeAnswer(console, event, now); break;
    }
}

// The undecoded bytes may still become an awaited answer: they wait for their rest.
bool answerOnItsWay(const KeyboardInput& input) {
    return input.modes.expected.answer && mayBecomeAnswer(input.pending);
}

bool roomForKeys(const TextConsole& console) { return console.input.keys.keys.size() < keyQueueCapacity; }

// Decodes what has been read. While the queue is full, the rest waits undecoded, unless
// keys may be dropped to reach what stands behind them.
// The decoder's view of the requests outstanding: what may still become an answer.
void expectAnswers(TextConsole& console, Clock::time_point now) {
    TerminalRequests& requests = console.requests;
    giveUpStale(requests, now);
    DecoderModes& modes = console.input.modes;
    modes.expected.answer = answerMayFollow(requests, now);
    modes.expected.cursorReport = answerForm(requests, Request::CursorPosition, now);
    modes.expected.deviceAttributes = answerForm(requests, Request::DeviceAttributes, now);
}

// `readAt`: when the bytes were read, if that was just now; else the clock is read here.
void decodePending(TextConsole& console, InputNeed need, std::optional<Clock::time_point> readAt = std::nullopt) {
    if (console.input.pending.empty()) return;  // nothing to decode: not even the clock is read
    auto now = readAt ? *readAt : console.port->now();
    bool timedOut = now - console.input.pendingSince >= escapeTimeout;
    while (!console.input.pending.empty()) {
        if (need == InputNeed::Keys && !roomForKeys(console)) return;
        expectAnswers(console, now);
        // Some terminals end an answer with a NUL: it is theirs, not Ctrl+2.
        if (console.input.answerLast && console.input.pending[0] == '\0' && !console.input.modes.dialect.doorWay &&
            nulFollowsAnswer(console.requests, now)) {
            console.input.answerLast = false;
            console.input.pending.erase(0, 1);
            if (console.input.bytesBeforeWait > 0) --console.input.bytesBeforeWait;
            continue;
        }
        DecodeResult result = decodeInput(console.input.pending, console.input.modes, timedOut);
        if (result.outcome == DecodeOutcome::Partial) {
            // An answer on its way waits for its rest however long it takes.
            if (!timedOut || answerOnItsWay(console.input)) return;
            result.consumed = 1;  // a decoder that cannot settle even after the time-out loses a byte
        }
        if (result.consumed == 0) result.consumed = 1;
        console.input.modes.overlongSequence = result.overlongSequence;
        bool fromBefore = console.input.bytesBeforeWait > 0;
        if (result.outcome == DecodeOutcome::Complete) handleInputEvent(console, result.event, fromBefore, now);
        console.input.bytesBeforeWait -= std::min(console.input.bytesBeforeWait, result.consumed);
        console.input.pending.erase(0, result.consumed);
        console.input.pendingSince = now;
    }
}

// Drops the LF or NUL that a telnet client sends right behind the CR of Enter. The
// bytes came at `arrived` at the earliest, and were read at `now`.
void dropTelnetNewlines(TextConsole& console, std::size_t from, Clock::time_point arrived, Clock::time_point now) {
    std::string& bytes = console.input.pending;
    bool afterCarriageReturn =
        console.input.carriageReturnLast && arrived - console.input.carriageReturnAt <= telnetNewlineGap;
    std::size_t kept = from;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        char byte = bytes[i];
        if (afterCarriageReturn && (byte == '\n' || byte == '\0')) {
            afterCarriageReturn = false;
            continue;
        }
        afterCarriageReturn = byte == '\r';
        bytes[kept++] = byte;
    }
    bytes.resize(kept);
    console.input.carriageReturnLast = afterCarriageReturn;
    console.input.carriageReturnAt = now;
}

std::string takePolledKey(TextConsole& console) {
    while (keyWaiting(console.input.keys)) {
        KeyEvent key = takeKey(console.input.keys);
        if (key.kind == KeyKind::Break) continue;
        return keyText(key);
    }
    return {};
}

// Reads, without waiting, what has already come, up to a limit. False on a hang-up.
bool readTypedAhead(TextConsole& console) {
    std::uint64_t start = console.input.bytesRead;
    for (;;) {
        std::uint64_t before = console.input.bytesRead;
        if (!pumpInputOnce(console, console.port->now(), InputNeed::Answers)) return false;
        if (console.input.bytesRead == before || console.input.bytesRead - start >= typedAheadLimit) return true;
    }
}

}  // namespace

std::optional<std::uint8_t> readInputByte(TextConsole& console) {
    std::string byte;
    if (console.port->read(byte, Clock::time_point::max()) != ReadStatus::Data) return std::nullopt;
    return static_cast<std::uint8_t>(byte[0]);
}

bool takePauseRequest(KeyboardInput& input) { return std::exchange(input.pauseRequest, false); }

bool takePrinterEchoRequest(KeyboardInput& input) { return std::exchange(input.printerEchoRequest, false); }

void startPause(KeyboardInput& input) { input.paused = true; }

void keyboardModesSet(KeyboardInput& input, bool kittyPushed) { input.modes.dialect.kittyKeys = kittyPushed; }

bool pumpInputOnce(TextConsole& console, Clock::time_point deadline, InputNeed need) {
    TerminalPort& port = *console.port;
    if (!console.consoleInput) return port.sleepUntil(deadline);
    // Nothing else could end a wait without a limit: it reads, and a full queue drops keys.
    if (deadline == Clock::time_point::max()) need = InputNeed::Answers;
    // Keys are dropped only from a queue that is full already: with room, what does not
    // fit waits undecoded for the next call.
    InputNeed decoding = need == InputNeed::Answers && !roomForKeys(console) ? InputNeed::Answers : InputNeed::Keys;
    decodePending(console, decoding);
    bool read =
        need == InputNeed::Answers || (roomForKeys(console) && console.input.pending.size() < pendingInputLimit);
    if (!read) return port.sleepUntil(deadline);
    auto wakeAt = deadline;
    // A lone Esc is told after its time-out; an answer on its way is waited for until the deadline.
    bool answerComing = answerOnItsWay(console.input);
    if (!console.input.pending.empty() && !answerComing)
        wakeAt = std::min(wakeAt, console.input.pendingSince + escapeTimeout);
    bool hadPending = !console.input.pending.empty();
    std::size_t before = console.input.pending.size();
    ReadStatus status = port.read(console.input.pending, wakeAt);
    auto unwatchedSince = std::exchange(console.input.unwatchedSince, std::nullopt);
    if (status == ReadStatus::Hangup || status == ReadStatus::EndOfInput) return false;
    std::optional<Clock::time_point> readAt;
    if (status == ReadStatus::Data) {
        auto now = port.now();
        readAt = now;
        console.input.bytesRead += console.input.pending.size() - before;
        if (!hadPending) console.input.pendingSince = now;
        dropTelnetNewlines(console, before, std::min(now, unwatchedSince.value_or(now)), now);
    }
    decodePending(console, decoding, readAt);
    learnLateAnswers(console);
    return true;
}

void discardTypeAhead(TextConsole& console) {
    // Key by key through the queue, so that nothing is dropped with a bell on the way.
    std::uint64_t start = console.input.bytesRead;
    while (console.consoleInput) {
        discardKeys(console.input.keys);
        std::uint64_t before = console.input.bytesRead;
        if (!pumpInputOnce(console, console.port->now())) break;
        bool more = console.input.bytesRead != before || !console.input.keys.keys.empty();
        if (!more || console.input.bytesRead - start >= typedAheadLimit) break;
    }
    discardKeys(console.input.keys);
}

std::optional<std::pair<int, int>> queryCursorPosition(TextConsole& console, Clock::duration patience) {
    console.answers.cursorReports.clear();
    sendRequest(console, Request::CursorPosition, "\x1B[6n");  // CPR request
    bool alive = pumpInputUntil(
        console, console.port->now() + patience, [&] { return !console.answers.cursorReports.empty(); },
        InputNeed::Answers);
    if (!alive && !console.ending) throw NormalEnd{};
    if (console.answers.cursorReports.empty()) return std::nullopt;
    auto report = console.answers.cursorReports.back();
    console.answers.cursorReports.clear();
    return report;
}

std::string pollKey(TextConsole& console) {
    // A loop that polls again with nothing drawn since it last found no key has nothing
    // to show until input comes: this call sleeps until then (or until a hang-up, or the
    // lone-Esc time-out), and to the loop it still returns at once.
    // On the stream every pass writes its text again: the passes go at the frame rate.
    bool streamed = !console.screenOutput && console.stream.bytes != console.streamBytesAtLastPoll;
    bool mayWait = console.lastPollEmpty && console.screen.damage.changes == console.changesAtLastPoll && !streamed;
    console.streamBytesAtLastPoll = console.stream.bytes;
    // pollKey never waits for a key; what it waits for is the frame slot of what was drawn
    // since the last call, so that each redraw of a prompt reaches the caller.
    // A frame whose wait read input as its slot came leaves nothing to read: what comes
    // in the moment since is taken by the next call.
    bool inputTaken = bringTerminalUpToDate(console);
    if (streamed && console.consoleInput) paceStreamPass(console);
    if (!console.consoleInput) {
        auto byte = readInputByte(console);
        if (!byte) throw NormalEnd{};
        return std::string(1, static_cast<char>(*byte));
    }
    if (!inputTaken && !pumpInputOnce(console, console.port->now())) throw NormalEnd{};
    std::string key = takePolledKey(console);
    if (key.empty() && mayWait) {
        if (!pumpInputOnce(console, Clock::time_point::max())) throw NormalEnd{};
        key = takePolledKey(console);
    }
    console.lastPollEmpty = key.empty();
    console.changesAtLastPoll = console.screen.damage.changes;
    return key;
}

void sleepOrKey(TextConsole& console, std::int32_t seconds) {
    bringTerminalUpToDate(console);
    console.lastPollEmpty = false;
    TerminalPort& port = *console.port;
    // Keys typed before the wait stay queued and do not shorten it, however late their
    // bytes are decoded (a lone Esc, a sequence cut short).
    if (console.consoleInput && !readTypedAhead(console)) throw NormalEnd{};
    console.input.bytesBeforeWait = console.input.pending.size();
    console.input.keyWentDown = false;
    auto deadline = Clock::time_point::max();
    if (auto ticks = sleepTicks(seconds)) {
        // Ticks fall on the timer's own beat, so the first one comes within one tick. Counted in
        // floating point: integer tick arithmetic overflows after a few hours of running.
        using Ticks = std::chrono::duration<double, TickDuration::period>;
        auto elapsed = std::floor(std::chrono::duration_cast<Ticks>(port.now() - console.tickOrigin).count());
        deadline = console.tickOrigin + std::chrono::duration_cast<Clock::duration>(Ticks(elapsed + *ticks));
    }
    bool alive = pumpInputUntil(
        console, deadline, [&] { return console.input.keyWentDown; }, InputNeed::Answers);
    console.input.bytesBeforeWait = 0;
    if (!alive) throw NormalEnd{};
}

}  // namespace qgate
