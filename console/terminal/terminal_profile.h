// What the door knows about the caller's terminal, and how it learnt it: the
// answers to the start-up requests go in, the terminal's class, size, charset
// and the requests it answers come out, with the sequences it may be sent, and
// what is learnt of it while the door runs (TerminalState). The renderer, the frame
// pacer and the key decoder read this picture; it depends on none of them. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/terminal/clock.h"

namespace qgate {

enum class Charset { Utf8, Cp437 };
enum class BrightColors {
    BoldSgr,     // SGR 1 with 30-37: ANSI-BBS terminals (SyncTERM/CTerm), CP437 mode
    AixtermSgr,  // SGR 90-97: UTF-8 terminals, which draw SGR 1 as a bold font
};

// How a CP437 terminal gets the glyphs of the bytes 1-31 and 127, which it would
// otherwise take as controls.
enum class ControlGlyphs {
    Lookalike,  // a printable byte that looks like the glyph
    NulPrefix,  // NUL, then the byte: CTerm with DoorWay on draws it literally
};

// The sequences the caller's terminal has shown it draws, and its size. The
// renderer sends nothing outside them. The defaults are a VT-class terminal of
// 80x25 (xterm, libvterm, kitty); an ANSI.SYS-class one has only CUP, the four
// relative moves, ED 2, EL 0, SGR 0/1/5/7/30-37/40-47 and save/restore.
struct TerminalFeatures {
    bool eraseCharacters = true;  // ECH, CSI n X
    bool eraseLineStart = true;   // EL 1, CSI 1 K
    bool scrollRegion = true;     // DECSTBM, CSI t;b r
    bool cursorShape = true;      // DECSCUSR, CSI n SP q
    bool privateModes = true;     // DECTCEM (cursor shown or hidden), DECAWM (autowrap off)
    bool repeat = false;          // REP, CSI n b: repeats the glyph just drawn
    // SGR 22 and 25 turn bright and blink off alone; without them only SGR 0 does.
    bool colorsOffAlone = true;
    // The terminal's size: cells beyond it are never drawn, and nothing meant for
    // them lands elsewhere.
    int rows = 25;
    int columns = 80;
};

struct RenderOptions {
    Charset charset = Charset::Utf8;
    BrightColors bright = BrightColors::AixtermSgr;
    ControlGlyphs controlGlyphs = ControlGlyphs::Lookalike;
    TerminalFeatures features{};
};

enum class InputCharset { Utf8, Cp437 };

// How the terminal sends keys: what the key decoder reads its bytes by.
struct KeyboardDialect {
    InputCharset charset = InputCharset::Utf8;
    // The kitty keyboard protocol is on: it reports Alt and Esc as CSI u
    // sequences, so ESC followed by a printable byte is Esc and then that byte.
    bool kittyKeys = false;
    // SyncTERM's DoorWay mode: NUL and a PC scan code is that extended key.
    bool doorWay = false;
    // SyncTERM's ANSI-BBS keyboard: 0x7F is Del rather than Backspace.
    bool ansiBbs = false;
};

// Whether the text of a DeviceAttributes event is CTerm's answer (SyncTERM
// and its relatives: "CTerm" as decimal codes, CSI = 67;84;101;114;109;...c).
// Such a terminal speaks ANSI-BBS and takes DoorWay mode.
bool isSyncTermAttributes(std::string_view daText);

enum class TerminalClass {
    AnsiSys,  // no DA1 answer, or one that does not parse: ANSI.SYS's set only
    Vt,       // DA1 answered as CSI ? ... c: xterm, libvterm, kitty, PuTTY, tmux
    CTerm,    // DA1 answered as CSI = 67;84;101;114;109;... c: SyncTERM and its relatives
};

enum class CharsetSource { Forced, CTerm, Measured, Locale };

// The start-up requests, in the order they are sent, and what each got back.
struct StartAnswers {
    std::optional<std::pair<int, int>> cursor;     // CPR where the cursor stood
    std::optional<std::pair<int, int>> farCorner;  // CPR after CUP 999;999: the terminal's size
    bool status = false;                           // DSR 5 answered with CSI 0 n
    std::optional<std::string> deviceAttributes;   // DA1 parameters as they came, prefix included
};

// The start's requests while their answers are on their way. The door draws without
// waiting for answers that may come late; each that does is learnt when it comes.
enum class StartStage {
    Opening,   // openConsole is waiting for the answers itself
    Requests,  // the class, size and status requests are unanswered still
    Probe,     // the charset probe's report is unanswered still
    Done,
};

struct StartExchange {
    StartStage stage = StartStage::Opening;
    StartAnswers answers;
    int cursorReports = 0;                       // of the start's requests, taken so far
    int statusReports = 0;                       // status answers seen before the start's request went
    std::optional<std::pair<int, int>> probeAt;  // where the probe went; none with the kitty query alone
    bool probeErased = false;                    // blanks went over it already
    bool repeatAsked = false;                    // REP and a second report went after the probe
    int probeCells = 2;                          // the cells it wrote, as its last report shows
    std::uint64_t bytesSeen = 0;                 // input bytes read when the answers were last looked at
    std::optional<Charset> forced;               // QGATE_CHARSET
    bool localeSaysUtf8 = false;
};

// The modes the door draws in, as it last set them. Written by the renderer
// (console/output/renderer.cpp), which sets them with the frames, at the start and
// at the end; it tries frames on copies of them, and only the frame it sends keeps
// its copy.
struct DrawingModes {
    // DECAWM. Empty: unknown, so the terminal may wrap and scroll on its last cell.
    std::optional<bool> autowrap;
    // DECSTBM. Empty: unknown; false: the whole screen scrolls.
    std::optional<bool> scrollRegionSet;
};

// What is learnt of the terminal while the door runs, in one place. Each fact has
// one writer, named here; the others read it. The key decoder reads kittyPushed
// through its dialect (keyboardDialectFor), taken anew whenever that changes.
struct TerminalState {
    // The terminal has answered a status request (CSI 5 n), at start or since: its
    // answers pace the frames, however late. Written by the frame pacer
    // (console/output/frame_pacer.cpp: startAnswers, statusAnswered).
    bool answersStatus = false;
    // Keyboard modes pushed on the terminal, to be popped before a command and at the
    // end: the kitty keyboard protocol, which keys then come in, and CTerm's DoorWay.
    // Written by console/terminal_output.cpp (pushKeyboardModes, popKeyboardModes).
    bool kittyPushed = false;
    bool doorWayOn = false;
    // Autowrap and the scroll region, which the renderer reads and writes.
    DrawingModes drawing;
};

struct TerminalProfile {
    TerminalClass terminalClass = TerminalClass::AnsiSys;
    std::string identity;  // the DA1 answer's parameters; empty without one
    int rows = 25;
    int columns = 80;
    bool sizeKnown = false;
    Charset charset = Charset::Utf8;
    CharsetSource charsetSource = CharsetSource::Locale;
    bool answersCursorReport = false;
    bool answersStatus = false;  // answered the start's status request; learnt.answersStatus goes on from here
    bool kittyKeyboard = false;  // answered the kitty keyboard query
    bool drawsRepeat = false;    // a VT-class terminal that moved on for REP (CSI b) after the probe
    StartExchange start;
    TerminalState learnt;
};

// The start-up requests: CPR where the cursor is; the cursor saved, moved as far as
// it goes, CPR (the size), restored; DSR 5; DA1 last, since terminals answer in
// order, so its answer says that the others have come if they ever will. All of it
// is in ANSI.SYS's set, so a terminal of any class shows nothing of it.
inline constexpr std::string_view startRequests =
    "\x1B[6n"        // CPR
    "\x1B[s"         // save cursor
    "\x1B[999;999H"  // CUP: terminals stop at their last row and column
    "\x1B[6n"        // CPR: the size
    "\x1B[u"         // restore cursor
    "\x1B[5n"        // DSR: status
    "\x1B[c";        // DA1

// The class that a DA1 answer (its parameters, prefix included) shows.
TerminalClass classOf(const std::optional<std::string>& deviceAttributes);

// The profile the start-up answers give; the charset is settled apart (settleCharset).
TerminalProfile profileFrom(const StartAnswers& answers);

// The probe's CPR may answer only a terminal that answered one at start.
bool charsetMeasurable(const TerminalProfile& profile);

// QGATE_CHARSET, then CTerm's DA1, then the probe's measurement, then the locale.
void settleCharset(TerminalProfile& profile, std::optional<Charset> forced, std::optional<Charset> measured,
                   bool localeSaysUtf8);

// The cursor row and column where the door starts: the terminal's, or 1,1 without an answer.
std::pair<int, int> startCursor(const StartAnswers& answers);

// The sequences and the size the renderer may use on this terminal.
RenderOptions renderOptionsFor(const TerminalProfile& profile);

// The dialect this terminal's keys come in; the kitty protocol is on only once pushed.
KeyboardDialect keyboardDialectFor(const TerminalProfile& profile);

// Only a VT-class terminal is asked the kitty keyboard query (CSI ? u): any other
// would show it as text.
bool kittyQueryWanted(const TerminalProfile& profile);

}  // namespace qgate
