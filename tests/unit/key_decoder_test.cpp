#include "console/input/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qgate {

// Readable failures: the event kind and the key as pollKey would see it.
static void PrintTo(const InputEvent& event, std::ostream* out) {
    // Indexed by the value of InputEventKind, so the names must stand in the order in which that
    // type declares its kinds; a kind added there needs its name at the same place here.
    static const char* const kinds[] = {"Key",          "KeyDownOnly",      "Release",
                                        "PauseRequest", "PrinterEcho",      "CursorReport",
                                        "StatusReport", "DeviceAttributes", "KittyFlags"};
    *out << kinds[static_cast<int>(event.kind)];
    const char* keyKind = event.key.kind == KeyKind::Character  ? "char"
                          : event.key.kind == KeyKind::Extended ? "ext"
                                                                : "break";
    *out << " " << keyKind << " code " << int(event.key.code) << " scan " << int(event.key.scan);
    // A cursor report's missing numbers count as 1, so ESC [ ; R prints as at 1;1; events with
    // both fields 0 print no position.
    if (event.row != 0 || event.column != 0) *out << " at " << event.row << ";" << event.column;
    if (!event.text.empty()) *out << " text \"" << event.text << "\"";
}

// GoogleTest looks for PrintTo in the namespace of the printed type, so both overloads stand in
// qgate, ahead of the tests that print. Without this one a failure would show the outcome as a
// bare number or bytes.
static void PrintTo(DecodeOutcome outcome, std::ostream* out) {
    *out << (outcome == DecodeOutcome::Complete  ? "Complete"
             : outcome == DecodeOutcome::Partial ? "Partial"
                                                 : "NotAKey");
}

namespace {

using namespace std::string_view_literals;

constexpr DecoderModes xterm{};
constexpr DecoderModes cp437{.dialect = {.charset = InputCharset::Cp437}};
constexpr DecoderModes kitty{.dialect = {.kittyKeys = true}};
constexpr DecoderModes doorWay{.dialect = {.doorWay = true}};
constexpr DecoderModes ansiBbs{.dialect = {.ansiBbs = true}};
constexpr DecoderModes awaitingCpr{.expected = {.cursorReport = true}};

InputEvent chr(int code, int scan) {
    return {.key = characterKey(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(scan))};
}
InputEvent ext(int scan) { return {.key = extendedKey(static_cast<std::uint8_t>(scan))}; }
InputEvent picture(int code) { return {.key = pictureKey(static_cast<std::uint8_t>(code))}; }
InputEvent breakEvent() { return {.key = breakKey()}; }
InputEvent downOnly(int make) {
    return {.kind = InputEventKind::KeyDownOnly, .key = extendedKey(static_cast<std::uint8_t>(make))};
}
InputEvent release(int make) {
    return {.kind = InputEventKind::Release, .key = extendedKey(static_cast<std::uint8_t>(make))};
}
InputEvent event(InputEventKind kind, std::string text = {}) { return {.kind = kind, .text = std::move(text)}; }
InputEvent cursorReport(int row, int column) {
    return {.kind = InputEventKind::CursorReport, .row = row, .column = column};
}

// ESC as "ESC", other control and 8-bit bytes in hex, so a trace names the input.
std::string printable(std::string_view bytes) {
    std::string out;
    // The loop variable is unsigned, since a signed byte from 0x80 up is negative: it would pass
    // the test for b < 0x20 and print as eight hex digits, cut by the buffer.
    for (unsigned char b : bytes) {
        if (b == 0x1B) {
            out += "ESC ";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// Decodes everything as one read; a partial sequence at the end gets the time-out.
// Decodes every event of `bytes`, carrying the decoder's state from one to the next
// as the console does.
std::vector<InputEvent> decodeAll(std::string_view bytes, DecoderModes modes) {
    std::vector<InputEvent> events;
    while (!bytes.empty()) {
        DecodeResult result = decodeInput(bytes, modes, false);
        if (result.outcome == DecodeOutcome::Partial) result = decodeInput(bytes, modes, true);
        modes.overlongSequence = result.overlongSequence;
        EXPECT_NE(result.outcome, DecodeOutcome::Partial) << printable(bytes);
        if (result.consumed == 0 || result.consumed > bytes.size()) {
            ADD_FAILURE() << "consumed " << result.consumed << " of " << printable(bytes);
            break;
        }
        if (result.outcome == DecodeOutcome::Complete) events.push_back(result.event);
        bytes.remove_prefix(result.consumed);
    }
    return events;
}

// bytes views a string literal, which lives as long as the program. A row with a NUL needs the sv
// suffix to carry its length: the DoorWay row for F1, NUL and a semicolon, is two bytes with it
// and would be empty without it.
struct KeyCase {
    std::string_view bytes;
    DecoderModes modes;
    InputEvent expected;
};

// Every input here is one event, complete without waiting for the time-out.
const KeyCase keyCases[] = {
    // The door's own examples: F1, Up, Alt+A, F12, Ctrl+Right, Ctrl+C, Enter,
    // and Alt+Backspace, Alt+Enter, Ctrl+Up, which the key translation drops.
    {"\x1BOP", xterm, ext(59)},
    {"\x1B[A", xterm, ext(72)},
    {"\x1B"
     "a",
     xterm, ext(30)},
    {"\x1B[24~", xterm, ext(134)},
    {"\x1B[1;5C", xterm, ext(116)},
    {"\x03", xterm, chr(3, 46)},
    {"\r", xterm, chr(13, 28)},
    {"\x1B\x7F", xterm, ext(14)},
    {"\x1B\r", xterm, ext(28)},
    {"\x1B[1;5A", xterm, ext(141)},

    // xterm and VT220: cursor keys, editing keypad, function keys.
    {"\x1B[B", xterm, ext(80)},
    {"\x1B[C", xterm, ext(77)},
    {"\x1B[D", xterm, ext(75)},
    {"\x1BOA", xterm, ext(72)},
    {"\x1BOD", xterm, ext(75)},
    {"\x1B[H", xterm, ext(71)},
    {"\x1B[F", xterm, ext(79)},
    {"\x1BOH", xterm, ext(71)},
    {"\x1BOF", xterm, ext(79)},
    {"\x1B[E", xterm, ext(76)},
    {"\x1B[1~", xterm, ext(71)},
    {"\x1B[2~", xterm, ext(82)},
    {"\x1B[3~", xterm, ext(83)},
    {"\x1B[4~", xterm, ext(79)},
    {"\x1B[5~", xterm, ext(73)},
    {"\x1B[6~", xterm, ext(81)},
    {"\x1BOQ", xterm, ext(60)},
    {"\x1BOR", xterm, ext(61)},
    {"\x1BOS", xterm, ext(62)},
    {"\x1B[11~", xterm, ext(59)},
    {"\x1B[14~", xterm, ext(62)},
    {"\x1B[15~", xterm, ext(63)},
    {"\x1B[17~", xterm, ext(64)},
    {"\x1B[21~", xterm, ext(68)},
    {"\x1B[23~", xterm, ext(133)},
    {"\x1B[Z", xterm, ext(15)},

    // xterm modifier parameters: the PC's codes for Shift, Ctrl and Alt, Alt before Ctrl before Shift.
    {"\x1B[1;5D", xterm, ext(115)},
    {"\x1B[1;5F", xterm, ext(117)},
    {"\x1B[6;5~", xterm, ext(118)},
    {"\x1B[1;5H", xterm, ext(119)},
    {"\x1B[5;5~", xterm, ext(132)},
    {"\x1B[1;5B", xterm, ext(145)},
    {"\x1B[2;5~", xterm, ext(146)},
    {"\x1B[1;3A", xterm, ext(152)},
    {"\x1B[1;3B", xterm, ext(160)},
    {"\x1B[1;3D", xterm, ext(155)},
    {"\x1B[1;3C", xterm, ext(157)},
    {"\x1B[3;3~", xterm, ext(163)},
    {"\x1B[1;2A", xterm, ext(72)},
    {"\x1B[1;6C", xterm, ext(116)},
    {"\x1B[1;7A", xterm, ext(152)},
    {"\x1B[1;9A", xterm, ext(152)},
    {"\x1B[1;2P", xterm, ext(84)},
    {"\x1B[1;5P", xterm, ext(94)},
    {"\x1B[1;3P", xterm, ext(104)},
    {"\x1B[15;2~", xterm, ext(88)},
    {"\x1B[21;5~", xterm, ext(103)},
    {"\x1B[21;3~", xterm, ext(113)},
    {"\x1B[23;2~", xterm, ext(135)},
    {"\x1B[24;2~", xterm, ext(136)},
    {"\x1B[23;5~", xterm, ext(137)},
    {"\x1B[24;5~", xterm, ext(138)},
    {"\x1B[23;3~", xterm, ext(139)},
    {"\x1B[24;3~", xterm, ext(140)},
    {"\x1BO2R", xterm, ext(86)},
    {"\x1BO5P", xterm, ext(94)},
    {"\x1B[1;2R", xterm, ext(86)},
    {"\x1B[27;5;99~", xterm, chr(3, 46)},

    // VT100 keypad in application mode.
    {"\x1BOp", xterm, chr('0', 82)},
    {"\x1BOy", xterm, chr('9', 73)},
    {"\x1BOM", xterm, chr(13, 224)},
    {"\x1BOj", xterm, chr('*', 55)},
    {"\x1BOm", xterm, chr('-', 74)},
    {"\x1BOt", xterm, chr('4', 75)},

    // rxvt: Home and End, $ ^ @ finals, F13 to F20, Shift and Ctrl arrows, ESC as Alt.
    {"\x1B[7~", xterm, ext(71)},
    {"\x1B[8~", xterm, ext(79)},
    {"\x1B[7^", xterm, ext(119)},
    {"\x1B[8^", xterm, ext(117)},
    {"\x1B[5^", xterm, ext(132)},
    {"\x1B[6^", xterm, ext(118)},
    {"\x1B[3^", xterm, ext(147)},
    {"\x1B[2$", xterm, ext(82)},
    {"\x1B[11^", xterm, ext(94)},
    {"\x1B[23$", xterm, ext(135)},
    {"\x1B[24^", xterm, ext(138)},
    {"\x1B[23@", xterm, ext(137)},
    {"\x1B[25~", xterm, ext(86)},
    {"\x1B[34~", xterm, ext(93)},
    {"\x1B[a", xterm, ext(72)},
    {"\x1B[d", xterm, ext(75)},
    {"\x1BOa", xterm, ext(141)},
    {"\x1BOc", xterm, ext(116)},
    {"\x1BOd", xterm, ext(115)},
    {"\x1B\x1B[A", xterm, ext(152)},
    {"\x1B\x1BOP", xterm, ext(104)},
    {"\x1B\x1B[1;5C", xterm, ext(157)},

    // Linux console.
    {"\x1B[[A", xterm, ext(59)},
    {"\x1B[[E", xterm, ext(63)},
    {"\x1B[G", xterm, ext(76)},

    // SyncTERM's ANSI-BBS keys.
    {"\x1B[H", ansiBbs, ext(71)},
    {"\x1B[K", ansiBbs, ext(79)},
    {"\x1B[@", ansiBbs, ext(82)},
    {"\x1B[V", ansiBbs, ext(73)},
    {"\x1B[U", ansiBbs, ext(81)},
    {"\x08", ansiBbs, chr(8, 14)},
    {"\x7F", ansiBbs, ext(83)},
    {"\x1B\x7F", ansiBbs, ext(163)},
    // CTerm's F1 to F5 outside DoorWay: SS3 P to S, then SS3 t, which is keypad 4 elsewhere.
    {"\x1BOP", ansiBbs, ext(59)},
    {"\x1BOS", ansiBbs, ext(62)},
    {"\x1BOt", ansiBbs, ext(63)},

    // SyncTERM's DoorWay mode: NUL and the scan code; NUL NUL is the break key.
    {"\0;"sv, doorWay, ext(59)},
    {"\0H"sv, doorWay, ext(72)},
    {"\0\x1E"sv, doorWay, ext(30)},
    {"\0\x86"sv, doorWay, ext(134)},
    {"\0\x8D"sv, doorWay, ext(141)},
    {"\0\0"sv, doorWay, breakEvent()},
    {"a", doorWay, chr('a', 30)},

    // Control characters.
    {"\x01", xterm, chr(1, 30)},
    {"\x1A", xterm, chr(26, 44)},
    {"\x12", xterm, chr(18, 19)},
    {"\x14", xterm, chr(20, 20)},
    {"\t", xterm, chr(9, 15)},
    {"\x08", xterm, chr(8, 14)},
    {"\x7F", xterm, chr(8, 14)},
    {"\n", xterm, chr(10, 36)},
    {"\0"sv, xterm, ext(3)},
    {"\x1C", xterm, chr(28, 43)},
    {"\x1D", xterm, chr(29, 27)},
    {"\x1E", xterm, chr(30, 7)},
    {"\x1F", xterm, chr(31, 12)},

    // ESC before a key is Alt with it.
    {"\x1B"
     "A",
     xterm, ext(30)},
    {"\x1B"
     "q",
     xterm, ext(16)},
    {"\x1B"
     "p",
     xterm, ext(25)},
    {"\x1B"
     "m",
     xterm, ext(50)},
    {"\x1B"
     "z",
     xterm, ext(44)},
    {"\x1B"
     "1",
     xterm, ext(120)},
    {"\x1B"
     "9",
     xterm, ext(128)},
    {"\x1B"
     "0",
     xterm, ext(129)},
    {"\x1B-", xterm, ext(130)},
    {"\x1B=", xterm, ext(131)},
    {"\x1B!", xterm, ext(120)},
    {"\x1B,", xterm, ext(51)},
    {"\x1B\t", xterm, ext(165)},
    {"\x1B\x01", xterm, ext(30)},
    {"\x1B ", xterm, chr(' ', 57)},

    // Printable ASCII with the US keyboard's scan codes.
    {"a", xterm, chr('a', 30)},
    {"A", xterm, chr('A', 30)},
    {" ", xterm, chr(' ', 57)},
    {"~", xterm, chr('~', 41)},
    {"1", xterm, chr('1', 2)},
    {"?", xterm, chr('?', 53)},

    // UTF-8 input back to code page 437; raw bytes in CP437 mode.
    {"\xC3\xA9", xterm, chr(0x82, 0)},
    {"\xE2\x96\x91", xterm, chr(0xB0, 0)},
    {"\xCE\xB1", xterm, chr(0xE0, 0)},
    {"\xC2\xA0", xterm, chr(0xFF, 0)},
    {"\xE2\x98\xBA", xterm, picture(0x01)},
    // The pictures of Ctrl+C, Enter and Backspace are glyphs to type, never those keys.
    {"\xE2\x99\xA5", xterm, picture(0x03)},
    {"\xE2\x99\xAA", xterm, picture(0x0D)},
    {"\xE2\x97\x98", xterm, picture(0x08)},
    {"\x82", cp437, chr(0x82, 0)},
    {"\xE0", cp437, chr(0xE0, 0)},
    {"\xFF", cp437, chr(0xFF, 0)},
    {"\x9B", cp437, chr(0x9B, 0)},

    // kitty keyboard protocol, as kitty 0.26 sends it with flags 1|2|8|16.
    {"\x1B[97;2;65u", kitty, chr('A', 30)},
    {"\x1B[99;5u", kitty, chr(3, 46)},
    {"\x1B[97;3u", kitty, ext(30)},
    {"\x1B[113;3u", kitty, ext(16)},
    {"\x1B[109;3u", kitty, ext(50)},
    {"\x1B[49;3u", kitty, ext(120)},
    {"\x1B[48;3u", kitty, ext(129)},
    {"\x1B[97;6u", kitty, chr(1, 30)},
    {"\x1B[50;5u", kitty, ext(3)},
    {"\x1B[49;5u", kitty, downOnly(2)},
    {"\x1B[97u", kitty, chr('a', 30)},
    {"\x1B[97;;97u", kitty, chr('a', 30)},
    {"\x1B[97;2u", kitty, chr('A', 30)},
    {"\x1B[97;65u", kitty, chr('A', 30)},
    {"\x1B[49;2u", kitty, chr('!', 2)},
    {"\x1B[97;9u", kitty, chr('a', 30)},
    {"\x1B[233;;233u", kitty, chr(0x82, 0)},
    {"\x1B[97;1:2u", kitty, chr('a', 30)},
    {"\x1B[97;1:3u", kitty, release(30)},
    {"\x1B[1;1:3A", kitty, release(72)},
    {"\x1B[2;1:3~", kitty, release(82)},
    {"\x1B[1;5:1C", kitty, ext(116)},
    {"\x1B[1;5:2C", kitty, ext(116)},
    {"\x1B[13u", kitty, chr(13, 28)},
    {"\x1B[13;5u", kitty, chr(10, 28)},
    {"\x1B[13;3u", kitty, ext(28)},
    {"\x1B[9u", kitty, chr(9, 15)},
    {"\x1B[9;2u", kitty, ext(15)},
    {"\x1B[127u", kitty, chr(8, 14)},
    {"\x1B[127;3u", kitty, ext(14)},
    {"\x1B[27u", kitty, chr(27, 1)},
    {"\x1B[27;3u", kitty, ext(1)},
    {"\x1B[R", kitty, ext(61)},
    {"\x1B[1;2R", kitty, ext(86)},
    {"\x1B[13~", kitty, ext(61)},
    {"\x1B[15;2~", kitty, ext(88)},
    {"\x1B[57399;;48u", kitty, chr('0', 82)},
    {"\x1B[57411;;42u", kitty, chr('*', 55)},
    {"\x1B[57414u", kitty, chr(13, 224)},
    {"\x1B[57417u", kitty, ext(75)},
    // Modifier and lock keys alone, Pause, PrtSc.
    {"\x1B[57441;2u", kitty, downOnly(42)},
    {"\x1B[57441;2:3u", kitty, release(42)},
    {"\x1B[57447;2u", kitty, downOnly(54)},
    {"\x1B[57442;5u", kitty, downOnly(29)},
    {"\x1B[57443;3u", kitty, downOnly(56)},
    {"\x1B[57358u", kitty, downOnly(58)},
    {"\x1B[57359u", kitty, downOnly(70)},
    {"\x1B[57360u", kitty, downOnly(69)},
    {"\x1B[57361u", kitty, downOnly(55)},
    {"\x1B[57362u", kitty, event(InputEventKind::PauseRequest)},
    {"\x1B[57360;5u", kitty, event(InputEventKind::PauseRequest)},
    {"\x1B[57362;5u", kitty, breakEvent()},
    {"\x1B[57359;5u", kitty, breakEvent()},
    {"\x1B[57361;5u", kitty, event(InputEventKind::PrinterEchoRequest)},
    {"\x1B[57411;5u", kitty, event(InputEventKind::PrinterEchoRequest)},

    // Terminal replies.
    {"\x1B[12;40R", awaitingCpr, cursorReport(12, 40)},
    {"\x1B[1;2R", awaitingCpr, cursorReport(1, 2)},
    {"\x1B[;R", awaitingCpr, cursorReport(1, 1)},
    {"\x1B[R", awaitingCpr, ext(61)},
    {"\x1B[0n", xterm, event(InputEventKind::StatusReport)},
    {"\x1B[0n", cp437, event(InputEventKind::StatusReport)},
    {"\x1B[0n", kitty, event(InputEventKind::StatusReport)},
    {"\x1B[0n", doorWay, event(InputEventKind::StatusReport)},
    {"\x1B[0n", ansiBbs, event(InputEventKind::StatusReport)},
    {"\x1B[0n", awaitingCpr, event(InputEventKind::StatusReport)},
    {"\x1B[?64;1;2;6;9;15;18;21;22c", xterm, event(InputEventKind::DeviceAttributes, "?64;1;2;6;9;15;18;21;22")},
    {"\x1B[=67;84;101;114;109;1;332c", xterm, event(InputEventKind::DeviceAttributes, "=67;84;101;114;109;1;332")},
    {"\x1B[>1;4000;29c", xterm, event(InputEventKind::DeviceAttributes, ">1;4000;29")},
    {"\x1B[?27u", kitty, event(InputEventKind::KittyFlags, "27")},
    {"\x1B[?0u", xterm, event(InputEventKind::KittyFlags, "0")},
};

// Gives whole sequences with the time-out not passed, so a row fails if the decoder still waits.
// In the xterm rows the modifier parameter is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl: in ESC
// [ 1;5C, 5 is Ctrl, which makes Right 116. In ESC [ 1;7A, 7 is Alt with Ctrl; Alt wins, so the
// code is 152, the same as for 1;3A. Shift in 1;2A leaves Up at 72.
TEST(KeyDecoder, EachSequenceIsOneEvent) {
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(printable(c.bytes));
        const DecodeResult result = decodeInput(c.bytes, c.modes, false);
        EXPECT_EQ(result.outcome, DecodeOutcome::Complete);
        EXPECT_EQ(result.consumed, c.bytes.size());
        EXPECT_EQ(result.event, c.expected);
    }
}

// Reuses the table with each row cut after 1, 2 and more bytes. A row added above must therefore
// not begin with bytes that are an event by themselves, or its prefix would come back Complete.
TEST(KeyDecoder, EveryProperPrefixWaitsForTheRest) {
    for (const KeyCase& c : keyCases) {
        for (std::size_t length = 1; length < c.bytes.size(); ++length) {
            const std::string_view prefix = c.bytes.substr(0, length);
            SCOPED_TRACE(printable(prefix) + " of " + printable(c.bytes));
            const DecodeResult result = decodeInput(prefix, c.modes, false);
            EXPECT_EQ(result.outcome, DecodeOutcome::Partial);
            // A partial result consumes nothing, so the caller keeps the bytes and calls again
            // with more behind them.
            EXPECT_EQ(result.consumed, 0u);
        }
    }
}

// With no bytes there is nothing for a time-out to end, so the answer is the same either way;
// decodeAll avoids the call by testing for empty input.
TEST(KeyDecoder, EmptyInputIsPartialEvenAfterTheTimeOut) {
    EXPECT_EQ(decodeInput("", xterm, false).outcome, DecodeOutcome::Partial);
    EXPECT_EQ(decodeInput("", xterm, true).outcome, DecodeOutcome::Partial);
}

struct NothingCase {
    std::string_view bytes;
    DecoderModes modes;
};

// Input that means nothing is dropped whole, and the byte after it is a key again.
const NothingCase nothingCases[] = {
    {"\x1B[99~", xterm},
    {"\x1B[200~", xterm},
    {"\x1B[200;5A", xterm},
    {"\x1B[12;40R", xterm},
    {"\x1B[5n", xterm},
    {"\x1B[?2026;2$y", xterm},
    {"\x1B[2;1$y", xterm},
    {"\x1B[>1u", xterm},
    {"\x1B[[Z", xterm},
    {"\x1B]11;rgb:0000/0000/0000\x07", xterm},
    {"\x1B]11;rgb:0000/0000/0000\x1B\\", xterm},
    {"\x1BP>|kitty(0.26.5)\x1B\\", xterm},
    {"\x1B[57376u", kitty},
    {"\x1B[57363u", kitty},
    {"\x1B[0u", kitty},
    {"\x1B[97;;8364u", kitty},
    {"\xE2\x82\xAC", xterm},
    {"\xF0\x9F\x98\x80", xterm},
    {"\xC2\x80", xterm},
    {"\xFF", xterm},
};

// The rows hold unknown sequences as well as characters outside code page 437, such as the three
// bytes E2 82 AC of the euro sign.
TEST(KeyDecoder, UnknownInputIsDroppedWhole) {
    for (const NothingCase& c : nothingCases) {
        SCOPED_TRACE(printable(c.bytes));
        // The x behind the row shows where the dropping stops. If ESC [ 99~ were dropped only in
        // part, its 9, 9 and ~ could come out as keys before the x; if too much went, the x would
        // be missing.
        const std::string input = std::string(c.bytes) + "x";
        const DecodeResult result = decodeInput(input, c.modes, false);
        EXPECT_EQ(result.outcome, DecodeOutcome::NotAKey);
        EXPECT_EQ(result.consumed, c.bytes.size());
        EXPECT_EQ(decodeAll(input, c.modes), std::vector<InputEvent>{chr('x', 45)});
    }
}

struct StreamCase {
    std::string_view bytes;
    DecoderModes modes;
    std::vector<InputEvent> expected;
};

TEST(KeyDecoder, StreamsOfInput) {
    const StreamCase cases[] = {
        {"abc", xterm, {chr('a', 30), chr('b', 48), chr('c', 46)}},
        {"\x1B[A\x1B[B", xterm, {ext(72), ext(80)}},
        {"\x1B[A\x1B", xterm, {ext(72), chr(27, 1)}},
        // A lone ESC is the Esc key once the time-out has passed; ESC ESC together is
        // Alt+Esc (scan code 1), which the keyboard translation then drops.
        {"\x1B", xterm, {chr(27, 1)}},
        {"\x1B\x1B", xterm, {ext(1)}},
        {"\x1B\x1B\x1B[A", xterm, {ext(1), ext(72)}},
        // An introducer alone is Alt with its key; a longer unfinished sequence means nothing.
        {"\x1B[", xterm, {ext(26)}},
        {"\x1BO", xterm, {ext(24)}},
        {"\x1BP", xterm, {ext(25)}},
        {"\x1B[1;5", xterm, {}},
        {"\x1B]0;title", xterm, {}},
        // A byte that cannot be inside a sequence ends it; that byte is a key again.
        {"\x1B[1;5\x01", xterm, {chr(1, 30)}},
        {"\x1B[\x1B[A", xterm, {ext(26), ext(72)}},
        {"\x1B\xC3\xA9", xterm, {chr(27, 1), chr(0x82, 0)}},
        // Under the kitty protocol ESC does not mean Alt.
        {"\x1B"
         "a",
         kitty,
         {chr(27, 1), chr('a', 30)}},
        {"\x1B", kitty, {chr(27, 1)}},
        // DoorWay: a NUL left alone is Ctrl+2.
        {"\0"sv, doorWay, {ext(3)}},
        {"\x1B\0"sv, doorWay, {chr(27, 1), ext(3)}},
        // Bad and unfinished UTF-8.
        {"\xC3", xterm, {}},
        {"\xE2\x82", xterm, {}},
        {"\xC3(", xterm, {chr('(', 10)}},
        {"\xC0\xAF", xterm, {}},
        {"\xED\xA0\x80", xterm, {}},
        {"\xE2\x96\x91\xE2", xterm, {chr(0xB0, 0)}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(decodeAll(c.bytes, c.modes), c.expected);
    }
}

// The two parts come in separate reads with the time-out between them, so the same bytes can mean
// something else than when they come together.
struct InterruptedCase {
    std::string_view before;  // the bytes that came before the time-out
    std::string_view after;   // the bytes that came after it
    DecoderModes modes;
    std::vector<InputEvent> expected;
};

TEST(KeyDecoder, ATimeOutEndsWhatCameBeforeIt) {
    const InterruptedCase cases[] = {
        {"\x1B", "[A", xterm, {chr(27, 1), chr('[', 26), chr('A', 30)}},
        {"\x1B", "\x1B[A", xterm, {chr(27, 1), ext(72)}},
        {"\x1B[1;5", "C", xterm, {chr('C', 46)}},
        {"\x1B[", "A", xterm, {ext(26), chr('A', 30)}},
        {"\xC3", "\xA9", xterm, {}},
        {"\0"sv, ";", doorWay, {ext(3), chr(';', 39)}},
    };
    for (const InterruptedCase& c : cases) {
        SCOPED_TRACE(printable(c.before) + " | " + printable(c.after));
        // The first part must still be open without the time-out; otherwise the row would not test
        // an interruption.
        EXPECT_EQ(decodeInput(c.before, c.modes, false).outcome, DecodeOutcome::Partial);
        std::vector<InputEvent> events = decodeAll(c.before, c.modes);
        // Decoded by itself, so nothing of the first part is joined to it: ESC, then [A after the
        // time-out, gives Esc, [ and A, where ESC [ A in one read is Up. The vector that decodeAll
        // returns lives until the loop ends.
        for (InputEvent& e : decodeAll(c.after, c.modes)) events.push_back(e);
        EXPECT_EQ(events, c.expected);
    }
}

TEST(KeyDecoder, SyncTermIsKnownByItsDeviceAttributes) {
    const struct {
        std::string_view text;
        bool syncTerm;
    } cases[] = {
        {"=67;84;101;114;109;1;332", true},       {"=67;84;101;114;109", true},
        {"?64;1;2;6;9;15;18;21;22", false},       {"=67;84;101;114;1090;1", false},
        {"=73;99;121;84;101;114;109;0;1", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isSyncTermAttributes(c.text), c.syncTerm);
    }
    const DecodeResult reply = decodeInput("\x1B[=67;84;101;114;109;1;332c", xterm, false);
    EXPECT_TRUE(isSyncTermAttributes(reply.event.text));
}

}  // namespace
}  // namespace qgate

namespace qgate {
namespace {

constexpr DecoderModes awaitingAnswers{.expected = {.cursorReport = true, .answer = true, .deviceAttributes = true}};

// While an answer is awaited, what may still become one waits past the Esc time-out;
// what cannot, or what comes when none is awaited, is read as before.
TEST(KeyDecoderAnswers, AnAnswerOnItsWayWaitsForItsRest) {
    struct Case {
        const char* name;
        std::string_view bytes;
        DecoderModes modes;
        DecodeOutcome outcome;
    };
    const Case cases[] = {
        {"a lone ESC, awaited", "\x1B", awaitingAnswers, DecodeOutcome::Partial},
        {"CSI and digits, awaited", "\x1B[12;4", awaitingAnswers, DecodeOutcome::Partial},
        {"CSI ? and digits, awaited", "\x1B[?1;2", awaitingAnswers, DecodeOutcome::Partial},
        {"a lone ESC, nothing awaited", "\x1B", xterm, DecodeOutcome::Complete},
        {"SS3 cannot be an answer", "\x1BO", awaitingAnswers, DecodeOutcome::Complete},
        {"Alt+letter cannot be an answer",
         "\x1B"
         "a",
         awaitingAnswers, DecodeOutcome::Complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeInput(c.bytes, c.modes, true).outcome, c.outcome);
    }
    EXPECT_TRUE(mayBecomeAnswer("\x1B[0"));
    EXPECT_FALSE(mayBecomeAnswer("\x1B[0n"));
    EXPECT_FALSE(mayBecomeAnswer("a"));
}

TEST(KeyDecoderAnswers, AwaitedDeviceAttributesAreAnAnswerWhateverTheirForm) {
    // The final c decides: a parameter without a leading ?, = or > is still taken as the awaited
    // reply, and its text is passed on as it came.
    DecodeResult malformed = decodeInput("\x1B[0c", awaitingAnswers, false);
    EXPECT_EQ(malformed.outcome, DecodeOutcome::Complete);
    EXPECT_EQ(malformed.event, event(InputEventKind::DeviceAttributes, "0"));
    EXPECT_EQ(malformed.consumed, 4u);
    // Cut short by a control byte, as Qodem's ANSI mode answers: the answer, and the byte stays.
    DecodeResult cut = decodeInput(std::string_view("\x1B[?\0", 4), awaitingAnswers, false);
    // The view is given the length 4, as the NUL would otherwise end the literal. Three bytes go
    // to the answer and the NUL stays as the next input.
    EXPECT_EQ(cut.event, event(InputEventKind::DeviceAttributes, "?"));
    EXPECT_EQ(cut.consumed, 3u);
    // A report of a row other than 1 is never F3 with modifiers, awaited or not.
    EXPECT_EQ(decodeInput("\x1B[12;40R", xterm, false).outcome, DecodeOutcome::NotAKey);
    // Row 12 can be nothing but a report, so without one awaited the same bytes mean nothing.
    EXPECT_EQ(decodeInput("\x1B[12;40R", awaitingAnswers, false).event, cursorReport(12, 40));
    // With row 1 the bytes have two readings: row 1, column 2, or F3 with modifier 2, which is
    // Shift. The awaited report decides, and here none is, so it is the key; the large table has
    // the same bytes as a report under awaitingCpr.
    EXPECT_EQ(decodeInput("\x1B[1;2R", xterm, false).event, ext(86)) << "Shift+F3";
}

// Answers longer than the longest sequence kept: one answer, and no byte of the
// rest is a key, however it is split.
TEST(KeyDecoderAnswers, OverlongAnswersTypeNothing) {
    DecoderModes awaitingAttributes;
    awaitingAttributes.expected.answer = true;
    awaitingAttributes.expected.deviceAttributes = true;
    DecoderModes awaitingNothing;
    for (std::size_t length : {300u, 5000u}) {
        std::string answer = "\x1B[?1";
        while (answer.size() < length - 1) answer += ";2";
        answer += 'c';
        SCOPED_TRACE(length);
        std::vector<InputEvent> events = decodeAll(answer + "x", awaitingAttributes);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, InputEventKind::DeviceAttributes);
        EXPECT_EQ(events[1], chr('x', 45));
        EXPECT_EQ(decodeAll(answer + "x", awaitingNothing), std::vector<InputEvent>{chr('x', 45)});
        // In pieces of 100 bytes, as reads bring them.
        DecoderModes modes = awaitingAttributes;
        std::string pending;
        int keys = 0;
        for (std::size_t at = 0; at < answer.size(); at += 100) {
            pending += answer.substr(at, 100);
            for (;;) {
                DecodeResult result = decodeInput(pending, modes, false);
                if (result.outcome == DecodeOutcome::Partial) break;
                modes.overlongSequence = result.overlongSequence;
                if (result.outcome == DecodeOutcome::Complete && result.event.kind == InputEventKind::Key) ++keys;
                pending.erase(0, result.consumed);
                if (pending.empty()) break;
            }
        }
        EXPECT_EQ(keys, 0);
        EXPECT_TRUE(pending.empty());
    }
}

}  // namespace
}  // namespace qgate
