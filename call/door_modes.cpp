/*
 * Keeps track of the modes set in a stream of terminal output and builds the string that undoes
 * them. watchModes scans for escape sequences and hands each finished CSI to takeSequence and each
 * OSC number to takeCommand, which set the fields modeResetBytes later reads. A sequence may be
 * split between calls, so one DoorModes must see the whole stream in order.
 */
#include "call/door_modes.h"

#include <cstring>

#include "call/control_parameters.h"

namespace qgate::call {

namespace {

constexpr char esc = '\x1B';
constexpr std::size_t longestSequence = 64;

// An OSC's number, once the byte after it has come.
void takeCommand(DoorModes& modes, int number) {
    if (number == 4) modes.palette = true;
    if (number == 10) modes.foreground = true;
    if (number == 11) modes.background = true;
    if (number == 12) modes.cursorColour = true;
}

// One complete CSI sequence: the bytes after "ESC [", its final byte last.
void takeSequence(DoorModes& modes, std::string_view sequence) {
    if (sequence.size() < 2) return;
    const char final = sequence.back();
    const char kind = sequence.front();
    const std::string_view parameters = sequence.substr(1, sequence.size() - 2);
    if (kind == '?' && (final == 'h' || final == 'l')) {
        forEachParameter(parameters, [&](int mode) {
            // Leaving by any of the three modes counts as back on the main screen, whichever one
            // entered it.
            if (mode == 1049 || mode == 1047 || mode == 47) modes.alternateScreen = final == 'h' ? mode : 0;
            if (mode == 6) modes.originMode = final == 'h';
            if (mode == 69) modes.leftRightMargins = final == 'h';
        });
    } else if (final == 'q' && sequence.size() >= 2 && sequence[sequence.size() - 2] == ' ') {
        modes.cursorShape = true;
    } else if (kind == '>' && final == 'm') {
        // CSI > 4 ; N m: modifyOtherKeys at level N, none (or 0) turning it off.
        int resource = -1, level = 0, index = 0;
        forEachParameter(parameters, [&](int n) {
            if (index == 0) resource = n;
            if (index == 1) level = n;
            ++index;
        });
        if (resource == 4) modes.modifiedKeys = level > 0;
    } else if (kind == '>' && final == 'u') {
        ++modes.kittyPushes;
    } else if (kind == '<' && final == 'u') {
        int popped = 1;
        forEachParameter(parameters, [&](int count) {
            if (count > 0) popped = count;
        });
        // Held at 0 so that the reset pops no more than was pushed: of 3 pushes, a pop of 2 leaves
        // 1 and a pop of 5 leaves none.
        modes.kittyPushes = popped >= modes.kittyPushes ? 0 : modes.kittyPushes - popped;
    }
}

}  // namespace

void watchModes(DoorModes& modes, std::string_view bytes) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        if (!modes.inEscape) {
            const void* found = std::memchr(bytes.data() + index, esc, bytes.size() - index);
            if (found == nullptr) return;
            index = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
            modes.inEscape = true;
            modes.sequence.clear();
            continue;
        }
        const char c = bytes[index++];
        if (modes.sequence.empty()) {
            if (c == '[' || c == ']') {
                modes.sequence += c;
            } else {
                // Other escapes are of no interest, but a second ESC starts afresh and the byte
                // after it decides.
                modes.inEscape = c == esc;
            }
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if (modes.sequence.front() == ']') {
            if (c >= '0' && c <= '9' && modes.sequence.size() < longestSequence) {
                modes.sequence += c;
                continue;
            }
            // The first byte that is not a digit settles the number: for OSC 11 the sequence holds
            // "]11", giving 11. With no digits it stays -1, which matches nothing. The rest of the
            // string is then passed over as text.
            int number = -1;
            forEachParameter(std::string_view(modes.sequence).substr(1), [&](int n) { number = n; });
            takeCommand(modes, number);
            modes.inEscape = c == esc;
            modes.sequence.clear();
            continue;
        }
        if (u >= 0x40 && u <= 0x7E) {
            modes.sequence += c;
            takeSequence(modes, std::string_view(modes.sequence).substr(1));
            modes.inEscape = false;
        } else if (u >= 0x20 && u <= 0x3F && modes.sequence.size() < longestSequence) {
            // Capped at 64 bytes before the final one; a longer run is dropped as no sequence, so
            // the door's output cannot grow the buffer without end.
            modes.sequence += c;
        } else {
            // Not a control sequence after all; an ESC starts the next one.
            modes.inEscape = c == esc;
            modes.sequence.clear();
        }
    }
}

std::string modeResetBytes(const DoorModes& modes) {
    std::string out;
    if (modes.kittyPushes > 0) out += "\x1B[<" + std::to_string(modes.kittyPushes) + "u";
    out += "\x1B[?9l\x1B[?1000l\x1B[?1001l\x1B[?1002l\x1B[?1003l\x1B[?1005l\x1B[?1006l\x1B[?1015l\x1B[?1016l";
    out += "\x1B[?2004l\x1B[?1004l\x1B[?1l\x1B>\x1B[4l\x1B[?5l\x1B[?2026l\x1B[20l";
    if (modes.modifiedKeys) out += "\x1B[>4m";
    // CSI r and DECSLRM also home the cursor: DECSC and DECRC keep it where the door left it.
    out +=
        "\x1B"
        "7\x1B[r";
    // CSI s resets the margins only while mode 69 is on, so it comes before that mode goes off;
    // afterwards it would save the cursor.
    if (modes.leftRightMargins) out += "\x1B[s\x1B[?69l";
    out +=
        "\x1B"
        "8";
    // Comes after the cursor is put back, since for 1049 leaving the alternate screen restores the
    // main screen's own cursor, which has to win.
    if (modes.alternateScreen != 0) out += "\x1B[?" + std::to_string(modes.alternateScreen) + "l";
    // Leaving origin mode homes the cursor, and DECRC would enter it again: the last row is below all.
    if (modes.originMode) out += "\x1B[?6l\x1B[999;1H";
    out += "\x1B(B\x1B)B\x0F\x1B[0m\x1B[?25h\x1B[?7h";
    if (modes.cursorShape) out += "\x1B[0 q";
    if (modes.palette) out += "\x1B]104\x1B\\";
    if (modes.foreground) out += "\x1B]110\x1B\\";
    if (modes.background) out += "\x1B]111\x1B\\";
    if (modes.cursorColour) out += "\x1B]112\x1B\\";
    return out;
}

}  // namespace qgate::call
