/*
 * Runs the door's output through a state machine that discards the OSC commands numbered 0, 1, 2
 * and 52. The state, the undecided bytes and the number read so far live in OscFilter, so a
 * command cut between two reads goes on where it stopped; each stream needs a filter of its own.
 * filterOsc copies plain runs whole and gives the other bytes to take one at a time.
 */
#include "call/osc_filter.h"

#include <cstring>

namespace qgate::call {

namespace {

constexpr char esc = '\x1B';
constexpr char bel = '\x07';
// Caps the digits read, so the number stays at or below 99999 and cannot overflow.
constexpr int longestNumber = 5;

bool dropped(int number) { return number == 0 || number == 1 || number == 2 || number == 52; }

void take(OscFilter& f, char c, std::string& out) {
    switch (f.state) {
        case OscState::Ground:
            if (c == esc) {
                f.state = OscState::Escape;
                f.held.assign(1, esc);
            } else {
                out += c;
            }
            return;
        case OscState::Escape:
            if (c == ']') {
                f.state = OscState::Number;
                f.held += c;
                f.number = 0;
                f.digits = 0;
                return;
            }
            // No OSC after all: the held ESC goes out and c is read afresh, so in ESC ESC ] the
            // second ESC is held in its turn. The state must be Ground before the call, or take
            // would come back here without end.
            out += f.held;
            f.held.clear();
            f.state = OscState::Ground;
            take(f, c, out);
            return;
        case OscState::Number:
            if (c >= '0' && c <= '9' && f.digits < longestNumber) {
                f.held += c;
                f.number = f.number * 10 + (c - '0');
                ++f.digits;
                return;
            }
            // For ESC ] 5 2 ; the number goes 0, 5, 52, and the held start is thrown away before
            // any of it reached the output.
            if (f.digits > 0 && dropped(f.number) && (c == ';' || c == bel || c == esc)) {
                f.held.clear();
                f.state = OscState::Dropping;
                // BEL or ESC may already end the command, so Dropping must see it; a semicolon
                // only opens the command's text.
                if (c != ';') take(f, c, out);
                return;
            }
            out += f.held;
            f.held.clear();
            f.state = OscState::Ground;
            out += c;
            return;
        case OscState::Dropping:
            // BEL or ST (ESC \) ends the command, CAN and SUB cancel it.
            if (c == bel || c == '\x18' || c == '\x1A') {
                f.state = OscState::Ground;
            } else if (c == esc) {
                f.state = OscState::DroppingEscape;
            }
            return;
        case OscState::DroppingEscape:
            // Ground comes first so that both bytes below count as new input: in ESC ] 0 ; a ESC ]
            // 52 ; the second command is held and judged too.
            f.state = OscState::Ground;
            if (c != '\\') {
                // An ESC that starts another sequence ends the command too.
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
            // Plain text up to the next ESC goes as one piece.
            const void* found = std::memchr(bytes.data() + index, esc, bytes.size() - index);
            const std::size_t end =
                found == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
            out.append(bytes.substr(index, end - index));
            index = end;
            // No ESC was left in this read; going on would index past its end.
            if (index == bytes.size()) return;
        }
        take(filter, bytes[index], out);
        ++index;
    }
}

std::string releaseHeldOsc(OscFilter& filter) {
    // While a command is being dropped nothing is held, and the state must stay, since the rest of
    // the command may come with the next read.
    if (filter.state != OscState::Escape && filter.state != OscState::Number) return {};
    filter.state = OscState::Ground;
    std::string held;
    held.swap(filter.held);
    return held;
}

}  // namespace qgate::call
