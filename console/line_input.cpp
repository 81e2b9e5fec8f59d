// inputLine: the prompt, one edited reply, and "Redo from start" until the
// reply is one item. Also the console control keys acted on while it waits.
#include "console/console_internal.h"
#include "console/line/line_editor.h"
#include "console/line/reply_item.h"
#include "console/reply_echo.h"

namespace qgate {

namespace {

// Bytes through the byte writer (screen) or onto the stream, with no fit check.
void writeBytes(TextConsole& console, std::string_view bytes, const CallSite& site) {
    if (console.screenOutput) {
        modelOperation(console, [&] {
            for (char c : bytes) writeByte(console.screen, static_cast<std::uint8_t>(c));
        });
        flushPrinter(console, site);
        return;
    }
    writeStream(console, streamBytes(console.stream, bytes), site);
}

void writeLineEnd(TextConsole& console, const CallSite& site) {
    if (console.screenOutput) {
        modelOperation(console, [&] { lineEnd(console.screen); });
        flushPrinter(console, site);
        return;
    }
    writeStream(console, streamLineEnd(console.stream), site);
}

// Paused until a key other than the neutral ones goes down; the input side takes that key.
void pauseUntilKey(TextConsole& console) {
    startPause(console.input);
    while (console.input.paused)
        if (!pumpInputOnce(console, Clock::time_point::max())) throw NormalEnd{};
}

// Waits for a console key, acting on pause and printer-echo requests; while it
// waits, the cursor shows at its place in the shape of the mode.
KeyEvent waitForConsoleKey(TextConsole& console, const LineEditor& editor) {
    for (;;) {
        if (takePauseRequest(console.input)) {
            bringTerminalUpToDate(console);
            pauseUntilKey(console);
        }
        if (takePrinterEchoRequest(console.input)) switchPrinterEcho(console.screen);
        if (keyWaiting(console.input.keys)) break;
        showCursor(console.screen, cursorShapeFor(editor));
        if (!bringTerminalUpToDateBeforeKeys(console)) continue;  // keys typed ahead go before the frame
        if (!pumpInputOnce(console, Clock::time_point::max())) throw NormalEnd{};
    }
    hideCursor(console.screen);
    return takeKey(console.input.keys);
}

// Waits for a byte of redirected input with the cursor shown; the byte is the
// character key of its code, so control bytes act.
KeyEvent waitForInputByte(TextConsole& console, LineEditor& editor, const CallSite& site) {
    showCursor(console.screen, cursorShapeFor(editor));
    bringTerminalUpToDate(console);
    auto byte = readInputByte(console);
    hideCursor(console.screen);
    if (!byte) {
        finishBreak(editor, console.screen);
        raise(ErrorNumber::InputPastEndOfFile, site);
    }
    return characterKey(*byte);
}

// Edits the reply one key at a time until Enter; returns the cursor index at Enter.
int editReply(TextConsole& console, LineEditor& editor, const CallSite& site) {
    ScreenModel& screen = console.screen;
    for (;;) {
        KeyEvent key;
        if (console.consoleInput) {
            if (!pumpInputOnce(console, console.port->now())) throw NormalEnd{};
            if (!keyWaiting(console.input.keys)) modelOperation(console, [&] { putBatch(editor, screen); });
            key = waitForConsoleKey(console, editor);
        } else {
            key = waitForInputByte(console, editor, site);
        }
        EditAction action{};
        // Keys typed ahead edit on before the text in between is shown.
        modelOperation(
            console, [&] { action = editKey(editor, screen, key); }, FrameWait::UntilKey);
        if (action == EditAction::Break) {
            finishBreak(editor, screen);
            throw BreakEnd{};
        }
        if (action == EditAction::Enter) {
            int enterCursor = finishEnter(editor, screen);
            // The reply ends with the cursor hidden, and the terminal sees it so, unless
            // keys typed ahead go first.
            bringTerminalUpToDateBeforeKeys(console);
            return enterCursor;
        }
    }
}

}  // namespace

std::string inputLine(TextConsole& console, std::string_view prompt, QuestionMark questionMark,
                      LineEndAfterReply endLine, const CallSite& site) {
    ScreenModel& screen = console.screen;
    for (;;) {
        settleStart(screen);
        writeBytes(console, prompt, site);
        if (questionMark == QuestionMark::Yes) writeBytes(console, "? ", site);
        LineEditor editor;
        {
            ReplyEcho echo(console);
            startEditor(editor, screen);
            int enterCursor = editReply(console, editor, site);
            // The stream and the printer get the reply from the cursor on, then the whole reply.
            std::string tail = editor.reply.substr(static_cast<std::size_t>(enterCursor)) + editor.reply;
            if (console.screenOutput)
                echoToPrinter(console, tail, site);
            else
                writeStream(console, streamBytes(console.stream, tail), site);
            if (endLine == LineEndAfterReply::Yes) {
                writeLineEnd(console, site);
                // The line end shows on the terminal the keys came from too, through the
                // echo; the printer had it with the stream's.
                if (!console.screenOutput && console.consoleInput) lineEnd(screen, Echo::None);
            }
        }
        if (auto item = replyItem(editor.reply)) return *item;
        writeLineEnd(console, site);
        writeBytes(console, "Redo from start", site);
        writeLineEnd(console, site);
    }
}

}  // namespace qgate
