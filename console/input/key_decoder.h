// Terminal input bytes to PC keys and terminal replies. Pure: bytes and the
// time-out go in, one event comes out; the caller owns buffering and clocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/input/key_event.h"
#include "console/terminal/terminal_profile.h"

namespace qgate {

// The requests the console has outstanding, as far as the decoder must know them.
struct AnswersExpected {
    // A CPR request is outstanding: CSI row;col R is its answer, not Shift+F3.
    bool cursorReport = false;
    // A request is outstanding (CPR, DSR, DA1, the kitty query): bytes that may still
    // become its answer wait for the rest however long it takes, so that a slow or
    // split answer never reads as Esc and keys.
    bool answer = false;
    // DA1 is outstanding: any CSI ... c is its answer, well formed or not.
    bool deviceAttributes = false;
};

// What the decoder reads the bytes by: the terminal's keyboard dialect (the terminal
// profile's), the answers outstanding, and its own state between calls.
struct DecoderModes {
    KeyboardDialect dialect{};
    AnswersExpected expected{};
    // A sequence of an answer's form grew past the longest one kept: its bytes are
    // dropped up to its final byte, so that no part of it is ever keys. The decoder
    // says when it starts and ends (DecodeResult::overlongSequence).
    bool overlongSequence = false;
};

enum class InputEventKind {
    Key,                 // a key for the keyboard queue (character, extended or break)
    KeyDownOnly,         // a key went down that queues nothing (Shift, Caps Lock, Ctrl+1...)
    Release,             // a key went up; never a key-down
    PauseRequest,        // Pause or Ctrl+NumLock went down
    PrinterEchoRequest,  // Ctrl+PrtSc or Ctrl+keypad-* went down
    CursorReport,        // CPR: row and column
    StatusReport,        // DSR answer "terminal OK" (CSI 0 n)
    DeviceAttributes,    // DA answer: text holds its parameters with the leading ? = > or <
    KittyFlags,          // answer to the kitty flags query (CSI ? flags u): text holds the flags
};

struct InputEvent {
    InputEventKind kind = InputEventKind::Key;
    // For Key: the key. For KeyDownOnly and Release: extendedKey() of the
    // physical key's make code (Shift 42 or 54, Ctrl 29, Alt 56, Ins 82,
    // Caps Lock 58, Num Lock 69, Scroll Lock 70...), scan 0 when it has none.
    KeyEvent key = {};
    int row = 0, column = 0;
    std::string text = {};
    bool operator==(const InputEvent&) const = default;
};

enum class DecodeOutcome {
    Complete,  // event holds what the first `consumed` bytes mean
    Partial,   // the bytes may be the start of a longer sequence: wait for more
    NotAKey,   // the first `consumed` bytes mean nothing; drop them
};

struct DecodeResult {
    DecodeOutcome outcome = DecodeOutcome::Partial;
    std::size_t consumed = 0;  // 0 for Partial, at least 1 otherwise
    InputEvent event;
    // For DecoderModes::overlongSequence after these bytes: an overlong sequence
    // goes on past them.
    bool overlongSequence = false;
};

// Decodes the first event in `pending`. `escapeTimedOut` says that no byte
// has come for the ESC time-out since the last one: a lone ESC is then the
// Esc key, and a sequence cut short means nothing. With the time-out passed,
// non-empty input is never Partial.
DecodeResult decodeInput(std::string_view pending, const DecoderModes& modes, bool escapeTimedOut);

// Whether `pending` is the start of a terminal's answer (CSI, an optional ? = > or <,
// then digits and semicolons), which its final byte has not yet ended.
bool mayBecomeAnswer(std::string_view pending);

}  // namespace qgate
