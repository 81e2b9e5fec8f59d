// The one writer: frames of what the model holds unshown, paced; the requests;
// the stream; the reply's echo; the report of the ends; and the hand-over of the
// terminal before a command and at the end.
#include "console/terminal_output.h"

#include <algorithm>

#include "console/console_internal.h"

namespace qgate {

namespace {

enum class StatusRequest { Ask, DoNotAsk };

bool framesGo(const TextConsole& console) {
    return console.screenOutput || console.frames.target == FrameTarget::InputTerminal;
}

bool framePending(const TextConsole& console) {
    return !console.frames.frames.empty() || damagePending(console.screen.damage) || console.mirror.repaint ||
           !cursorUpToDate(console.mirror.view, console.profile.learnt.drawing, console.screen, console.mirror.options);
}

bool keysWaiting(TextConsole& console) { return console.consoleInput && keyWaiting(console.input.keys); }

void writeToTarget(TextConsole& console, std::string_view bytes) {
    if (console.frames.target == FrameTarget::InputTerminal)
        console.port->writeInputTerminal(bytes);
    else
        console.port->write(bytes);
}

// How a wait for a frame slot ended.
enum class SlotWait {
    KeysFirst,    // the wait was for keys, and they came first
    InputUnread,  // nothing was read, or input woke the wait and more may be right behind it
    InputRead,    // input was read as the slot came: what had come by then is taken
};

// How a wait that read input ended: input that woke it may have more right behind it
// (a key typed as the frame before was seen comes behind its answer).
SlotWait afterRead(const TextConsole& console, std::uint64_t bytesBefore) {
    return console.input.bytesRead == bytesBefore ? SlotWait::InputRead : SlotWait::InputUnread;
}

SlotWait endOfInput(const TextConsole& console) {
    if (console.ending) return SlotWait::InputUnread;
    throw NormalEnd{};
}

// Waits until pacing lets a frame go.
SlotWait waitForFrameSlot(TextConsole& console, FrameWait wait) {
    TerminalMirror& mirror = console.mirror;
    if (!mirror.pacing) return SlotWait::InputUnread;
    SlotWait reached = SlotWait::InputUnread;
    for (;;) {
        if (wait == FrameWait::UntilKey && keysWaiting(console)) return SlotWait::KeysFirst;
        // An answer that has come already is taken before its time-out is judged; before
        // then, the wait below reads it as it comes.
        auto now = console.port->now();
        FramePacer& pacer = mirror.pacer;
        if (pacer.answerAwaited &&
            now >= pacer.requestSent + answerTimeout(pacer, console.profile.learnt, pacer.bytesInFlight)) {
            std::uint64_t before = console.input.bytesRead;
            if (!pumpInputOnce(console, now, InputNeed::Answers)) return endOfInput(console);
            reached = afterRead(console, before);
            now = console.port->now();
        }
        FrameSlot slot = nextFrameSlot(mirror.pacer, console.profile.learnt, now);
        if (slot.sendNow) return reached;
        // An answer expected before the slot is taken at the slot: the door wakes once a
        // frame instead of once for the answer and once more for the slot. Keys wait in
        // the kernel meanwhile, and the read at the slot takes all that came while it
        // slept; a wait that keys end watches for them.
        if (wait == FrameWait::Complete) {
            if (auto until = answerExpectedBySlot(pacer, console.profile.learnt, now)) {
                pacer.answerUnwatched = true;
                console.input.unwatchedSince = now;
                bool alive = console.port->sleepUntil(*until) && pumpInputOnce(console, *until, InputNeed::Answers);
                pacer.answerUnwatched = false;
                console.input.unwatchedSince.reset();
                if (!alive) return endOfInput(console);
                reached = SlotWait::InputRead;
                continue;
            }
        }
        // The answer may stand behind keys that a full queue would leave unread.
        InputNeed need = mirror.pacer.answerAwaited ? InputNeed::Answers : InputNeed::Keys;
        std::uint64_t before = console.input.bytesRead;
        if (!pumpInputOnce(console, slot.waitUntil, need)) return endOfInput(console);
        reached = afterRead(console, before);
    }
}

// One frame's bytes for `state`: what it changed, and one BEL however many rang.
void renderState(TextConsole& console, const ScreenModel& state, std::string& out) {
    TerminalMirror& mirror = console.mirror;
    renderFrame(out, mirror.view, console.profile.learnt.drawing, state, state.damage.scrolls, mirror.options,
                ModelChanges::Damage);
    mirror.repaint = false;
    if (state.damage.bells != 0) out += '\a';
}

std::string renderState(TextConsole& console, const ScreenModel& state) {
    std::string out;
    renderState(console, state, out);
    return out;
}

// A finished frame onto the terminal, with a status request when pacing asks for one.
void writeFrame(TextConsole& console, std::string& out, StatusRequest request) {
    if (out.empty()) return;
    TerminalMirror& mirror = console.mirror;
    bool ask = request == StatusRequest::Ask && mirror.pacing && frameAsksStatus(mirror.pacer) && console.consoleInput;
    auto now = console.port->now();
    if (ask) {
        out += "\x1B[5n";  // DSR: its answer tells that the terminal has taken this frame
        requestSent(console.requests, Request::Status, now);
    }
    writeToTarget(console, out);
    frameSent(mirror.pacer, now, out.size(), ask);
}

// The queued frames, then what the model holds unshown, each once pacing lets it go.
// KeysFirst when the wait was for keys and they came first: the rest stays pending.
SlotWait sendFrames(TextConsole& console, FrameWait wait, StatusRequest request = StatusRequest::Ask) {
    FrameQueue& queue = console.frames;
    while (!queue.frames.empty()) {
        if (waitForFrameSlot(console, wait) == SlotWait::KeysFirst) return SlotWait::KeysFirst;
        std::string frame = std::move(queue.frames.front());
        queue.frames.pop_front();
        queue.bytes -= frame.size();
        writeFrame(console, frame, request);
    }
    if (!framePending(console)) return SlotWait::InputUnread;
    SlotWait reached = waitForFrameSlot(console, wait);
    if (reached == SlotWait::KeysFirst) return reached;
    // The frame is built in the mirror's buffer, whose room it keeps.
    renderState(console, console.screen, console.mirror.frame);
    writeFrame(console, console.mirror.frame, request);
    damageShown(console.screen.damage);
    return reached;
}

// The end of a run or a reply, when the caller may be gone: what is pending goes
// without waiting for its slot.
void sendFramesAtOnce(TextConsole& console) {
    FrameQueue& queue = console.frames;
    for (std::string& frame : queue.frames) writeToTarget(console, frame);
    queue.frames.clear();
    queue.bytes = 0;
    std::string out = renderState(console, console.screen);
    damageShown(console.screen.damage);
    if (!out.empty()) writeToTarget(console, out);
}

// The answer to the last status request is read here, so that it never reaches a
// command or the shell after the door; a terminal that keeps it is not waited for long.
void awaitStatusAnswer(TextConsole& console) {
    FramePacer& pacer = console.mirror.pacer;
    if (!pacer.answerAwaited) return;
    auto deadline = handBackDeadline(pacer, console.profile.learnt, console.port->now());
    pumpInputUntil(
        console, deadline, [&] { return !pacer.answerAwaited; }, InputNeed::Answers);
    pacer.answerAwaited = false;
}

// A new view of a terminal that shows none of the model's cells, with the door's
// modes set again (autowrap off, cursor hidden).
void startView(TextConsole& console) {
    forgetCells(console.screen);
    TerminalMirror& mirror = console.mirror;
    DrawingModes& modes = console.profile.learnt.drawing;
    startNewView(mirror.view, modes);
    writeToTarget(console, startSequence(mirror.view, modes, mirror.options));
}

}  // namespace

bool bringTerminalUpToDate(TextConsole& console) {
    if (!framesGo(console) || !framePending(console)) return false;
    return sendFrames(console, FrameWait::Complete) == SlotWait::InputRead;
}

bool bringTerminalUpToDateBeforeKeys(TextConsole& console) {
    if (!framesGo(console) || !framePending(console)) return true;
    return sendFrames(console, FrameWait::UntilKey) != SlotWait::KeysFirst;
}

void recordEarlierState(TextConsole& console, const ScreenModel& before, FrameWait wait) {
    FrameQueue& queue = console.frames;
    bool full = queue.frames.size() >= queuedFramesLimit || queue.bytes >= queuedBytesLimit;
    if (full || (wait == FrameWait::UntilKey && keysWaiting(console))) {
        ++queue.passedOver;
        return;
    }
    std::string frame = renderState(console, before);
    earlierStateShown(console.screen.damage, before.damage);
    if (frame.empty()) return;
    queue.bytes += frame.size();
    queue.frames.push_back(std::move(frame));
}

void sendRequest(TextConsole& console, Request request, std::string_view bytes) {
    requestSent(console.requests, request, console.port->now());
    writeToTarget(console, bytes);
}

void writeRaw(TextConsole& console, std::string_view bytes) { console.port->write(bytes); }

void writeStream(TextConsole& console, std::string_view bytes, const CallSite& site) {
    console.port->write(bytes);
    echoToPrinter(console, bytes, site);
}

void paceStreamPass(TextConsole& console) {
    // The frame rate alone, however the terminal's frames are paced: a file answers nothing.
    FramePacer& pacer = console.mirror.pacer;
    auto next = pacer.lastFrame + framePeriod;
    if (!pumpInputUntil(console, next, [&] { return keysWaiting(console); })) throw NormalEnd{};
    frameSent(pacer, console.port->now(), 0, false);
}

void pushKeyboardModes(TextConsole& console) {
    TerminalState& learnt = console.profile.learnt;
    std::string out;
    if (console.profile.kittyKeyboard) {
        out += "\x1B[>27u";  // kitty: disambiguate, report events, all keys as escapes, associated text
        learnt.kittyPushed = true;
    }
    if (console.input.modes.dialect.doorWay) {
        out += "\x1B[=255h";  // CTerm DoorWay: keys as NUL + scan code
        learnt.doorWayOn = true;
    }
    keyboardModesSet(console.input, learnt.kittyPushed);
    if (!out.empty()) console.port->write(out);
}

void popKeyboardModes(TextConsole& console) {
    TerminalState& learnt = console.profile.learnt;
    std::string out;
    if (learnt.kittyPushed) out += "\x1B[<u";
    if (learnt.doorWayOn) out += "\x1B[=255l";
    learnt.kittyPushed = false;
    learnt.doorWayOn = false;
    keyboardModesSet(console.input, false);
    if (!out.empty()) console.port->write(out);
}

// The terminal goes back as the door found it: up to date with the cursor shown, no
// answer left unread, keyboard modes popped, autowrap on. The last frame asks nothing.
void handTerminalBack(TextConsole& console) {
    TerminalMirror& mirror = console.mirror;
    awaitStatusAnswer(console);
    if (!mirror.cursorFollowsText) {
        showCursor(console.screen, CursorShape::Normal);
        if (framePending(console)) sendFrames(console, FrameWait::Complete, StatusRequest::DoNotAsk);
    }
    if (console.consoleInput) popKeyboardModes(console);
    leaveUnknownRegion(console.profile.learnt.drawing);
    // After the ends' report the cursor stays where that text left it on the terminal.
    CursorAtEnd cursorAt = mirror.cursorFollowsText ? CursorAtEnd::WhereItIs : CursorAtEnd::ModelPosition;
    console.port->write(
        endSequence(mirror.view, console.profile.learnt.drawing, console.screen, mirror.options, cursorAt));
}

void retakeTerminal(TextConsole& console, Clock::duration patience) {
    ScreenModel& screen = console.screen;
    int row = screen.row;
    int column = std::min(screen.column, screenColumns);
    startView(console);
    if (console.consoleInput) {
        if (auto position = queryCursorPosition(console, patience)) {
            row = position->first;
            column = position->second;
        }
        pushKeyboardModes(console);
    }
    adoptCursor(screen, row, column);
    console.mirror.view.row = screen.row;
    console.mirror.view.column = screen.column;
}

void startEcho(TextConsole& console) {
    if (console.screenOutput || !console.consoleInput) return;
    FrameQueue& queue = console.frames;
    queue.target = FrameTarget::InputTerminal;
    // The stream took the door's output and its cursor moves: the echo starts where
    // that terminal's cursor is, after what the shell or the door's caller left there.
    if (auto place = queryCursorPosition(console, unprovenAnswerWait))
        adoptCursor(console.screen, place->first, place->second);
    startView(console);
}

void endEcho(TextConsole& console) {
    FrameQueue& queue = console.frames;
    if (queue.target != FrameTarget::InputTerminal) return;
    sendFramesAtOnce(console);
    TerminalMirror& mirror = console.mirror;
    DrawingModes& modes = console.profile.learnt.drawing;
    leaveUnknownRegion(modes);
    writeToTarget(console, endSequence(mirror.view, modes, console.screen, mirror.options));
    queue.target = FrameTarget::Output;
}

void writeReport(TextConsole& console, std::string_view text) {
    ScreenModel& screen = console.screen;
    std::string out;
    if (console.screenOutput && !console.mirror.cursorFollowsText) {
        // Where the start's cursor report is still on its way, it says where the report goes.
        if (console.consoleInput && awaiting(console.requests, Request::CursorPosition))
            pumpInputUntil(
                console, console.port->now() + unprovenAnswerWait,
                [&] { return !awaiting(console.requests, Request::CursorPosition); }, InputNeed::Answers);
        bringTerminalUpToDate(console);
        TerminalView& view = console.mirror.view;
        // After the door's frames the report goes where the console's cursor is. Before
        // any, it goes where the terminal's cursor stood at the start, on whatever row of
        // whatever window, below the BBS's text; and where that was never reported, it
        // is written where the terminal's cursor is.
        if (view.row != 0)
            out += cursorPosition(std::min(screen.row, console.profile.rows), std::min(screen.column, screenColumns));
        else if (console.profile.answersCursorReport)
            out += cursorPosition(screen.terminalStartRow, screen.terminalStartColumn);
        view.row = 0;
        view.column = 0;
        console.mirror.cursorFollowsText = true;
    }
    // From there the terminal moves as the text makes it, scrolling its whole window at
    // its last row; each row the report reaches is erased first, so that it stands on
    // clean rows.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            out += "\r\n";
            if (console.screenOutput) out += "\x1B[K";  // EL: the row the report reaches
            followReportLineEnd(screen);
            ++i;
        } else {
            out += text[i];
            followReportGlyph(screen);
        }
    }
    console.port->write(out);
}

}  // namespace qgate
