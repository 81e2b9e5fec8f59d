// The console's one way onto the terminal: frames of what the model holds
// unshown, paced, and the hand-over of the terminal before a command and at the end.
#include <algorithm>

#include "console/console_internal.h"

namespace qgate {

namespace {

enum class StatusRequest { Ask, DoNotAsk };

bool framePending(const TextConsole& console) {
    return damagePending(console.screen.damage) || console.mirror.repaint ||
           !cursorUpToDate(console.mirror.view, console.screen, console.mirror.options);
}

bool keysWaiting(TextConsole& console) { return console.consoleInput && keyWaiting(console.input.keys); }

// Waits until pacing lets a frame go. False when keys came first and the wait was for them.
bool waitForFrameSlot(TextConsole& console, FrameWait wait) {
    TerminalMirror& mirror = console.mirror;
    if (!mirror.pacing) return true;
    for (;;) {
        if (wait == FrameWait::UntilKey && keysWaiting(console)) return false;
        // An answer that has come already is taken before its time-out is judged.
        if (mirror.pacer.answerAwaited && !pumpInputOnce(console, console.port->now(), InputNeed::Answers)) {
            if (console.ending) return true;
            throw NormalEnd{};
        }
        FrameSlot slot = nextFrameSlot(mirror.pacer, console.port->now());
        if (slot.sendNow) return true;
        // The answer may stand behind keys that a full queue would leave unread.
        InputNeed need = mirror.pacer.answerAwaited ? InputNeed::Answers : InputNeed::Keys;
        if (!pumpInputOnce(console, slot.waitUntil, need)) {
            if (console.ending) return true;
            throw NormalEnd{};
        }
    }
}

// One frame: what `state` changed, one BEL however many rang, and a status request
// when pacing asks for one.
void writeFrame(TextConsole& console, const ScreenModel& state, StatusRequest request) {
    TerminalMirror& mirror = console.mirror;
    std::string out = renderFrame(mirror.view, state, state.damage.scrolls, mirror.options, ModelChanges::Damage);
    mirror.repaint = false;
    if (state.damage.bells != 0) out += '\a';
    if (out.empty()) return;
    bool ask = request == StatusRequest::Ask && mirror.pacing && frameAsksStatus(mirror.pacer) && console.consoleInput;
    if (ask) {
        out += "\x1B[5n";  // DSR: its answer tells that the terminal has taken this frame
        requestSent(console.requests, Request::Status, console.port->now());
    }
    console.port->write(out);
    frameSent(mirror.pacer, console.port->now(), out.size(), ask);
}

// What the model holds unshown, once pacing lets it go. False when the wait was for
// keys and they came first: the frame stays pending.
bool sendFrame(TextConsole& console, FrameWait wait, StatusRequest request = StatusRequest::Ask) {
    if (!waitForFrameSlot(console, wait)) return false;
    writeFrame(console, console.screen, request);
    damageShown(console.screen.damage);
    return true;
}

// The answer to the last status request is read here, so that it never reaches a
// command or the shell after the door; a terminal that keeps it is not waited for long.
void awaitStatusAnswer(TextConsole& console) {
    FramePacer& pacer = console.mirror.pacer;
    if (!pacer.answerAwaited) return;
    auto deadline = handBackDeadline(pacer, console.port->now());
    pumpInputUntil(console, deadline, [&] { return !pacer.answerAwaited; }, InputNeed::Answers);
    pacer.answerAwaited = false;
}

}  // namespace

void bringTerminalUpToDate(TextConsole& console) {
    if (console.screenOutput && framePending(console)) sendFrame(console, FrameWait::Complete);
}

bool bringTerminalUpToDateBeforeKeys(TextConsole& console) {
    if (!console.screenOutput || !framePending(console)) return true;
    return sendFrame(console, FrameWait::UntilKey);
}

void sendEarlierState(TextConsole& console, const ScreenModel& before, FrameWait wait) {
    if (!waitForFrameSlot(console, wait)) return;
    writeFrame(console, before, StatusRequest::Ask);
    ScreenDamage& damage = console.screen.damage;
    damage.scrolls = std::max(0, damage.scrolls - before.damage.scrolls);
    damage.bells = std::max(0, damage.bells - before.damage.bells);
}

void writeRaw(TextConsole& console, std::string_view bytes) { console.port->write(bytes); }


void pushKeyboardModes(TextConsole& console) {
    TerminalMirror& mirror = console.mirror;
    std::string out;
    if (console.profile.kittyKeyboard) {
        out += "\x1B[>27u";  // kitty: disambiguate, report events, all keys as escapes, associated text
        mirror.kittyPushed = true;
    }
    if (console.input.modes.dialect.doorWay) {
        out += "\x1B[=255h";  // CTerm DoorWay: keys as NUL + scan code
        mirror.doorWayOn = true;
    }
    console.input.modes.dialect.kittyKeys = mirror.kittyPushed;
    if (!out.empty()) console.port->write(out);
}

void popKeyboardModes(TextConsole& console) {
    TerminalMirror& mirror = console.mirror;
    std::string out;
    if (mirror.kittyPushed) out += "\x1B[<u";
    if (mirror.doorWayOn) out += "\x1B[=255l";
    mirror.kittyPushed = false;
    mirror.doorWayOn = false;
    console.input.modes.dialect.kittyKeys = false;
    if (!out.empty()) console.port->write(out);
}

// The terminal goes back as the door found it: up to date with the cursor shown, no
// answer left unread, keyboard modes popped, autowrap on. The last frame asks nothing.
void handTerminalBack(TextConsole& console) {
    TerminalMirror& mirror = console.mirror;
    awaitStatusAnswer(console);
    if (!mirror.cursorFollowsText) {
        console.screen.cursorVisible = true;
        console.screen.cursorShape = CursorShape::Normal;
        if (framePending(console)) sendFrame(console, FrameWait::Complete, StatusRequest::DoNotAsk);
    }
    if (console.consoleInput) popKeyboardModes(console);
    // After the ends' report the cursor stays where that text left it on the terminal.
    CursorAtEnd cursorAt = mirror.cursorFollowsText ? CursorAtEnd::WhereItIs : CursorAtEnd::ModelPosition;
    console.port->write(endSequence(mirror.view, console.screen, mirror.options, cursorAt));
}

void forgetDisplay(TextConsole& console) {
    for (Cell& cell : console.screen.cells) cell.known = false;
    console.mirror.view = TerminalView{};
    damageShown(console.screen.damage);
}

}  // namespace qgate
