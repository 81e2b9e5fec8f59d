// The keyboard side of the console: input bytes decoded into keys and
// terminal answers, pollKey and sleepOrKey.
#include <cmath>

#include "console/text_console.h"
#include "system/program_end.h"

namespace qgate {

namespace {

// A lone ESC is the Esc key once nothing has followed it for this long.
constexpr auto escapeTimeout = std::chrono::milliseconds(100);

// While paused, a key other than Ins and the break key ends the pause; every key is taken.
void handlePausedEvent(TextConsole& console, const InputEvent& event) {
    if (event.kind != InputEventKind::Key && event.kind != InputEventKind::PrinterEchoRequest) return;
    const KeyEvent& key = event.key;
    bool neutral = key.kind == KeyKind::Break || (key.kind == KeyKind::Extended && key.scan == 82);
    if (event.kind == InputEventKind::PrinterEchoRequest) console.printerEchoRequest = true;
    if (!neutral) console.paused = false;
}

void handleInputEvent(TextConsole& console, const InputEvent& event) {
    bool keyEvent = event.kind == InputEventKind::Key || event.kind == InputEventKind::KeyDownOnly ||
                    event.kind == InputEventKind::PauseRequest || event.kind == InputEventKind::PrinterEchoRequest;
    if (console.paused && keyEvent) {
        handlePausedEvent(console, event);
        return;
    }
    switch (event.kind) {
        case InputEventKind::Key:
            console.keyWentDown = true;
            console.keys.keys.push_back(event.key);
            break;
        case InputEventKind::KeyDownOnly:
            console.keyWentDown = true;
            break;
        case InputEventKind::Release:
            break;
        case InputEventKind::PauseRequest:
            console.keyWentDown = true;
            console.pauseRequest = true;
            break;
        case InputEventKind::PrinterEchoRequest:
            console.keyWentDown = true;
            console.printerEchoRequest = true;
            break;
        case InputEventKind::CursorReport:
            console.cursorReport = std::pair{event.row, event.column};
            console.decoderModes.cursorReportExpected = false;
            break;
        case InputEventKind::StatusReport:
            console.awaitingStatus = false;
            console.terminalAnswersStatus = true;
            break;
        case InputEventKind::DeviceAttributes:
            console.deviceAttributes = event.text;
            break;
        case InputEventKind::KittyFlags:
            console.kittyAnswered = true;
            break;
    }
}

void decodePending(TextConsole& console) {
    auto now = console.port->now();
    bool timedOut = now - console.pendingSince >= escapeTimeout;
    while (!console.pendingInput.empty()) {
        DecodeResult result = decodeInput(console.pendingInput, console.decoderModes, timedOut);
        if (result.outcome == DecodeOutcome::Partial) {
            if (!timedOut) return;
            result.consumed = 1;  // a decoder that cannot settle even after the time-out loses a byte
        } else if (result.outcome == DecodeOutcome::Complete) {
            handleInputEvent(console, result.event);
        }
        if (result.consumed == 0) result.consumed = 1;
        console.pendingInput.erase(0, result.consumed);
        console.pendingSince = now;
    }
}

}  // namespace

bool pumpInputOnce(TextConsole& console, Clock::time_point deadline) {
    TerminalPort& port = *console.port;
    if (!console.consoleInput) return port.sleepUntil(deadline);
    decodePending(console);
    auto wakeAt = deadline;
    if (!console.pendingInput.empty()) wakeAt = std::min(wakeAt, console.pendingSince + escapeTimeout);
    bool hadPending = !console.pendingInput.empty();
    ReadStatus status = port.read(console.pendingInput, wakeAt);
    if (status == ReadStatus::Hangup || status == ReadStatus::EndOfInput) return false;
    if (status == ReadStatus::Data && !hadPending) console.pendingSince = port.now();
    decodePending(console);
    return true;
}

std::optional<std::pair<int, int>> queryCursorPosition(TextConsole& console) {
    constexpr auto reportTimeout = std::chrono::milliseconds(500);
    console.cursorReport.reset();
    console.decoderModes.cursorReportExpected = true;
    console.port->write("\x1B[6n");  // CPR request
    bool alive = pumpInputUntil(console, console.port->now() + reportTimeout,
                                [&] { return console.cursorReport.has_value(); });
    // Without an answer yet, a late one may still come: it stays expected, so it is never a key.
    if (!alive && !console.ending) throw NormalEnd{};
    return console.cursorReport;
}

std::string pollKey(TextConsole& console) {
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
    while (keyWaiting(console.keys)) {
        KeyEvent key = takeKey(console.keys);
        if (key.kind == KeyKind::Break) continue;
        return keyText(key);
    }
    return {};
}

void sleepOrKey(TextConsole& console, std::int32_t seconds) {
    bringTerminalUpToDate(console);
    TerminalPort& port = *console.port;
    // Keys typed before the wait stay queued and do not shorten it.
    if (console.consoleInput && !pumpInputOnce(console, port.now())) throw NormalEnd{};
    console.keyWentDown = false;
    auto deadline = Clock::time_point::max();
    if (auto ticks = sleepTicks(seconds)) {
        // Ticks fall on the timer's own beat, so the first one comes within one tick. Counted in
        // floating point: integer tick arithmetic overflows after a few hours of running.
        using Ticks = std::chrono::duration<double, TickDuration::period>;
        auto elapsed = std::floor(std::chrono::duration_cast<Ticks>(port.now() - console.tickOrigin).count());
        deadline = console.tickOrigin + std::chrono::duration_cast<Clock::duration>(Ticks(elapsed + *ticks));
    }
    if (!pumpInputUntil(console, deadline, [&] { return console.keyWentDown; })) throw NormalEnd{};
}

}  // namespace qgate
