// The console's start: the requests that learn the caller's terminal, the
// charset probe, and the console set up from what they showed.
#include <algorithm>
#include <cstdlib>

#include "console/console_internal.h"
#include "console/output/charset_probe.h"

namespace qgate {

namespace {

// Nothing back from the terminal for this long, at first or between its answers: it
// answers nothing more for now. The door draws with what it knows; anything that
// comes later is learnt when it comes (learnLateAnswers).
constexpr auto answerSilence = std::chrono::milliseconds(400);
// However the answers trickle in, the start waits no longer than this before it draws.
constexpr auto startWaitLimit = std::chrono::seconds(3);
// The charset probe goes once the class is known; its report is awaited this long
// before the first screen, which a local terminal's report beats, and twice the time
// its bytes take where the answers came slowly byte by byte (a 300-bps caller). One
// that comes later still decides the charset, and the screen is drawn again in it.
constexpr auto probeReportWait = std::chrono::milliseconds(10);
constexpr int probeReportBytes = 16;  // the kitty answer and the report
// A terminal silent at the first screen is trusted to be answering this long after
// the start, and as long again after each byte it sends meanwhile.
constexpr auto unprovenPatience = std::chrono::seconds(1);
constexpr auto unprovenGap = std::chrono::milliseconds(1500);

const char* localeCharsetName() {
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale) locale = std::getenv("LC_CTYPE");
    if (!locale || !*locale) locale = std::getenv("LANG");
    return locale;
}

// Takes the answers that have come to the start's requests: the cursor reports in
// the order asked (the cursor, the far corner), the status, DA1.
void collectStartAnswers(TextConsole& console) {
    StartExchange& start = console.profile.start;
    auto& reports = console.answers.cursorReports;
    auto taken = reports.begin();
    for (; taken != reports.end() && start.cursorReports < 2; ++taken) {
        (start.cursorReports == 0 ? start.answers.cursor : start.answers.farCorner) = *taken;
        ++start.cursorReports;
    }
    reports.erase(reports.begin(), taken);
    if (console.answers.statusReports != start.statusReports) start.answers.status = true;
    if (console.answers.deviceAttributes) start.answers.deviceAttributes = console.answers.deviceAttributes;
}

void sendStartRequests(TextConsole& console) {
    StartExchange& start = console.profile.start;
    start.statusReports = console.answers.statusReports;
    auto sent = console.port->now();
    writeRaw(console, startRequests);
    for (Request request :
         {Request::CursorPosition, Request::CursorPosition, Request::Status, Request::DeviceAttributes})
        requestSent(console.requests, request, sent);
}

// How the start's answers came: whether bytes were still coming when the wait ended,
// and the time each byte took where they came one by one.
struct AnswerFlow {
    bool stillComing = false;
    Clock::duration perByte{};
};

// Waits for DA1, the last of the start's answers, while answers keep coming.
AnswerFlow awaitStartAnswers(TextConsole& console) {
    TerminalPort& port = *console.port;
    auto sent = port.now();
    std::uint64_t start = console.input.bytesRead;
    std::uint64_t bytesSeen = start;
    auto lastProgress = sent;
    std::optional<Clock::time_point> firstByte;
    AnswerFlow flow;
    while (!console.answers.deviceAttributes) {
        auto now = port.now();
        if (console.input.bytesRead != bytesSeen) {
            if (!firstByte) firstByte = now;
            bytesSeen = console.input.bytesRead;
            lastProgress = now;
        }
        if (now >= lastProgress + answerSilence) break;
        if (now >= sent + startWaitLimit) {
            flow.stillComing = bytesSeen != start;
            break;
        }
        auto deadline = std::min(lastProgress + answerSilence, sent + startWaitLimit);
        if (!pumpInputOnce(console, deadline, InputNeed::Answers)) throw NormalEnd{};
    }
    std::uint64_t bytes = console.input.bytesRead - start;
    if (firstByte && bytes > 1) flow.perByte = (port.now() - *firstByte) / static_cast<long>(bytes - 1);
    collectStartAnswers(console);
    return flow;
}

// The profile as the start's answers show it so far; the charset stays as it is
// settled apart, by the probe.
void profileFromStart(TextConsole& console) {
    TerminalProfile& profile = console.profile;
    StartExchange start = profile.start;
    bool kitty = profile.kittyKeyboard;
    TerminalState learnt = profile.learnt;
    profile = profileFrom(start.answers);
    profile.start = start;
    profile.kittyKeyboard = kitty;
    profile.learnt = learnt;
    settleCharset(profile, start.forced, std::nullopt, start.localeSaysUtf8);
}

// The cells the probe may have written: two bytes as two glyphs, and the REP probe's two.
int probeCellsAtMost(const TerminalProfile& profile) { return profile.start.repeatAsked ? 4 : 2; }

// The reports the probe asked for: the charset's, and REP's after it.
std::size_t probeReports(const TerminalProfile& profile) { return profile.start.repeatAsked ? 2 : 1; }

bool probeWanted(const TerminalProfile& profile) {
    return charsetMeasurable(profile) && !profile.start.forced && profile.terminalClass != TerminalClass::CTerm;
}

// Writes the probe at `at`, if any, and asks where it left the cursor; with the kitty
// keyboard query in front on a VT-class terminal, whose answer then comes before the
// report. Without a probe the report only tells that the kitty answer is not coming.
void sendProbe(TextConsole& console, std::optional<std::pair<int, int>> at) {
    TerminalProfile& profile = console.profile;
    ProbeModes modes = renderOptionsFor(profile).features.privateModes ? ProbeModes::Private : ProbeModes::None;
    profile.start.probeAt = at;
    if (at) writeRaw(console, probeSequence(at->first, at->second, modes));
    if (kittyQueryWanted(profile)) sendRequest(console, Request::KittyFlags, "\x1B[?u");
    sendRequest(console, Request::CursorPosition, "\x1B[6n");  // CPR request
    // Whether REP is drawn: asked of VT-class terminals only, which ignore what they do
    // not know; the ANSI.SYS class would show it as text.
    profile.start.repeatAsked = at && profile.terminalClass == TerminalClass::Vt;
    if (profile.start.repeatAsked) {
        writeRaw(console, repeatProbe);
        sendRequest(console, Request::CursorPosition, "\x1B[6n");  // CPR request
    }
    profile.start.stage = StartStage::Probe;
}

// DA1 has come, or will not: in order, so nothing else of the start's requests is on
// its way. The probe follows where the answers call for it, else the kitty query alone.
void finishRequests(TextConsole& console, std::optional<std::pair<int, int>> probeAt) {
    for (Request request : {Request::CursorPosition, Request::Status, Request::DeviceAttributes})
        unanswered(console.requests, request);
    console.answers.cursorReports.clear();
    profileFromStart(console);
    TerminalProfile& profile = console.profile;
    if (probeWanted(profile) && probeAt) {
        sendProbe(console, probeAt);
    } else if (kittyQueryWanted(profile)) {
        sendProbe(console, std::nullopt);
    } else {
        profile.start.stage = StartStage::Done;
    }
}

// The probe's report has come, or will not: the charset it measured, if any.
std::optional<Charset> finishProbe(TextConsole& console) {
    TerminalProfile& profile = console.profile;
    std::optional<Charset> measured;
    auto& reports = console.answers.cursorReports;
    if (!reports.empty() && profile.start.probeAt)
        measured = measuredCharset(profile.start.probeAt->first, profile.start.probeAt->second, reports.front());
    if (profile.start.repeatAsked && reports.size() >= 2) profile.drawsRepeat = repeatShown(reports[0], reports[1]);
    profile.start.probeCells =
        reports.empty() || !profile.start.probeAt
            ? probeCellsAtMost(profile)
            : std::clamp(reports.back().second - profile.start.probeAt->second, 1, probeCellsAtMost(profile));
    reports.clear();
    unanswered(console.requests, Request::CursorPosition);
    unanswered(console.requests, Request::KittyFlags);
    settleCharset(profile, profile.start.forced, measured, profile.start.localeSaysUtf8);
    profile.start.stage = StartStage::Done;
    return measured;
}

// How the console draws and decodes for the profile as it stands.
void applyProfile(TextConsole& console) {
    console.mirror.options = renderOptionsFor(console.profile);
    console.input.modes.dialect = keyboardDialectFor(console.profile);
}

bool sameDrawing(const RenderOptions& a, const RenderOptions& b) {
    const TerminalFeatures& x = a.features;
    const TerminalFeatures& y = b.features;
    return a.charset == b.charset && a.bright == b.bright && a.controlGlyphs == b.controlGlyphs &&
           x.eraseCharacters == y.eraseCharacters && x.eraseLineStart == y.eraseLineStart &&
           x.scrollRegion == y.scrollRegion && x.cursorShape == y.cursorShape && x.privateModes == y.privateModes &&
           x.repeat == y.repeat && x.colorsOffAlone == y.colorsOffAlone && x.rows == y.rows && x.columns == y.columns;
}

// A late answer changed what is known: the console draws and decodes anew, and what
// the terminal shows, drawn in the old set, is drawn again.
void applyLateProfile(TextConsole& console) {
    RenderOptions before = console.mirror.options;
    applyProfile(console);
    if (console.screenOutput && !sameDrawing(before, console.mirror.options)) {
        DrawingModes& modes = console.profile.learnt.drawing;
        startNewView(console.mirror.view, modes);
        console.mirror.view.row = 0;
        console.mirror.view.column = 0;
        writeRaw(console, startSequence(console.mirror.view, modes, console.mirror.options));
        console.mirror.repaint = true;
    }
    if (console.input.modes.dialect.doorWay && !console.profile.learnt.doorWayOn) pushKeyboardModes(console);
}

}  // namespace

void learnLateAnswers(TextConsole& console) {
    TerminalProfile& profile = console.profile;
    StartExchange& start = profile.start;
    if (start.stage == StartStage::Requests) {
        auto& unproven = console.requests.unprovenUntil;
        auto now = console.port->now();
        if (console.input.bytesRead != start.bytesSeen) {
            start.bytesSeen = console.input.bytesRead;
            if (unproven && now < *unproven) unproven = now + unprovenGap;
        }
        collectStartAnswers(console);
        if (!start.answers.deviceAttributes && awaiting(console.requests, Request::DeviceAttributes)) return;
        // The cursor report came before anything was drawn: the door starts there after all.
        if (start.answers.cursor && console.screen.damage.changes == 0 && console.screen.row == 1 &&
            console.screen.column == 1)
            startScreen(console.screen, start.answers.cursor->first, start.answers.cursor->second);
        // Drawn on since: the probe goes to the far corner, which the door draws again.
        TerminalProfile known = profile;
        profileFromStart(console);
        std::optional<std::pair<int, int>> corner;
        if (probeWanted(profile)) corner = std::pair{profile.rows, std::max(1, profile.columns - 2)};
        profile = known;
        finishRequests(console, corner);
        if (corner) {
            // The cells the probe writes are no longer what the view holds.
            forgetCells(console.mirror.view, corner->first, corner->second, corner->second + 1);
            console.mirror.view.row = 0;
            console.mirror.view.column = 0;
            console.mirror.repaint = true;
        }
        startAnswers(console.mirror.pacer, profile.learnt, profile.answersStatus);
        applyLateProfile(console);
    }
    if (start.stage == StartStage::Probe) {
        bool reported = console.answers.cursorReports.size() >= probeReports(profile);
        if (!reported && awaiting(console.requests, Request::CursorPosition)) return;
        finishProbe(console);
        if (start.probeAt && !start.probeErased) {
            // Blanks over the probe, which the door may have drawn on since: the
            // renderer draws the model's cells there again.
            auto [row, column] = *start.probeAt;
            writeRaw(console,
                     cursorPosition(row, column) + std::string(static_cast<std::size_t>(start.probeCells), ' '));
            forgetCells(console.mirror.view, row, column, column + start.probeCells - 1);
            console.mirror.view.row = 0;
            console.mirror.view.column = 0;
            console.mirror.repaint = true;
        }
        applyLateProfile(console);
    }
    if (console.answers.kittyFlags && !profile.kittyKeyboard && start.stage == StartStage::Done) {
        profile.kittyKeyboard = true;
        if (console.screenOutput && console.consoleInput && !profile.learnt.kittyPushed) pushKeyboardModes(console);
    }
}

void openConsole(TextConsole& console, TerminalPort& port) {
    console.port = &port;
    console.screenOutput = port.outputIsTerminal();
    console.consoleInput = port.inputIsTerminal();
    console.tickOrigin = port.now();
#ifdef QGATE_NO_PACING
    console.mirror.pacing = false;
#endif
    TerminalProfile& profile = console.profile;
    profile.start = StartExchange{};
    profile.start.forced = forcedCharset(std::getenv("QGATE_CHARSET"));
    profile.start.localeSaysUtf8 = localeSaysUtf8(localeCharsetName());
    bool asks = console.screenOutput && console.consoleInput;
    AnswerFlow flow;
    if (asks) {
        sendStartRequests(console);
        flow = awaitStartAnswers(console);
    }
    profileFromStart(console);
    // A terminal whose answers cannot be read (input redirected) is drawn on as the
    // terminal a SysOp tries the door from, a VT-class one.
    if (!asks) profile.terminalClass = TerminalClass::Vt;
    auto cursor = startCursor(profile.start.answers);
    bool answered =
        profile.start.answers.deviceAttributes || profile.start.answers.cursor || profile.start.answers.status;
    if (!asks) {
        profile.start.stage = StartStage::Done;
    } else if (!answered || flow.stillComing) {
        // Silence so far, or answers still trickling in: they may come late. They are
        // answers, never keys, and are learnt when they come.
        profile.start.stage = StartStage::Requests;
        profile.start.bytesSeen = console.input.bytesRead;
        if (!answered) console.requests.unprovenUntil = console.tickOrigin + unprovenPatience;
    } else {
        // Terminals answer in order: after DA1, or once the answers have stopped
        // coming, nothing else of these is on its way.
        finishRequests(console, probePlace(cursor, profile.rows, profile.columns));
        if (profile.start.stage == StartStage::Probe) {
            // The report is awaited here for a moment only; learnt late if it comes later.
            profile.start.stage = StartStage::Opening;
            auto reportWait = probeReportWait + 2 * flow.perByte * probeReportBytes;
            std::size_t reports = probeReports(profile);
            pumpInputUntil(
                console, port.now() + reportWait, [&] { return console.answers.cursorReports.size() >= reports; },
                InputNeed::Answers);
            profile.start.stage = StartStage::Probe;
            profile.start.probeCells = probeCellsAtMost(profile);
            if (console.answers.cursorReports.size() >= reports) finishProbe(console);
            if (auto at = profile.start.probeAt)
                writeRaw(console, probeErase(at->first, at->second, profile.start.probeCells, cursor));
            profile.start.probeErased = true;
        }
    }
    if (console.answers.kittyFlags) profile.kittyKeyboard = true;
    applyProfile(console);
    if (profile.start.answers.deviceAttributes)
        linkMeasured(console.mirror.pacer, startRequests.size(), console.tickOrigin, port.now());
    // A terminal that did not answer the status request at start is paced by the frame rate.
    startAnswers(console.mirror.pacer, profile.learnt, profile.start.answers.status);
    startScreen(console.screen, cursor.first, cursor.second);
    if (console.screenOutput) {
        // Where the cursor stands now is the terminal's to say: the first move is absolute.
        console.mirror.view.row = 0;
        console.mirror.view.column = 0;
        writeRaw(console, startSequence(console.mirror.view, profile.learnt.drawing, console.mirror.options));
        if (console.consoleInput) pushKeyboardModes(console);
    }
}

}  // namespace qgate
