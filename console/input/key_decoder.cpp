#include "console/input/key_decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "console/terminal/cp437.h"

namespace qgate {

namespace {

// Modifier bits as the tables use them (the xterm modifier parameter minus 1).
constexpr std::uint8_t shiftBit = 1;
constexpr std::uint8_t altBit = 2;
constexpr std::uint8_t ctrlBit = 4;

// Keys that are not characters, by what the user presses.
enum class Named : std::uint8_t {
    None,  // a character key: KeyPress::character says which
    Escape,
    Enter,
    Tab,
    Backspace,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
    Begin,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    KeypadEnter,
    KeypadSlash,
    KeypadStar,
    KeypadMinus,
    KeypadPlus,
    KeypadDot,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    CapsLock,
    ScrollLock,
    NumLock,
    PrintScreen,
    Pause,
    LeftShift,
    RightShift,
    Control,
    Alt,
    OtherModifier,
    // The keypad's keys with Num Lock off: the grey keys' codes, but Alt makes them digits.
    KeypadInsert,
    KeypadEnd,
    KeypadDown,
    KeypadPageDown,
    KeypadLeft,
    KeypadRight,
    KeypadHome,
    KeypadUp,
    KeypadPageUp,
};

// What the PC's keyboard service makes of a key with its modifiers.
enum class Outcome : std::uint8_t { Nothing, Character, Extended, Break, DownOnly, Pause, PrinterEcho };

struct PcCode {
    Outcome outcome = Outcome::Nothing;
    std::uint8_t code = 0;
    std::uint8_t scan = 0;
    bool picture = false;  // a control code's picture, typed as a character
};

constexpr PcCode ch(std::uint8_t code, std::uint8_t scan) { return {Outcome::Character, code, scan}; }
constexpr PcCode picture(std::uint8_t code) { return {Outcome::Character, code, 0, true}; }
constexpr PcCode ext(std::uint8_t scan) { return {Outcome::Extended, 0, scan}; }
constexpr PcCode downOnly{Outcome::DownOnly};
constexpr PcCode pauseRequest{Outcome::Pause};
constexpr PcCode echoRequest{Outcome::PrinterEcho};
constexpr PcCode breakCode{Outcome::Break};

// The PC's codes for each named key, from the enhanced (101-key) keyboard
// service. With several modifiers Alt wins over Ctrl, and Ctrl over Shift, as
// in the PC's keyboard handler. `make` is the key's make code (scan code set 1).
struct NamedRow {
    Named key;
    std::uint8_t make;
    PcCode plain, shift, ctrl, alt;
};

// clang-format off
constexpr NamedRow namedRows[] = {
    // key                 make  plain          shift          ctrl           alt
    {Named::None,            0,  {},            {},            {},            {}},
    {Named::Escape,          1,  ch(27, 1),     ch(27, 1),     ch(27, 1),     ext(1)},
    {Named::Enter,          28,  ch(13, 28),    ch(13, 28),    ch(10, 28),    ext(28)},
    {Named::Tab,            15,  ch(9, 15),     ext(15),       ext(148),      ext(165)},
    {Named::Backspace,      14,  ch(8, 14),     ch(8, 14),     ch(127, 14),   ext(14)},
    {Named::Insert,         82,  ext(82),       ext(82),       ext(146),      ext(162)},
    {Named::Delete,         83,  ext(83),       ext(83),       ext(147),      ext(163)},
    {Named::Home,           71,  ext(71),       ext(71),       ext(119),      ext(151)},
    {Named::End,            79,  ext(79),       ext(79),       ext(117),      ext(159)},
    {Named::PageUp,         73,  ext(73),       ext(73),       ext(132),      ext(153)},
    {Named::PageDown,       81,  ext(81),       ext(81),       ext(118),      ext(161)},
    {Named::Up,             72,  ext(72),       ext(72),       ext(141),      ext(152)},
    {Named::Down,           80,  ext(80),       ext(80),       ext(145),      ext(160)},
    {Named::Left,           75,  ext(75),       ext(75),       ext(115),      ext(155)},
    {Named::Right,          77,  ext(77),       ext(77),       ext(116),      ext(157)},
    {Named::Begin,          76,  ext(76),       ext(76),       ext(143),      downOnly},
    {Named::F1,             59,  ext(59),       ext(84),       ext(94),       ext(104)},
    {Named::F2,             60,  ext(60),       ext(85),       ext(95),       ext(105)},
    {Named::F3,             61,  ext(61),       ext(86),       ext(96),       ext(106)},
    {Named::F4,             62,  ext(62),       ext(87),       ext(97),       ext(107)},
    {Named::F5,             63,  ext(63),       ext(88),       ext(98),       ext(108)},
    {Named::F6,             64,  ext(64),       ext(89),       ext(99),       ext(109)},
    {Named::F7,             65,  ext(65),       ext(90),       ext(100),      ext(110)},
    {Named::F8,             66,  ext(66),       ext(91),       ext(101),      ext(111)},
    {Named::F9,             67,  ext(67),       ext(92),       ext(102),      ext(112)},
    {Named::F10,            68,  ext(68),       ext(93),       ext(103),      ext(113)},
    {Named::F11,            87,  ext(133),      ext(135),      ext(137),      ext(139)},
    {Named::F12,            88,  ext(134),      ext(136),      ext(138),      ext(140)},
    {Named::KeypadEnter,    28,  ch(13, 224),   ch(13, 224),   ch(10, 224),   ext(166)},
    {Named::KeypadSlash,    53,  ch('/', 224),  ch('/', 224),  ext(149),      ext(164)},
    {Named::KeypadStar,     55,  ch('*', 55),   ch('*', 55),   echoRequest,   ext(55)},
    {Named::KeypadMinus,    74,  ch('-', 74),   ch('-', 74),   ext(142),      ext(74)},
    {Named::KeypadPlus,     78,  ch('+', 78),   ch('+', 78),   ext(144),      ext(78)},
    {Named::KeypadDot,      83,  ch('.', 83),   ch('.', 83),   ext(147),      downOnly},
    {Named::Keypad0,        82,  ch('0', 82),   ch('0', 82),   ext(146),      downOnly},
    {Named::Keypad1,        79,  ch('1', 79),   ch('1', 79),   ext(117),      downOnly},
    {Named::Keypad2,        80,  ch('2', 80),   ch('2', 80),   ext(145),      downOnly},
    {Named::Keypad3,        81,  ch('3', 81),   ch('3', 81),   ext(118),      downOnly},
    {Named::Keypad4,        75,  ch('4', 75),   ch('4', 75),   ext(115),      downOnly},
    {Named::Keypad5,        76,  ch('5', 76),   ch('5', 76),   ext(143),      downOnly},
    {Named::Keypad6,        77,  ch('6', 77),   ch('6', 77),   ext(116),      downOnly},
    {Named::Keypad7,        71,  ch('7', 71),   ch('7', 71),   ext(119),      downOnly},
    {Named::Keypad8,        72,  ch('8', 72),   ch('8', 72),   ext(141),      downOnly},
    {Named::Keypad9,        73,  ch('9', 73),   ch('9', 73),   ext(132),      downOnly},
    {Named::CapsLock,       58,  downOnly,      downOnly,      downOnly,      downOnly},
    // Ctrl+ScrollLock is what a PC keyboard sends for Ctrl+Break.
    {Named::ScrollLock,     70,  downOnly,      downOnly,      breakCode,     downOnly},
    {Named::NumLock,        69,  downOnly,      downOnly,      pauseRequest,  downOnly},
    {Named::PrintScreen,    55,  downOnly,      downOnly,      echoRequest,   downOnly},
    // The Pause key sends Ctrl+NumLock, and Ctrl+Break with Ctrl held.
    {Named::Pause,          69,  pauseRequest,  pauseRequest,  breakCode,     pauseRequest},
    {Named::LeftShift,      42,  downOnly,      downOnly,      downOnly,      downOnly},
    {Named::RightShift,     54,  downOnly,      downOnly,      downOnly,      downOnly},
    {Named::Control,        29,  downOnly,      downOnly,      downOnly,      downOnly},
    {Named::Alt,            56,  downOnly,      downOnly,      downOnly,      downOnly},
    {Named::OtherModifier,   0,  downOnly,      downOnly,      downOnly,      downOnly},
    {Named::KeypadInsert,   82,  ext(82),       ext(82),       ext(146),      downOnly},
    {Named::KeypadEnd,      79,  ext(79),       ext(79),       ext(117),      downOnly},
    {Named::KeypadDown,     80,  ext(80),       ext(80),       ext(145),      downOnly},
    {Named::KeypadPageDown, 81,  ext(81),       ext(81),       ext(118),      downOnly},
    {Named::KeypadLeft,     75,  ext(75),       ext(75),       ext(115),      downOnly},
    {Named::KeypadRight,    77,  ext(77),       ext(77),       ext(116),      downOnly},
    {Named::KeypadHome,     71,  ext(71),       ext(71),       ext(119),      downOnly},
    {Named::KeypadUp,       72,  ext(72),       ext(72),       ext(141),      downOnly},
    {Named::KeypadPageUp,   73,  ext(73),       ext(73),       ext(132),      downOnly},
};
// clang-format on

constexpr bool namedRowsInOrder() {
    for (std::size_t i = 0; i < std::size(namedRows); ++i)
        if (static_cast<std::size_t>(namedRows[i].key) != i) return false;
    return true;
}
static_assert(namedRowsInOrder(), "namedRows must follow the order of Named");

const NamedRow& rowOf(Named key) { return namedRows[static_cast<std::size_t>(key)]; }

// The printable ASCII characters on a US PC keyboard: the make code of the key
// and the character the key gives without Shift.
struct UsKey {
    std::uint8_t scan;
    char base;
};

// clang-format off
constexpr UsKey usKeys[96] = {
    /* 0x20 */ {57, ' '},  {2, '1'},   {40, '\''}, {4, '3'},   {5, '4'},   {6, '5'},   {8, '7'},   {40, '\''},
    /* 0x28 */ {10, '9'},  {11, '0'},  {9, '8'},   {13, '='},  {51, ','},  {12, '-'},  {52, '.'},  {53, '/'},
    /* 0x30 */ {11, '0'},  {2, '1'},   {3, '2'},   {4, '3'},   {5, '4'},   {6, '5'},   {7, '6'},   {8, '7'},
    /* 0x38 */ {9, '8'},   {10, '9'},  {39, ';'},  {39, ';'},  {51, ','},  {13, '='},  {52, '.'},  {53, '/'},
    /* 0x40 */ {3, '2'},   {30, 'a'},  {48, 'b'},  {46, 'c'},  {32, 'd'},  {18, 'e'},  {33, 'f'},  {34, 'g'},
    /* 0x48 */ {35, 'h'},  {23, 'i'},  {36, 'j'},  {37, 'k'},  {38, 'l'},  {50, 'm'},  {49, 'n'},  {24, 'o'},
    /* 0x50 */ {25, 'p'},  {16, 'q'},  {19, 'r'},  {31, 's'},  {20, 't'},  {22, 'u'},  {47, 'v'},  {17, 'w'},
    /* 0x58 */ {45, 'x'},  {21, 'y'},  {44, 'z'},  {26, '['},  {43, '\\'}, {27, ']'},  {7, '6'},   {12, '-'},
    /* 0x60 */ {41, '`'},  {30, 'a'},  {48, 'b'},  {46, 'c'},  {32, 'd'},  {18, 'e'},  {33, 'f'},  {34, 'g'},
    /* 0x68 */ {35, 'h'},  {23, 'i'},  {36, 'j'},  {37, 'k'},  {38, 'l'},  {50, 'm'},  {49, 'n'},  {24, 'o'},
    /* 0x70 */ {25, 'p'},  {16, 'q'},  {19, 'r'},  {31, 's'},  {20, 't'},  {22, 'u'},  {47, 'v'},  {17, 'w'},
    /* 0x78 */ {45, 'x'},  {21, 'y'},  {44, 'z'},  {26, '['},  {43, '\\'}, {27, ']'},  {41, '`'},  {0, 0},
};
// clang-format on

// US layout: each unshifted character followed by its shifted one.
constexpr std::string_view shiftedPairs = "1!2@3#4$5%6^7&8*9(0)-_=+[{]}\\|;:'\"`~,<.>/?";

bool isAscii(char32_t c) { return c >= 0x20 && c < 0x7F; }
const UsKey& usKeyOf(char32_t c) { return usKeys[c - 0x20]; }

// What each C0 byte is typed with on a terminal: Ctrl and a key, or a key of its own.
// NUL, which terminals send for Ctrl+2, Ctrl+@ and Ctrl+Space, is Ctrl+2: the PC's 0,3.
struct ControlKey {
    Named key;
    char base;
};

// clang-format off
constexpr ControlKey controlKeys[32] = {
    /* 0x00 */ {Named::None, '2'},      {Named::None, 'a'}, {Named::None, 'b'},  {Named::None, 'c'},
    /* 0x04 */ {Named::None, 'd'},      {Named::None, 'e'}, {Named::None, 'f'},  {Named::None, 'g'},
    /* 0x08 */ {Named::Backspace, 0},   {Named::Tab, 0},    {Named::None, 'j'},  {Named::None, 'k'},
    /* 0x0C */ {Named::None, 'l'},      {Named::Enter, 0},  {Named::None, 'n'},  {Named::None, 'o'},
    /* 0x10 */ {Named::None, 'p'},      {Named::None, 'q'}, {Named::None, 'r'},  {Named::None, 's'},
    /* 0x14 */ {Named::None, 't'},      {Named::None, 'u'}, {Named::None, 'v'},  {Named::None, 'w'},
    /* 0x18 */ {Named::None, 'x'},      {Named::None, 'y'}, {Named::None, 'z'},  {Named::Escape, 0},
    /* 0x1C */ {Named::None, '\\'},     {Named::None, ']'}, {Named::None, '6'},  {Named::None, '-'},
};
// clang-format on

// Escape sequences of the unmodified keys, grouped by the terminals that send
// them. Modified forms are brought to these before the look-up: the modifier
// parameter is dropped (CSI 1;5C looks up as CSI C, CSI 15;2~ as CSI 15~) and
// rxvt's $ ^ @ finals become ~ with Shift, Ctrl or Ctrl+Shift.
struct RawKey {
    std::string_view bytes;
    Named key;
    std::uint8_t modifiers;
};

// clang-format off
constexpr RawKey rawKeys[] = {
    // xterm, VT220 and most emulators: cursor keys in normal (CSI) and application (SS3) mode.
    {"\x1B[A", Named::Up, 0},       {"\x1B[B", Named::Down, 0},     {"\x1B[C", Named::Right, 0},
    {"\x1B[D", Named::Left, 0},     {"\x1B[H", Named::Home, 0},     {"\x1B[F", Named::End, 0},
    {"\x1B[E", Named::Begin, 0},
    {"\x1BOA", Named::Up, 0},       {"\x1BOB", Named::Down, 0},     {"\x1BOC", Named::Right, 0},
    {"\x1BOD", Named::Left, 0},     {"\x1BOH", Named::Home, 0},     {"\x1BOF", Named::End, 0},
    {"\x1BOE", Named::Begin, 0},
    // xterm F1 to F4: SS3 plain; CSI 1;mods P with modifiers, and kitty's CSI P to CSI S.
    {"\x1BOP", Named::F1, 0},       {"\x1BOQ", Named::F2, 0},       {"\x1BOR", Named::F3, 0},
    {"\x1BOS", Named::F4, 0},
    {"\x1B[P", Named::F1, 0},       {"\x1B[Q", Named::F2, 0},       {"\x1B[R", Named::F3, 0},
    {"\x1B[S", Named::F4, 0},
    // xterm Shift+Tab: CBT.
    {"\x1B[Z", Named::Tab, shiftBit},
    // VT220 editing keypad and function keys.
    {"\x1B[1~", Named::Home, 0},    {"\x1B[2~", Named::Insert, 0},  {"\x1B[3~", Named::Delete, 0},
    {"\x1B[4~", Named::End, 0},     {"\x1B[5~", Named::PageUp, 0},  {"\x1B[6~", Named::PageDown, 0},
    {"\x1B[11~", Named::F1, 0},     {"\x1B[12~", Named::F2, 0},     {"\x1B[13~", Named::F3, 0},
    {"\x1B[14~", Named::F4, 0},     {"\x1B[15~", Named::F5, 0},     {"\x1B[17~", Named::F6, 0},
    {"\x1B[18~", Named::F7, 0},     {"\x1B[19~", Named::F8, 0},     {"\x1B[20~", Named::F9, 0},
    {"\x1B[21~", Named::F10, 0},    {"\x1B[23~", Named::F11, 0},    {"\x1B[24~", Named::F12, 0},
    // rxvt and the Linux console: F13 to F20 are Shift+F3 to Shift+F10.
    {"\x1B[25~", Named::F3, shiftBit},  {"\x1B[26~", Named::F4, shiftBit},  {"\x1B[28~", Named::F5, shiftBit},
    {"\x1B[29~", Named::F6, shiftBit},  {"\x1B[31~", Named::F7, shiftBit},  {"\x1B[32~", Named::F8, shiftBit},
    {"\x1B[33~", Named::F9, shiftBit},  {"\x1B[34~", Named::F10, shiftBit},
    // rxvt: Home and End; Shift (CSI) and Ctrl (SS3) with the cursor keys.
    {"\x1B[7~", Named::Home, 0},    {"\x1B[8~", Named::End, 0},
    {"\x1B[a", Named::Up, shiftBit},    {"\x1B[b", Named::Down, shiftBit},
    {"\x1B[c", Named::Right, shiftBit}, {"\x1B[d", Named::Left, shiftBit},
    {"\x1BOa", Named::Up, ctrlBit},     {"\x1BOb", Named::Down, ctrlBit},
    {"\x1BOc", Named::Right, ctrlBit},  {"\x1BOd", Named::Left, ctrlBit},
    // Linux console: F1 to F5, keypad 5.
    {"\x1B[[A", Named::F1, 0},      {"\x1B[[B", Named::F2, 0},      {"\x1B[[C", Named::F3, 0},
    {"\x1B[[D", Named::F4, 0},      {"\x1B[[E", Named::F5, 0},      {"\x1B[G", Named::Begin, 0},
    // SyncTERM's ANSI-BBS keys (Home is CSI H as above).
    {"\x1B[K", Named::End, 0},      {"\x1B[@", Named::Insert, 0},   {"\x1B[V", Named::PageUp, 0},
    {"\x1B[U", Named::PageDown, 0},
    // VT100 keypad in application mode (DECKPAM).
    {"\x1BOM", Named::KeypadEnter, 0},  {"\x1BOj", Named::KeypadStar, 0},   {"\x1BOk", Named::KeypadPlus, 0},
    {"\x1BOm", Named::KeypadMinus, 0},  {"\x1BOn", Named::KeypadDot, 0},    {"\x1BOo", Named::KeypadSlash, 0},
    {"\x1BOp", Named::Keypad0, 0},  {"\x1BOq", Named::Keypad1, 0},  {"\x1BOr", Named::Keypad2, 0},
    {"\x1BOs", Named::Keypad3, 0},  {"\x1BOt", Named::Keypad4, 0},  {"\x1BOu", Named::Keypad5, 0},
    {"\x1BOv", Named::Keypad6, 0},  {"\x1BOw", Named::Keypad7, 0},  {"\x1BOx", Named::Keypad8, 0},
    {"\x1BOy", Named::Keypad9, 0},
};

// SyncTERM's keys that other terminals send for another key. CTerm sends F5 as
// SS3 t (its key table) and has no application keypad, where SS3 t is keypad 4;
// so a terminal that answers DA1 as CTerm gets F5, every other one keypad 4.
constexpr RawKey ansiBbsRawKeys[] = {
    {"\x1BOt", Named::F5, 0},
};
// clang-format on

// The kitty keyboard protocol's key codes for keys that are not characters.
struct KittyKey {
    int code;
    Named key;
};

// clang-format off
constexpr KittyKey kittyFunctionalKeys[] = {
    {9, Named::Tab},              {13, Named::Enter},           {27, Named::Escape},
    {127, Named::Backspace},
    {57358, Named::CapsLock},     {57359, Named::ScrollLock},   {57360, Named::NumLock},
    {57361, Named::PrintScreen},  {57362, Named::Pause},
    {57399, Named::Keypad0},      {57400, Named::Keypad1},      {57401, Named::Keypad2},
    {57402, Named::Keypad3},      {57403, Named::Keypad4},      {57404, Named::Keypad5},
    {57405, Named::Keypad6},      {57406, Named::Keypad7},      {57407, Named::Keypad8},
    {57408, Named::Keypad9},      {57409, Named::KeypadDot},    {57410, Named::KeypadSlash},
    {57411, Named::KeypadStar},   {57412, Named::KeypadMinus},  {57413, Named::KeypadPlus},
    {57414, Named::KeypadEnter},
    {57417, Named::KeypadLeft},   {57418, Named::KeypadRight},  {57419, Named::KeypadUp},
    {57420, Named::KeypadDown},   {57421, Named::KeypadPageUp}, {57422, Named::KeypadPageDown},
    {57423, Named::KeypadHome},   {57424, Named::KeypadEnd},    {57425, Named::KeypadInsert},
    {57426, Named::Delete},       {57427, Named::Begin},
    {57441, Named::LeftShift},    {57442, Named::Control},      {57443, Named::Alt},
    {57444, Named::OtherModifier}, {57445, Named::OtherModifier}, {57446, Named::OtherModifier},
    {57447, Named::RightShift},   {57448, Named::Control},      {57449, Named::Alt},
    {57450, Named::OtherModifier}, {57451, Named::OtherModifier}, {57452, Named::OtherModifier},
    // ISO Level 3 Shift is AltGr, the right Alt key of a PC.
    {57453, Named::Alt},          {57454, Named::OtherModifier},
};
// clang-format on

constexpr std::size_t maxSequenceLength = 128;
constexpr std::size_t maxStringLength = 512;

// A key in terminal terms, before the PC's codes are chosen for it.
struct KeyPress {
    Named key = Named::None;
    char32_t character = 0;  // for Named::None: the character its key gives
    std::uint8_t modifiers = 0;
    bool capsLock = false;
    int eventType = 1;  // kitty: 1 press, 2 repeat, 3 release
    char32_t text = 0;  // kitty's associated text, 0 when there is none
};

struct Step {
    DecodeOutcome outcome = DecodeOutcome::Partial;
    std::size_t consumed = 0;
    std::optional<KeyPress> press;  // set when the bytes were a key
    InputEvent event;               // otherwise, for Complete
    bool overlong = false;          // an overlong sequence goes on past these bytes
};

Step partial() { return {}; }
Step nothing(std::size_t consumed) { return {DecodeOutcome::NotAKey, consumed, std::nullopt, {}}; }
Step pressed(const KeyPress& press, std::size_t consumed) { return {DecodeOutcome::Complete, consumed, press, {}}; }
Step reported(InputEvent event, std::size_t consumed) {
    return {DecodeOutcome::Complete, consumed, std::nullopt, std::move(event)};
}
Step escapeKey() { return pressed({.key = Named::Escape}, 1); }

unsigned byteAt(std::string_view bytes, std::size_t index) { return static_cast<unsigned char>(bytes[index]); }

KeyPress controlPress(unsigned byte) {
    const ControlKey& control = controlKeys[byte];
    if (control.key != Named::None) return {.key = control.key};
    return {.character = static_cast<char32_t>(control.base), .modifiers = ctrlBit};
}

Named deleteByteKey(const DecoderModes& modes) { return modes.dialect.ansiBbs ? Named::Delete : Named::Backspace; }

// ESC and a byte that starts no sequence: Alt with that key. Under the kitty
// protocol Alt never comes that way, so it is Esc and then the byte.
Step altOrEscape(unsigned byte, const DecoderModes& modes) {
    if (modes.dialect.kittyKeys) return escapeKey();
    KeyPress press;
    if (byte < 0x20) {
        press = controlPress(byte);
    } else if (byte == 0x7F) {
        press.key = deleteByteKey(modes);
    } else {
        press.character = byte;
    }
    press.modifiers |= altBit;
    return pressed(press, 2);
}

struct ModifierState {
    std::uint8_t bits = 0;
    bool capsLock = false;
};

// The modifier parameter of xterm and kitty: 1 + Shift 1, Alt 2, Ctrl 4, then
// xterm's Meta or kitty's Super 8, Hyper 16, kitty's Meta 32, Caps Lock 64.
ModifierState modifiersFrom(int parameter, const DecoderModes& modes) {
    if (parameter < 1) return {};
    const int mask = parameter - 1;
    ModifierState state;
    if (mask & 1) state.bits |= shiftBit;
    if (mask & 2) state.bits |= altBit;
    if (mask & 4) state.bits |= ctrlBit;
    if ((mask & 8) && !modes.dialect.kittyKeys) state.bits |= altBit;
    if (mask & 32) state.bits |= altBit;
    state.capsLock = (mask & 64) != 0;
    return state;
}

int eventTypeFrom(int parameter) { return parameter >= 1 && parameter <= 3 ? parameter : 1; }

// Numeric parameters of a control sequence: fields split by ';', each made of
// sub-parameters split by ':'. Absent values are -1.
struct Parameters {
    static constexpr int maxFields = 4;
    static constexpr int maxParts = 3;
    int values[maxFields][maxParts];
    int fields = 0;
    bool hasParts = false;
    bool valid = true;

    int get(int field, int part = 0) const { return field < fields && field < maxFields ? values[field][part] : -1; }
};

Parameters parseParameters(std::string_view text) {
    Parameters parameters;
    for (auto& field : parameters.values) std::fill(std::begin(field), std::end(field), -1);
    if (text.empty()) return parameters;
    parameters.fields = 1;
    int part = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (parameters.fields <= Parameters::maxFields && part < Parameters::maxParts) {
                int& value = parameters.values[parameters.fields - 1][part];
                value = std::min((value < 0 ? 0 : value * 10) + (c - '0'), 9999999);
            }
        } else if (c == ':') {
            ++part;
            parameters.hasParts = true;
        } else if (c == ';') {
            ++parameters.fields;
            part = 0;
        } else {
            parameters.valid = false;
        }
    }
    return parameters;
}

std::optional<RawKey> findRawKey(std::string_view bytes, bool ansiBbs) {
    if (ansiBbs)
        for (const RawKey& raw : ansiBbsRawKeys)
            if (raw.bytes == bytes) return raw;
    for (const RawKey& raw : rawKeys)
        if (raw.bytes == bytes) return raw;
    return std::nullopt;
}

Step rawKeyPress(std::string_view form, ModifierState modifiers, int eventType, std::size_t consumed,
                 bool ansiBbs = false) {
    auto raw = findRawKey(form, ansiBbs);
    if (!raw) return nothing(consumed);
    return pressed({.key = raw->key,
                    .modifiers = static_cast<std::uint8_t>(raw->modifiers | modifiers.bits),
                    .capsLock = modifiers.capsLock,
                    .eventType = eventType},
                   consumed);
}

// A key given by its code, as kitty's CSI code;mods:event;text u and xterm's
// CSI 27;mods;code ~ give it.
Step codedKey(int code, int modifierParameter, int eventParameter, int text, const DecoderModes& modes,
              std::size_t consumed) {
    const ModifierState modifiers = modifiersFrom(modifierParameter, modes);
    KeyPress press{.modifiers = modifiers.bits,
                   .capsLock = modifiers.capsLock,
                   .eventType = eventTypeFrom(eventParameter),
                   .text = text > 0 ? static_cast<char32_t>(text) : 0};
    const auto* functional = std::find_if(std::begin(kittyFunctionalKeys), std::end(kittyFunctionalKeys),
                                          [code](const KittyKey& key) { return key.code == code; });
    const bool privateUse = code >= 0xE000 && code <= 0xF8FF;
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (functional != std::end(kittyFunctionalKeys)) {
        press.key = functional->key;
    } else if (isAscii(static_cast<char32_t>(code)) ||
               (code >= 0xA0 && code <= 0x10FFFF && !privateUse && !surrogate)) {
        press.character = static_cast<char32_t>(code);
    } else {
        return nothing(consumed);
    }
    return pressed(press, consumed);
}

// A complete CSI sequence: terminal replies, kitty and xterm keys.
Step controlSequenceInputEvent(std::string_view sequence, const DecoderModes& modes) {
    const std::size_t length = sequence.size();
    const char final = sequence.back();
    std::string_view body = sequence.substr(2, length - 3);
    if (!body.empty() && (body[0] == '?' || body[0] == '=' || body[0] == '>' || body[0] == '<')) {
        if (final == 'c')  // DA: primary, secondary, or CTerm's own
            return reported({.kind = InputEventKind::DeviceAttributes, .text = std::string(body)}, length);
        if (final == 'u' && body[0] == '?')  // kitty keyboard flags
            return reported({.kind = InputEventKind::KittyFlags, .text = std::string(body.substr(1))}, length);
        return nothing(length);
    }
    // A DA1 answer without its prefix, as ANSI.SYS-class terminals send it: an answer still.
    if (final == 'c' && modes.expected.deviceAttributes)
        return reported({.kind = InputEventKind::DeviceAttributes, .text = std::string(body)}, length);
    const Parameters parameters = parseParameters(body);
    if (!parameters.valid) return nothing(length);

    switch (final) {
        case 'n':  // DSR answer
            if (body == "0") return reported({.kind = InputEventKind::StatusReport}, length);
            return nothing(length);
        case 'R':  // CPR, only while one is awaited: otherwise the same bytes are F3
            if (modes.expected.cursorReport && parameters.fields == 2 && !parameters.hasParts)
                return reported({.kind = InputEventKind::CursorReport,
                                 .row = std::max(1, parameters.get(0)),
                                 .column = std::max(1, parameters.get(1))},
                                length);
            // F3 with modifiers is CSI 1;m R: any other row is a report nobody awaits.
            if (parameters.fields == 2 && parameters.get(0) != 1) return nothing(length);
            break;
        case 'u':
            return codedKey(parameters.get(0), parameters.get(1), parameters.get(1, 1), parameters.get(2), modes,
                            length);
        case '~':  // xterm modifyOtherKeys
            if (parameters.fields == 3 && parameters.get(0) == 27)
                return codedKey(parameters.get(2), parameters.get(1), -1, -1, modes, length);
            break;
        default: break;
    }

    const int first = parameters.get(0);
    std::string form = "\x1B[";
    if (final == '$' || final == '^' || (final == '@' && parameters.fields > 0)) {
        // rxvt: Shift, Ctrl and Ctrl+Shift with a VT220 key.
        if (parameters.fields != 1 || first < 0) return nothing(length);
        const std::uint8_t bits = final == '$' ? shiftBit : final == '^' ? ctrlBit : ctrlBit | shiftBit;
        return rawKeyPress(form + std::to_string(first) + '~', {.bits = bits}, 1, length);
    }
    const ModifierState modifiers = modifiersFrom(parameters.get(1), modes);
    const int eventType = eventTypeFrom(parameters.get(1, 1));
    if (final == '~') {
        if (first < 0) return nothing(length);
        return rawKeyPress(form + std::to_string(first) + '~', modifiers, eventType, length);
    }
    if (first > 1) return nothing(length);
    return rawKeyPress(form + final, modifiers, eventType, length);
}

// A complete SS3 sequence; a number before the final is the modifier parameter.
Step singleShiftInputEvent(std::string_view sequence, const DecoderModes& modes) {
    const Parameters parameters = parseParameters(sequence.substr(2, sequence.size() - 3));
    if (!parameters.valid) return nothing(sequence.size());
    const int modifierParameter = parameters.fields >= 2 ? parameters.get(1) : parameters.get(0);
    const std::string form = std::string("\x1BO") + sequence.back();
    return rawKeyPress(form, modifiersFrom(modifierParameter, modes), eventTypeFrom(parameters.get(1, 1)),
                       sequence.size(), modes.dialect.ansiBbs);
}

enum class Extent { Complete, Partial, Cut };

struct SequenceExtent {
    Extent extent;
    std::size_t length;
};

// How far a CSI or SS3 sequence reaches: to its final byte, or to a byte that
// cannot be inside one (Cut). rxvt ends Shift keys with '$' (CSI 2$).
SequenceExtent scanSequence(std::string_view pending) {
    bool digitsOnly = true;
    for (std::size_t i = 2; i < pending.size(); ++i) {
        const unsigned b = byteAt(pending, i);
        if (b >= 0x40 && b <= 0x7E) return {Extent::Complete, i + 1};
        if (b == '$' && pending[1] == '[' && i > 2 && digitsOnly) return {Extent::Complete, i + 1};
        if (b < 0x20 || b > 0x7E || i >= maxSequenceLength) return {Extent::Cut, i};
        if (b < '0' || b > '9') digitsOnly = false;
    }
    return {Extent::Partial, pending.size()};
}

// A sequence cut short: with nothing after its introducer it was Alt with the
// introducer's key; otherwise it means nothing.
Step cutShort(std::string_view pending, std::size_t length, const DecoderModes& modes) {
    if (length <= 2) return altOrEscape(byteAt(pending, 1), modes);
    return nothing(length);
}

Step unfinished(std::string_view pending, const DecoderModes& modes, bool timedOut) {
    if (!timedOut) return partial();
    return cutShort(pending, pending.size(), modes);
}

// Linux console F1 to F5: CSI [ A to CSI [ E.
Step linuxFunctionKey(std::string_view pending, bool timedOut) {
    if (pending.size() < 4) return timedOut ? nothing(pending.size()) : partial();
    const unsigned b = byteAt(pending, 3);
    if (b < 0x20 || b > 0x7E) return nothing(3);
    return rawKeyPress(pending.substr(0, 4), {}, 1, 4);
}

Step controlSequence(std::string_view pending, const DecoderModes& modes, bool timedOut) {
    if (pending[1] == '[' && pending.size() > 2 && pending[2] == '[') return linuxFunctionKey(pending, timedOut);
    const SequenceExtent extent = scanSequence(pending);
    switch (extent.extent) {
        case Extent::Partial: return unfinished(pending, modes, timedOut);
        case Extent::Cut: {
            bool answerForm =
                pending[1] == '[' && extent.length > 2 && mayBecomeAnswer(pending.substr(0, extent.length));
            // Longer than any key: the rest of it, up to its final byte, is dropped too.
            bool overlong = extent.length >= maxSequenceLength && answerForm;
            // A DA1 answer cut short by a control byte (Qodem's ANSI mode sends ESC [ ? alone),
            // or too long to keep: an answer still, malformed.
            if (modes.expected.deviceAttributes && answerForm) {
                Step step = reported({.kind = InputEventKind::DeviceAttributes,
                                      .text = std::string(pending.substr(2, extent.length - 2))},
                                     extent.length);
                step.overlong = overlong;
                return step;
            }
            if (overlong) {
                Step step = nothing(extent.length);
                step.overlong = true;
                return step;
            }
            return cutShort(pending, extent.length, modes);
        }
        case Extent::Complete: break;
    }
    const std::string_view sequence = pending.substr(0, extent.length);
    if (pending[1] == '[') return controlSequenceInputEvent(sequence, modes);
    return singleShiftInputEvent(sequence, modes);
}

// OSC and DCS strings (answers to queries such as colours or XTVERSION): they
// end at BEL or ST (ESC \) and mean nothing to the keyboard.
Step controlString(std::string_view pending, std::size_t start, const DecoderModes& modes, bool timedOut) {
    for (std::size_t i = start; i < pending.size(); ++i) {
        const unsigned b = byteAt(pending, i);
        if (b == 0x07) return nothing(i + 1);
        if (b == 0x1B) {
            if (i + 1 == pending.size()) break;
            if (pending[i + 1] == '\\') return nothing(i + 2);
            return cutShort(pending, i, modes);
        }
        if (b < 0x20 || i >= maxStringLength) return cutShort(pending, i, modes);
    }
    return unfinished(pending, modes, timedOut);
}

Step escapeInput(std::string_view pending, const DecoderModes& modes, bool timedOut);

// Alt+Esc, PC scan code 1: the keyboard translation drops it.
Step altEscape() { return reported({.kind = InputEventKind::Key, .key = extendedKey(1)}, 2); }

// ESC ESC: Alt+Esc as xterm and rxvt send it, or rxvt's Alt with a key sequence. Esc
// pressed twice comes as two reads, each told by the time-out.
Step doubleEscape(std::string_view pending, const DecoderModes& modes, bool timedOut) {
    if (pending.size() == 2) return timedOut ? altEscape() : partial();
    if (pending[2] != '[' && pending[2] != 'O') return altEscape();
    Step inner = escapeInput(pending.substr(1), modes, timedOut);
    if (inner.outcome == DecodeOutcome::Partial) return inner;
    if (inner.press && inner.consumed > 2) {
        inner.press->modifiers |= altBit;
        ++inner.consumed;
        return inner;
    }
    if (inner.outcome == DecodeOutcome::NotAKey) {
        ++inner.consumed;
        return inner;
    }
    return escapeKey();
}

Step escapeInput(std::string_view pending, const DecoderModes& modes, bool timedOut) {
    if (pending.size() == 1) return timedOut ? escapeKey() : partial();
    const unsigned next = byteAt(pending, 1);
    switch (next) {
        case '[':
        case 'O': return controlSequence(pending, modes, timedOut);
        case ']': return controlString(pending, 2, modes, timedOut);
        case 'P':
            if (pending.size() == 2) return unfinished(pending, modes, timedOut);
            if (byteAt(pending, 2) >= 0x20 && byteAt(pending, 2) <= 0x3F)
                return controlString(pending, 3, modes, timedOut);
            return altOrEscape(next, modes);
        case 0x1B: return doubleEscape(pending, modes, timedOut);
        default: break;
    }
    if (next >= 0x80 || (next == 0 && modes.dialect.doorWay)) return escapeKey();
    return altOrEscape(next, modes);
}

// SyncTERM's DoorWay: NUL and a scan code. NUL NUL is the PC keyboard
// service's code 0 for Ctrl+Break; a NUL left alone is Ctrl+2.
Step doorWayKey(std::string_view pending, bool timedOut) {
    if (pending.size() == 1) return timedOut ? pressed(controlPress(0), 1) : partial();
    const auto scan = static_cast<std::uint8_t>(pending[1]);
    const KeyEvent key = scan == 0 ? breakKey() : extendedKey(scan);
    return reported({.kind = InputEventKind::Key, .key = key}, 2);
}

Step utf8Character(std::string_view pending, bool timedOut) {
    const unsigned lead = byteAt(pending, 0);
    std::size_t length = 0;
    char32_t codePoint = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return nothing(1);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= pending.size()) return timedOut ? nothing(pending.size()) : partial();
        const unsigned b = byteAt(pending, i);
        if (b < low || b > high) return nothing(i);
        codePoint = (codePoint << 6) | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return pressed({.character = codePoint}, length);
}

Step decodeStep(std::string_view pending, const DecoderModes& modes, bool timedOut) {
    if (pending.empty()) return partial();
    const unsigned first = byteAt(pending, 0);
    if (first == 0 && modes.dialect.doorWay) return doorWayKey(pending, timedOut);
    if (first == 0x1B) return escapeInput(pending, modes, timedOut);
    if (first < 0x20) return pressed(controlPress(first), 1);
    if (first == 0x7F) return pressed({.key = deleteByteKey(modes)}, 1);
    if (first < 0x80) return pressed({.character = first}, 1);
    if (modes.dialect.charset == InputCharset::Cp437)
        return reported({.kind = InputEventKind::Key, .key = characterKey(static_cast<std::uint8_t>(first))}, 1);
    return utf8Character(pending, timedOut);
}

PcCode altCode(char base) {
    if (base >= 'a' && base <= 'z') return ext(usKeyOf(static_cast<char32_t>(base)).scan);
    if (base >= '1' && base <= '9') return ext(static_cast<std::uint8_t>(120 + (base - '1')));
    switch (base) {
        case '0': return ext(129);
        case '-': return ext(130);
        case '=': return ext(131);
        case ' ': return ch(' ', 57);
        default: return ext(usKeyOf(static_cast<char32_t>(base)).scan);  // Alt with punctuation
    }
}

PcCode ctrlCode(char base) {
    if (base >= 'a' && base <= 'z')
        return ch(static_cast<std::uint8_t>(base - 'a' + 1), usKeyOf(static_cast<char32_t>(base)).scan);
    switch (base) {
        case '2': return ext(3);
        case '6': return ch(30, 7);
        case '-': return ch(31, 12);
        case '[': return ch(27, 26);
        case ']': return ch(29, 27);
        case '\\': return ch(28, 43);
        case ' ': return ch(' ', 57);
        default: return downOnly;  // Ctrl+1 and the like: the key goes down, nothing is queued
    }
}

// The character a key types with Shift and Caps Lock, when the terminal did
// not say (kitty without associated text).
char32_t typedCharacter(char32_t c, bool shift, bool capsLock) {
    if (c >= 'a' && c <= 'z') return shift != capsLock ? c - ('a' - 'A') : c;
    if (shift && isAscii(c)) {
        for (std::size_t i = 0; i + 1 < shiftedPairs.size(); i += 2)
            if (static_cast<char32_t>(shiftedPairs[i]) == c) return static_cast<char32_t>(shiftedPairs[i + 1]);
    }
    return c;
}

PcCode pcCode(const KeyPress& press) {
    const bool shift = press.modifiers & shiftBit;
    const bool alt = press.modifiers & altBit;
    const bool ctrl = press.modifiers & ctrlBit;
    if (press.key != Named::None) {
        const NamedRow& row = rowOf(press.key);
        return alt ? row.alt : ctrl ? row.ctrl : shift ? row.shift : row.plain;
    }
    const bool ascii = isAscii(press.character);
    if (alt || ctrl) {
        if (!ascii) return downOnly;
        const char base = usKeyOf(press.character).base;
        return alt ? altCode(base) : ctrlCode(base);
    }
    const char32_t typed = press.text != 0 ? press.text : typedCharacter(press.character, shift, press.capsLock);
    if (typed < 0x20 || typed == 0x7F) return {};
    const auto byte = unicodeToCp437(typed);
    if (!byte || *byte == 0) return {};
    if (*byte < 0x20 || *byte == 0x7F) return picture(*byte);
    return ch(*byte, ascii ? usKeyOf(press.character).scan : 0);
}

std::uint8_t makeCodeOf(const KeyPress& press) {
    if (press.key != Named::None) return rowOf(press.key).make;
    return isAscii(press.character) ? usKeyOf(press.character).scan : 0;
}

DecodeResult resolve(const KeyPress& press, std::size_t consumed) {
    const KeyEvent physical = extendedKey(makeCodeOf(press));
    if (press.eventType == 3)
        return {DecodeOutcome::Complete, consumed, {.kind = InputEventKind::Release, .key = physical}};
    const PcCode code = pcCode(press);
    switch (code.outcome) {
        case Outcome::Nothing: return {DecodeOutcome::NotAKey, consumed, {}};
        case Outcome::Character:
            return {DecodeOutcome::Complete,
                    consumed,
                    {.key = code.picture ? pictureKey(code.code) : characterKey(code.code, code.scan)}};
        case Outcome::Extended: return {DecodeOutcome::Complete, consumed, {.key = extendedKey(code.scan)}};
        case Outcome::Break: return {DecodeOutcome::Complete, consumed, {.key = breakKey()}};
        case Outcome::DownOnly:
            return {DecodeOutcome::Complete, consumed, {.kind = InputEventKind::KeyDownOnly, .key = physical}};
        case Outcome::Pause: return {DecodeOutcome::Complete, consumed, {.kind = InputEventKind::PauseRequest}};
        case Outcome::PrinterEcho:
            return {DecodeOutcome::Complete, consumed, {.kind = InputEventKind::PrinterEchoRequest}};
    }
    return {DecodeOutcome::NotAKey, consumed, {}};
}

}  // namespace

bool mayBecomeAnswer(std::string_view pending) {
    if (pending.empty() || pending[0] != '\x1B') return false;
    if (pending.size() == 1) return true;
    if (pending[1] != '[') return false;
    for (std::size_t i = 2; i < pending.size(); ++i) {
        const char b = pending[i];
        if (i == 2 && (b == '?' || b == '=' || b == '>' || b == '<')) continue;
        if ((b < '0' || b > '9') && b != ';') return false;
        if (i >= maxSequenceLength) return false;
    }
    return true;
}

// The rest of an overlong sequence: parameter and intermediate bytes, then its final
// byte; a byte that cannot be in it ends it too, and is decoded again.
Step overlongRest(std::string_view pending) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const unsigned b = byteAt(pending, i);
        if (b >= 0x40 && b <= 0x7E) return nothing(i + 1);
        if (b < 0x20 || b > 0x3F) return i == 0 ? Step{} : nothing(i);
    }
    Step step = nothing(pending.size());
    step.overlong = true;
    return step;
}

DecodeResult decodeInput(std::string_view pending, const DecoderModes& modes, bool escapeTimedOut) {
    if (modes.overlongSequence && !pending.empty()) {
        Step rest = overlongRest(pending);
        if (rest.consumed > 0) return {rest.outcome, rest.consumed, {}, rest.overlong};
    }
    // The answer to every frame's status request, the commonest input there is, read
    // straight away: it is the same event in every mode.
    constexpr std::string_view statusAnswer = "\x1B[0n";
    if (pending.starts_with(statusAnswer))
        return {DecodeOutcome::Complete, statusAnswer.size(), {.kind = InputEventKind::StatusReport}, false};
    // An answer on its way is waited for, however slowly it comes.
    if (escapeTimedOut && modes.expected.answer && mayBecomeAnswer(pending)) escapeTimedOut = false;
    Step step = decodeStep(pending, modes, escapeTimedOut);
    if (step.press) return resolve(*step.press, step.consumed);
    return {step.outcome, step.consumed, std::move(step.event), step.overlong};
}

}  // namespace qgate
