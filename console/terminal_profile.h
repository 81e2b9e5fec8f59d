// What the door knows about the caller's terminal, and how it learnt it: the
// answers to the start-up requests go in, the terminal's class, size, charset
// and the requests it answers come out. Every output decision of the console
// reads this picture. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/key_decoder.h"
#include "console/renderer.h"

namespace qgate {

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
    int cursorReports = 0;  // of the start's requests, taken so far
    int statusReports = 0;  // status answers seen before the start's request went
    std::optional<std::pair<int, int>> probeAt;  // where the probe went; none with the kitty query alone
    bool probeErased = false;       // blanks went over it already
    bool repeatAsked = false;       // REP and a second report went after the probe
    int probeCells = 2;             // the cells it wrote, as its last report shows
    std::uint64_t bytesSeen = 0;    // input bytes read when the answers were last looked at
    std::optional<Charset> forced;  // QGATE_CHARSET
    bool localeSaysUtf8 = false;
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
    bool answersStatus = false;
    bool kittyKeyboard = false;  // answered the kitty keyboard query
    bool drawsRepeat = false;    // a VT-class terminal that moved on for REP (CSI b) after the probe
    StartExchange start;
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

// How the decoder reads this terminal's keys.
DecoderModes decoderModesFor(const TerminalProfile& profile);

// Only a VT-class terminal is asked the kitty keyboard query (CSI ? u): any other
// would show it as text.
bool kittyQueryWanted(const TerminalProfile& profile);

}  // namespace qgate
