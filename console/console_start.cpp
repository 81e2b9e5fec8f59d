// The console's start: the requests that learn the caller's terminal, the
// charset probe, and the console set up from what they showed.
#include <algorithm>
#include <cstdlib>

#include "console/charset_probe.h"
#include "console/console_internal.h"

namespace qgate {

namespace {

// Nothing at all back from the terminal by then: it answers nothing.
constexpr auto firstAnswerWait = std::chrono::seconds(3);
// Once the terminal answers, its further answers may be this far apart (a 300-bps
// caller, a long round trip) before they are not coming.
constexpr auto answerGapWait = std::chrono::milliseconds(1500);
// However the answers trickle in, the start-up waits no longer than this.
constexpr auto startWaitLimit = std::chrono::seconds(15);

const char* localeCharsetName() {
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
    if (!locale || !*locale) locale = std::getenv("LANG");
    return locale;
}

// The start-up requests and their answers, waited for as long as they keep coming.
StartAnswers exchangeStartRequests(TextConsole& console) {
    TerminalPort& port = *console.port;
    StartAnswers start;
    auto sent = port.now();
    writeRaw(console, startRequests);
    for (Request request : {Request::CursorPosition, Request::CursorPosition, Request::Status,
                            Request::DeviceAttributes})
        requestSent(console.requests, request, sent);
    int cursorReports = 0;
    int statusReports = console.answers.statusReports;
    std::uint64_t bytesSeen = console.input.bytesRead;
    auto lastProgress = sent;
    bool answered = false;  // a byte has come back
    for (;;) {
        auto now = port.now();
        if (console.input.bytesRead != bytesSeen) {
            bytesSeen = console.input.bytesRead;
            lastProgress = now;
            answered = true;
        }
        for (auto report : console.answers.cursorReports) {
            (cursorReports == 0 ? start.cursor : start.farCorner) = report;
            ++cursorReports;
        }
        console.answers.cursorReports.clear();
        if (console.answers.statusReports != statusReports) start.status = true;
        if (console.answers.deviceAttributes) break;
        auto deadline = std::min(lastProgress + (answered ? Clock::duration(answerGapWait) : firstAnswerWait),
                                 sent + startWaitLimit);
        if (now >= deadline) break;
        if (!pumpInputOnce(console, deadline, InputNeed::Answers)) throw NormalEnd{};
    }
    // Terminals answer in order: after DA1, or once the answers have stopped coming,
    // nothing else of these is on its way.
    for (Request request : {Request::CursorPosition, Request::Status, Request::DeviceAttributes})
        unanswered(console.requests, request);
    if (console.answers.deviceAttributes) start.deviceAttributes = console.answers.deviceAttributes;
    return start;
}

// Writes the probe, asks where it left the cursor and erases it again. The kitty
// keyboard query rides along to a VT-class terminal: its answer comes before the report.
std::optional<Charset> measureCharset(TextConsole& console, std::pair<int, int> cursor) {
    const TerminalProfile& profile = console.profile;
    auto [row, column] = probePlace(cursor, profile.rows, profile.columns);
    ProbeModes modes = renderOptionsFor(profile).features.privateModes ? ProbeModes::Private : ProbeModes::None;
    writeRaw(console, probeSequence(row, column, modes));
    if (kittyQueryWanted(profile)) sendRequest(console, Request::KittyFlags, "\x1B[?u");
    auto report = queryCursorPosition(console, provenAnswerWait);
    if (report) unanswered(console.requests, Request::KittyFlags);
    std::optional<Charset> measured;
    if (report) measured = measuredCharset(row, column, *report);
    writeRaw(console, probeErase(row, column, measured, cursor));
    return measured;
}

}  // namespace

void openConsole(TextConsole& console, TerminalPort& port) {
    console.port = &port;
    console.screenOutput = port.outputIsTerminal();
    console.consoleInput = port.inputIsTerminal();
    console.tickOrigin = port.now();
#ifdef QGATE_NO_PACING
    console.mirror.pacing = false;
#endif
    StartAnswers start;
    bool asks = console.screenOutput && console.consoleInput;
    if (asks) start = exchangeStartRequests(console);
    TerminalProfile& profile = console.profile;
    profile = profileFrom(start);
    // A terminal whose answers cannot be read (input redirected) is drawn on as the
    // terminal a SysOp tries the door from, a VT-class one.
    if (!asks) profile.terminalClass = TerminalClass::Vt;
    auto forced = forcedCharset(std::getenv("QGATE_CHARSET"));
    std::optional<Charset> measured;
    bool probe = asks && charsetMeasurable(profile) && !forced && profile.terminalClass != TerminalClass::CTerm;
    if (probe) {
        measured = measureCharset(console, startCursor(start));
    } else if (asks && kittyQueryWanted(profile)) {
        sendRequest(console, Request::KittyFlags, "\x1B[?u");
        if (queryCursorPosition(console, provenAnswerWait)) unanswered(console.requests, Request::KittyFlags);
    }
    profile.kittyKeyboard = console.answers.kittyFlags;
    settleCharset(profile, forced, measured, localeSaysUtf8(localeCharsetName()));
    console.mirror.options = renderOptionsFor(profile);
    DecoderModes modes = decoderModesFor(profile);
    console.input.modes.charset = modes.charset;
    console.input.modes.doorWay = modes.doorWay;
    console.input.modes.ansiBbs = modes.ansiBbs;
    if (start.deviceAttributes)
        linkMeasured(console.mirror.pacer, startRequests.size(), console.tickOrigin, port.now());
    // A terminal that did not answer the status request at start is paced by the frame rate.
    startAnswers(console.mirror.pacer, start.status);
    auto [row, column] = startCursor(start);
    startScreen(console.screen, row, column);
    if (console.screenOutput) {
        // Where the cursor stands now is the terminal's to say: the first move is absolute.
        console.mirror.view.row = 0;
        console.mirror.view.column = 0;
        writeRaw(console, startSequence(console.mirror.view, console.mirror.options));
        if (console.consoleInput) pushKeyboardModes(console);
    }
}

}  // namespace qgate
