#include "call/osc_filter.h"

#include <algorithm>

namespace qgate::call {

namespace {

constexpr char esc = '\x1B';
constexpr char bel = '\x07';
constexpr char can = '\x18';
constexpr char sub = '\x1A';
constexpr char utf8Lead = '\xC2';
constexpr unsigned numberCap = 1'000'000;
// Longer than any sequence a door needs; a longer one is dropped.
constexpr std::size_t longestSequence = 512;
constexpr std::string_view stringTerminator = "\x1B\\";

unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

// The colour changes and their resets: the call's end undoes them.
bool colourCommand(unsigned number) {
    return number == 4 || number == 10 || number == 11 || number == 12 || number == 104 || number == 110 ||
           number == 111 || number == 112;
}

// The window operations that only report: the size in cells or pixels, the state, the place.
bool windowReport(unsigned operation) {
    return operation == 11 || operation == 13 || operation == 14 || operation == 15 || operation == 16 ||
           operation == 18 || operation == 19;
}

// A window operation (CSI ... t without an intermediate) that acts, by its first
// number, leading zeros and all, or media copy (CSI ... i): the printer.
bool droppedSequence(const OscFilter& f, char final) {
    if (f.intermediate) return false;
    if (final == 'i') return true;
    if (final != 't') return false;
    // A prefix ('<', '=', '>', '?') sets modes of the title and such.
    if (!f.parameters.empty() && (f.parameters.front() < '0' || f.parameters.front() > ';')) return true;
    unsigned operation = 0;
    bool any = false;
    for (const char c : f.parameters) {
        if (c < '0' || c > '9') break;
        operation = std::min(operation * 10 + static_cast<unsigned>(c - '0'), numberCap);
        any = true;
    }
    return !any || !windowReport(operation);
}

void begin(OscFilter& f, OscState state, std::string_view held) {
    f.state = state;
    f.held.assign(held);
    f.parameters.clear();
    f.intermediate = false;
    f.number = 0;
    f.anyDigit = false;
}

void toGround(OscFilter& f) {
    f.state = OscState::Ground;
    f.held.clear();
}

void take(OscFilter& f, char c, std::string& out);

// The byte after ESC, or the C1 control it stands for.
bool introduce(OscFilter& f, char kind) {
    switch (kind) {
        case ']': begin(f, OscState::Number, ""); return true;
        case '[': begin(f, OscState::Csi, "\x1B["); return true;
        case 'P':  // DCS
        case 'X':  // SOS
        case '^':  // PM
        case '_':  // APC
            begin(f, OscState::Dropping, "");
            return true;
        default: return false;
    }
}

char c1Kind(unsigned char c) {
    switch (c) {
        case 0x9D: return ']';
        case 0x9B: return '[';
        case 0x90: return 'P';
        case 0x98: return 'X';
        case 0x9E: return '^';
        case 0x9F: return '_';
        default: return 0;
    }
}

void takeNumber(OscFilter& f, char c, std::string& out) {
    if (c >= '0' && c <= '9') {
        f.number = std::min(f.number * 10 + static_cast<unsigned>(c - '0'), numberCap);
        f.anyDigit = true;
        return;
    }
    if (f.anyDigit && colourCommand(f.number) && (c == ';' || c == bel || c == esc)) {
        // Passed as a terminal reads it, without the door's leading zeros.
        out += "\x1B]" + std::to_string(f.number);
        toGround(f);
        if (c == ';') {
            out += c;
            f.state = OscState::Passing;
        } else if (c == bel) {
            out += c;
        } else {
            f.state = OscState::PassingEscape;
        }
        return;
    }
    begin(f, OscState::Dropping, "");
    take(f, c, out);
}

void takeSequence(OscFilter& f, char c, std::string& out) {
    const unsigned char u = byteOf(c);
    if (c == can || c == sub) {
        // Cancelled: the terminal never saw its start.
        toGround(f);
        out += c;
        return;
    }
    if (c == esc) {
        begin(f, OscState::Escape, "\x1B");
        return;
    }
    if (u >= 0x80) {
        toGround(f);
        take(f, c, out);
        return;
    }
    if (u >= 0x40 && u <= 0x7E) {
        if (f.state == OscState::Csi && !droppedSequence(f, c)) out += f.held + c;
        toGround(f);
        return;
    }
    if (f.state == OscState::CsiDropping) return;
    if (f.held.size() >= longestSequence) {
        f.state = OscState::CsiDropping;
        f.held.clear();
        return;
    }
    // Parameters, intermediates, and the controls a terminal carries out inside a sequence.
    f.held += c;
    if (u >= 0x30 && u <= 0x3F) {
        if (!f.intermediate) f.parameters += c;
    } else if (u >= 0x20 && u <= 0x2F) {
        f.intermediate = true;
    }
}

void take(OscFilter& f, char c, std::string& out) {
    switch (f.state) {
        case OscState::Ground:
            if (c == esc) {
                begin(f, OscState::Escape, "\x1B");
            } else if (c == utf8Lead) {
                begin(f, OscState::Utf8Lead, std::string_view(&utf8Lead, 1));
            } else {
                out += c;
            }
            return;
        case OscState::Utf8Lead:
            if (const char kind = c1Kind(byteOf(c)); kind != 0) {
                introduce(f, kind);
                return;
            }
            if (byteOf(c) >= 0x80 && byteOf(c) <= 0xBF) {
                out += f.held;
                out += c;
                toGround(f);
                return;
            }
            // A lead byte alone is no character: sent, it would wait for a byte
            // that comes after something dropped, and make a C1 control of it.
            toGround(f);
            take(f, c, out);
            return;
        case OscState::Escape:
            // An ESC goes only with the byte after it: alone it would make a
            // command of whatever came after something dropped.
            if (introduce(f, c)) return;
            if (c == can || c == sub) {
                toGround(f);
                out += c;
            } else if ((byteOf(c) < 0x20 && c != esc) || byteOf(c) == 0x7F) {
                // Carried out (or ignored), and the escape still waits for its next byte.
                out += c;
            } else if (c == esc) {
                // The first is cancelled by the second.
            } else if (byteOf(c) >= 0x80) {
                toGround(f);
                take(f, c, out);
            } else {
                out += f.held;
                out += c;
                toGround(f);
            }
            return;
        case OscState::Number: takeNumber(f, c, out); return;
        case OscState::Csi:
        case OscState::CsiDropping: takeSequence(f, c, out); return;
        case OscState::Dropping:
            // BEL or ST ends the command, CAN and SUB cancel it.
            if (c == bel || c == can || c == sub || byteOf(c) == 0x9C) {
                toGround(f);
            } else if (c == esc) {
                f.state = OscState::DroppingEscape;
            }
            return;
        case OscState::DroppingEscape:
            toGround(f);
            if (c != '\\') {
                // An ESC that starts another sequence ends the command too.
                take(f, esc, out);
                take(f, c, out);
            }
            return;
        case OscState::Passing:
            if (c == bel || c == can || c == sub) {
                out += c;
                toGround(f);
            } else if (c == esc) {
                f.state = OscState::PassingEscape;
            } else if (byteOf(c) < 0x20 || byteOf(c) >= 0x7F) {
                // Not a colour's: the command is ended first, then the byte is looked at.
                out += stringTerminator;
                toGround(f);
                take(f, c, out);
            } else {
                out += c;
            }
            return;
        case OscState::PassingEscape:
            out += stringTerminator;
            toGround(f);
            if (c != '\\') {
                take(f, esc, out);
                take(f, c, out);
            }
            return;
    }
}

}  // namespace

void filterOsc(OscFilter& filter, std::string_view bytes, std::string& out) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        if (filter.state == OscState::Ground) {
            // Plain text up to the next ESC or C1 lead goes as one piece.
            const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(index);
            const auto found = std::find_if(start, bytes.end(), [](char c) { return c == esc || c == utf8Lead; });
            out.append(start, found);
            index = static_cast<std::size_t>(found - bytes.begin());
            if (index == bytes.size()) return;
        } else if (filter.state == OscState::Passing) {
            // A colour's string: printable ASCII up to its end.
            const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(index);
            const auto found =
                std::find_if(start, bytes.end(), [](char c) { return byteOf(c) < 0x20 || byteOf(c) >= 0x7F; });
            out.append(start, found);
            index = static_cast<std::size_t>(found - bytes.begin());
            if (index == bytes.size()) return;
        }
        take(filter, bytes[index], out);
        ++index;
    }
}

}  // namespace qgate::call
