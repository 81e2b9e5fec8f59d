// The keyboard side of the console: input bytes decoded into keys and
// terminal answers, pollKey and sleepOrKey.
#include <cmath>

#include "console/text_console.h"
#include "system/program_end.h"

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
        default:
            return false;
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
        case InputEventKind::Release:
            ends = !pauseNeutralMake(key.scan);
            break;
        case InputEventKind::PrinterEchoRequest:
            console.printerEchoRequest = true;
            ends = true;
            break;
        default:
            break;
    }
    if (ends) console.paused = false;
}

// The bell a full keyboard buffer rang, rung as the model rings it.
void ringBell(TextConsole& console) {
    if (console.screenOutput) console.frameEvents.bell();
}

// A key for the queue; a full queue drops it with a bell, as a PC's keyboard buffer did.
void queueKey(TextConsole& console, const KeyEvent& key) {
    if (console.keys.keys.size() >= keyQueueCapacity) {
        ringBell(console);
        return;
    }
    console.keys.keys.push_back(key);
}

// Alt with the keypad's digits: the code they make goes into the queue when Alt goes up.
// Returns true when the event belonged to that and nothing else is to be done with it.
bool composeAltKeypadCode(TextConsole& console, const InputEvent& event) {
    constexpr std::uint8_t altMake = 56;
    if (event.kind == InputEventKind::KeyDownOnly) {
        if (event.key.scan == altMake) {
            console.altKeypadCode = 0;
            return false;
        }
        if (auto digit = altKeypadDigit(event.key.scan))
            console.altKeypadCode = static_cast<std::uint8_t>(console.altKeypadCode.value_or(0) * 10 + *digit);
        return false;
    }
    if (event.kind == InputEventKind::Release && event.key.scan == altMake) {
        if (console.altKeypadCode && *console.altKeypadCode != 0) queueKey(console, characterKey(*console.altKeypadCode));
        console.altKeypadCode.reset();
        return true;
    }
    if (event.kind == InputEventKind::Key) console.altKeypadCode.reset();
    return false;
}

// `fromBefore`: the event's bytes came before the running sleepOrKey began.
void handleInputEvent(TextConsole& console, const InputEvent& event, bool fromBefore) {
    bool keyEvent = event.kind == InputEventKind::Key || event.kind == InputEventKind::KeyDownOnly ||
                    event.kind == InputEventKind::Release || event.kind == InputEventKind::PauseRequest ||
                    event.kind == InputEventKind::PrinterEchoRequest;
    if (console.paused && keyEvent) {
        handlePausedEvent(console, event);
        return;
    }
    if (composeAltKeypadCode(console, event)) return;
    bool wentDown = !fromBefore;
    switch (event.kind) {
        case InputEventKind::Key:
            console.keyWentDown |= wentDown;
            queueKey(console, event.key);
            break;
        case InputEventKind::KeyDownOnly:
            console.keyWentDown |= wentDown;
            break;
        case InputEventKind::Release:
            break;
        case InputEventKind::PauseRequest:
            console.keyWentDown |= wentDown;
            console.pauseRequest = true;
            break;
        case InputEventKind::PrinterEchoRequest:
            console.keyWentDown |= wentDown;
            console.printerEchoRequest = true;
            break;
        case InputEventKind::CursorReport:
            console.cursorReport = std::pair{event.row, event.column};
            console.decoderModes.cursorReportExpected = false;
            break;
        case InputEventKind::StatusReport:
            statusAnswered(console.pacer, console.port->now());
            break;
        case InputEventKind::DeviceAttributes:
            console.deviceAttributes = event.text;
            if (console.startQueriesSent) {
                linkMeasured(console.pacer, startQueries.size(), *console.startQueriesSent, console.port->now());
                console.startQueriesSent.reset();
            }
            break;
        case InputEventKind::KittyFlags:
            console.kittyAnswered = true;
            break;
    }
}

bool roomForKeys(const TextConsole& console) { return console.keys.keys.size() < keyQueueCapacity; }

// Decodes what has been read. While the queue is full, the rest waits undecoded, unless
// keys may be dropped to reach what stands behind them.
void decodePending(TextConsole& console, InputNeed need) {
    auto now = console.port->now();
    bool timedOut = now - console.pendingSince >= escapeTimeout;
    while (!console.pendingInput.empty()) {
        if (need == InputNeed::Keys && !roomForKeys(console)) return;
        DecodeResult result = decodeInput(console.pendingInput, console.decoderModes, timedOut);
        if (result.outcome == DecodeOutcome::Partial) {
            if (!timedOut) return;
            result.consumed = 1;  // a decoder that cannot settle even after the time-out loses a byte
        }
        if (result.consumed == 0) result.consumed = 1;
        bool fromBefore = console.bytesBeforeWait > 0;
        if (result.outcome == DecodeOutcome::Complete) handleInputEvent(console, result.event, fromBefore);
        console.bytesBeforeWait -= std::min(console.bytesBeforeWait, result.consumed);
        console.pendingInput.erase(0, result.consumed);
        console.pendingSince = now;
    }
}

// Drops the LF or NUL that a telnet client sends right behind the CR of Enter.
void dropTelnetNewlines(TextConsole& console, std::size_t from, Clock::time_point now) {
    std::string& bytes = console.pendingInput;
    bool afterCarriageReturn = console.carriageReturnLast && now - console.carriageReturnAt <= telnetNewlineGap;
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
    console.carriageReturnLast = afterCarriageReturn;
    console.carriageReturnAt = now;
}

std::string takePolledKey(TextConsole& console) {
    while (keyWaiting(console.keys)) {
        KeyEvent key = takeKey(console.keys);
        if (key.kind == KeyKind::Break) continue;
        return keyText(key);
    }
    return {};
}

// Reads, without waiting, what has already come, up to a limit. False on a hang-up.
bool readTypedAhead(TextConsole& console) {
    std::uint64_t start = console.bytesRead;
    for (;;) {
        std::uint64_t before = console.bytesRead;
        if (!pumpInputOnce(console, console.port->now(), InputNeed::Answers)) return false;
        if (console.bytesRead == before || console.bytesRead - start >= typedAheadLimit) return true;
    }
}

}  // namespace

bool pumpInputOnce(TextConsole& console, Clock::time_point deadline, InputNeed need) {
    TerminalPort& port = *console.port;
    if (!console.consoleInput) return port.sleepUntil(deadline);
    // Nothing else could end a wait without a limit: it reads, and a full queue drops keys.
    if (deadline == Clock::time_point::max()) need = InputNeed::Answers;
    // Keys are dropped only from a queue that is full already: with room, what does not
    // fit waits undecoded for the next call.
    InputNeed decoding = need == InputNeed::Answers && !roomForKeys(console) ? InputNeed::Answers : InputNeed::Keys;
    decodePending(console, decoding);
    bool read = need == InputNeed::Answers ||
                (roomForKeys(console) && console.pendingInput.size() < pendingInputLimit);
    if (!read) return port.sleepUntil(deadline);
    auto wakeAt = deadline;
    if (!console.pendingInput.empty()) wakeAt = std::min(wakeAt, console.pendingSince + escapeTimeout);
    bool hadPending = !console.pendingInput.empty();
    std::size_t before = console.pendingInput.size();
    ReadStatus status = port.read(console.pendingInput, wakeAt);
    if (status == ReadStatus::Hangup || status == ReadStatus::EndOfInput) return false;
    if (status == ReadStatus::Data) {
        auto now = port.now();
        console.bytesRead += console.pendingInput.size() - before;
        if (!hadPending) console.pendingSince = now;
        dropTelnetNewlines(console, before, now);
    }
    decodePending(console, decoding);
    return true;
}

void discardTypeAhead(TextConsole& console) {
    // Key by key through the queue, so that nothing is dropped with a bell on the way.
    std::uint64_t start = console.bytesRead;
    while (console.consoleInput) {
        discardKeys(console.keys);
        std::uint64_t before = console.bytesRead;
        if (!pumpInputOnce(console, console.port->now())) break;
        bool more = console.bytesRead != before || !console.keys.keys.empty();
        if (!more || console.bytesRead - start >= typedAheadLimit) break;
    }
    discardKeys(console.keys);
}

std::optional<std::pair<int, int>> queryCursorPosition(TextConsole& console) {
    constexpr auto reportTimeout = std::chrono::milliseconds(500);
    console.cursorReport.reset();
    console.decoderModes.cursorReportExpected = true;
    console.port->write("\x1B[6n");  // CPR request
    bool alive = pumpInputUntil(
        console, console.port->now() + reportTimeout, [&] { return console.cursorReport.has_value(); },
        InputNeed::Answers);
    // Without an answer yet, a late one may still come: it stays expected, so it is never a key.
    if (!alive && !console.ending) throw NormalEnd{};
    return console.cursorReport;
}

std::string pollKey(TextConsole& console) {
    // A loop that polls again with nothing drawn since it last found no key has nothing
    // to show until input comes: this call sleeps until then (or until a hang-up, or the
    // lone-Esc time-out), and to the loop it still returns at once.
    bool mayWait = console.lastPollEmpty && console.modelChanges == console.changesAtLastPoll;
    // pollKey never waits for a key; what it waits for is the frame slot of what was drawn
    // since the last call, so that each redraw of a prompt reaches the caller.
    bringTerminalUpToDate(console);
    if (!console.consoleInput) {
        std::string byte;
        ReadStatus status = console.port->read(byte, Clock::time_point::max());
        if (status != ReadStatus::Data) throw NormalEnd{};
        return byte.substr(0, 1);
    }
    if (!pumpInputOnce(console, console.port->now())) throw NormalEnd{};
    std::string key = takePolledKey(console);
    if (key.empty() && mayWait) {
        if (!pumpInputOnce(console, Clock::time_point::max())) throw NormalEnd{};
        key = takePolledKey(console);
    }
    console.lastPollEmpty = key.empty();
    console.changesAtLastPoll = console.modelChanges;
    return key;
}

void sleepOrKey(TextConsole& console, std::int32_t seconds) {
    bringTerminalUpToDate(console);
    console.lastPollEmpty = false;
    TerminalPort& port = *console.port;
    // Keys typed before the wait stay queued and do not shorten it, however late their
    // bytes are decoded (a lone Esc, a sequence cut short).
    if (console.consoleInput && !readTypedAhead(console)) throw NormalEnd{};
    console.bytesBeforeWait = console.pendingInput.size();
    console.keyWentDown = false;
    auto deadline = Clock::time_point::max();
    if (auto ticks = sleepTicks(seconds)) {
        // Ticks fall on the timer's own beat, so the first one comes within one tick. Counted in
        // floating point: integer tick arithmetic overflows after a few hours of running.
        using Ticks = std::chrono::duration<double, TickDuration::period>;
        auto elapsed = std::floor(std::chrono::duration_cast<Ticks>(port.now() - console.tickOrigin).count());
        deadline = console.tickOrigin + std::chrono::duration_cast<Clock::duration>(Ticks(elapsed + *ticks));
    }
    bool alive = pumpInputUntil(console, deadline, [&] { return console.keyWentDown; }, InputNeed::Answers);
    console.bytesBeforeWait = 0;
    if (!alive) throw NormalEnd{};
}

}  // namespace qgate
