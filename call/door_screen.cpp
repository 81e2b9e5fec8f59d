/*
 * Follows the door's output byte by byte to know where its cursor and lowest text stand and which
 * of its lines tell of a failure. followScreen drives a state machine whose state, half-read
 * parameters and half-written line live in the DoorScreen, so the bytes may be cut anywhere but
 * must come in order. Plain bytes go to printable, sequences to escape and controlSequence;
 * lineFeed and moveTo, which they share, close the gathered line when the cursor leaves its row.
 * reportRow turns the place reached into a row below the door's text.
 */
#include "call/door_screen.h"

#include <algorithm>

#include "call/control_parameters.h"

namespace qgate::call {

namespace {

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// A line of the door's ends: the lines that tell what went wrong are kept.
void endLine(DoorScreen& screen) {
    const std::string text = trimmed(screen.line);
    screen.line.clear();
    // CR LF ends a line twice; the empty second one must not wipe lastLine.
    if (text.empty()) return;
    if (text.find(" in module ") != std::string::npos && text.find(" at address ") != std::string::npos) {
        screen.errorReport = text;
    } else if (text.starts_with("Download failed.")) {
        screen.failedLine = text;
        // The failure line itself is not put in lastLine, which so still holds the last other line
        // before it.
        screen.transferLine = screen.lastLine;
    } else if (text.starts_with("Press any key when ready for ")) {
        if (text.starts_with("Press any key when ready for Ymodem download")) ++screen.ymodemPrompts;
        // What the transfer program writes comes after its key prompt.
        screen.lastLine.clear();
    } else {
        screen.lastLine = text;
    }
}

void lineFeed(DoorScreen& screen) {
    endLine(screen);
    ScreenPlace& place = screen.place;
    if (place.row < screen.rows) {
        ++place.row;
    } else {
        // The screen scrolls: the text moves up a row.
        place.lowestText = std::max(0, place.lowestText - 1);
    }
}

// The door places the cursor on the screen: what was counted before is unknown ground.
void placeAbsolutely(DoorScreen& screen) {
    // Until the first absolute move the row is only a count from the starting place; from then on
    // it is taken as a real screen row.
    if (screen.place.absolute) return;
    screen.place.absolute = true;
    screen.place.lowestText = 0;
}

void moveTo(DoorScreen& screen, int row, int column) {
    // Moves within a row keep gathering the same line; one to another row ends it. Places beyond
    // an edge are then clamped to it, so callers may pass sums and differences as they are.
    if (row != screen.place.row) endLine(screen);
    screen.place.row = std::clamp(row, 1, screen.rows);
    screen.place.column = std::clamp(column, 1, screen.columns);
    screen.wrapPending = false;
}

void printable(DoorScreen& screen, unsigned char byte) {
    ScreenPlace& place = screen.place;
    // A UTF-8 continuation byte is part of the character before it.
    if (byte >= 0x80 && byte < 0xC0) return;
    // A character in the last column leaves the cursor there and only the next one wraps. So 80
    // characters and then CR LF on an 80-column screen go down one row, not two.
    if (screen.wrapPending) {
        screen.wrapPending = false;
        lineFeed(screen);
        place.column = 1;
    }
    place.lowestText = std::max(place.lowestText, place.row);
    screen.line += byte < 0x80 ? static_cast<char>(byte) : '?';
    if (place.column < screen.columns) {
        ++place.column;
    } else if (screen.autowrap) {
        screen.wrapPending = true;
    }
}

// A saved place comes back as it was counted; the text below stays where it is.
void restore(DoorScreen& screen) {
    const int lowest = screen.place.lowestText;
    const bool absolute = screen.place.absolute;
    moveTo(screen, screen.saved.row, screen.saved.column);
    screen.place.lowestText = lowest;
    // A place saved before the door placed the cursor is not known on the screen.
    screen.place.absolute = absolute && screen.saved.absolute;
}

void erase(DoorScreen& screen, int how) {
    ScreenPlace& place = screen.place;
    if (how == 2 || how == 3) {
        ++screen.wholeErases;
        placeAbsolutely(screen);
        place.lowestText = 0;
        endLine(screen);
    } else if (how == 0) {
        // Text from the cursor down is gone. At row 10, column 1, with text down to 20, this gives
        // 9; at column 5 the part before the cursor stays, so 10.
        place.lowestText = std::min(place.lowestText, place.column == 1 ? place.row - 1 : place.row);
    }
}

void privateMode(DoorScreen& screen, const std::string& parameters, bool set) {
    const int mode = parameterAt(std::string_view(parameters).substr(1), 0, 0);
    if (mode == 7) screen.autowrap = set;
    // Only a real change acts: a second enter would overwrite mainScreen with a place on the
    // alternate screen.
    if ((mode == 1049 || mode == 1047 || mode == 47) && set != screen.alternate) {
        screen.alternate = set;
        if (set) {
            screen.mainScreen = screen.place;
            screen.place.lowestText = 0;
        } else {
            screen.place = screen.mainScreen;
        }
    }
}

void controlSequence(DoorScreen& screen, char final) {
    const std::string& p = screen.parameters;
    ScreenPlace& place = screen.place;
    if (!p.empty() && p[0] == '?') {
        if (final == 'h' || final == 'l') privateMode(screen, p, final == 'h');
        return;
    }
    // Sequences with other markers mean something else: the kitty keyboard's CSI > 1 u would
    // otherwise count as a cursor restore.
    if (!p.empty() && (p[0] < '0' || p[0] > ';')) return;
    switch (final) {
        case 'H':
        case 'f':
            placeAbsolutely(screen);
            moveTo(screen, parameterAt(p, 0, 1), parameterAt(p, 1, 1));
            break;
        case 'A': moveTo(screen, place.row - parameterAt(p, 0, 1), place.column); break;
        case 'B':
        case 'e': moveTo(screen, place.row + parameterAt(p, 0, 1), place.column); break;
        case 'C':
        case 'a': moveTo(screen, place.row, place.column + parameterAt(p, 0, 1)); break;
        case 'D': moveTo(screen, place.row, place.column - parameterAt(p, 0, 1)); break;
        case 'E': moveTo(screen, place.row + parameterAt(p, 0, 1), 1); break;
        case 'F': moveTo(screen, place.row - parameterAt(p, 0, 1), 1); break;
        case 'G':
        case '`': moveTo(screen, place.row, parameterAt(p, 0, 1)); break;
        case 'd':
            placeAbsolutely(screen);
            moveTo(screen, parameterAt(p, 0, 1), place.column);
            break;
        case 'J': erase(screen, parameterAt(p, 0, 0)); break;
        case 'r':
            placeAbsolutely(screen);
            moveTo(screen, 1, 1);
            break;  // DECSTBM homes the cursor
        case 's': screen.saved = place; break;
        case 'u': restore(screen); break;
        default: break;
    }
}

void escape(DoorScreen& screen, unsigned char byte) {
    ScreenPlace& place = screen.place;
    screen.state = DoorScreen::State::Ground;
    switch (byte) {
        case '[':
            screen.state = DoorScreen::State::Csi;
            screen.parameters.clear();
            break;
        case ']':
        case 'P':
        case '_':
        case '^':
        // These open strings that the terminal does not show as text; if not skipped, they would
        // count as lines and columns.
        case 'X': screen.state = DoorScreen::State::String; break;
        case '(':
        case ')':
        case '*':
        case '+':
        case '#':
        // One more byte belongs to these: the B of ESC ( B would otherwise be counted as text.
        case '%': screen.state = DoorScreen::State::Charset; break;
        case '7': screen.saved = place; break;
        case '8': restore(screen); break;
        case 'D': lineFeed(screen); break;
        case 'E':
            lineFeed(screen);
            place.column = 1;
            break;
        case 'M': moveTo(screen, place.row - 1, place.column); break;
        case 'c':
            ++screen.wholeErases;
            placeAbsolutely(screen);
            moveTo(screen, 1, 1);
            place.lowestText = 0;
            break;
        default: break;
    }
}

}  // namespace

void followScreen(DoorScreen& screen, std::string_view bytes) {
    using State = DoorScreen::State;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (screen.state) {
            case State::Escape: escape(screen, byte); continue;
            case State::Charset: screen.state = State::Ground; continue;
            case State::Csi:
                if (byte >= 0x40 && byte <= 0x7E) {
                    screen.state = State::Ground;
                    controlSequence(screen, static_cast<char>(byte));
                } else if (screen.parameters.size() < 64) {
                    screen.parameters += static_cast<char>(byte);
                }
                continue;
            case State::String:
                if (byte == 0x07) screen.state = State::Ground;
                if (byte == 0x1B) screen.state = State::StringEscape;
                continue;
            case State::StringEscape: screen.state = byte == '\\' ? State::Ground : State::String; continue;
            case State::Ground: break;
        }
        switch (byte) {
            case 0x1B: screen.state = State::Escape; break;
            case '\n':
            case '\v':
            case '\f':
                screen.wrapPending = false;
                lineFeed(screen);
                break;
            case '\r':
                // Text rewritten in place after a CR counts as a new line, so lastLine holds the
                // latest version.
                endLine(screen);
                screen.place.column = 1;
                screen.wrapPending = false;
                break;
            case '\b':
                screen.place.column = std::max(1, screen.place.column - 1);
                screen.wrapPending = false;
                break;
            case '\t': screen.place.column = std::min(screen.columns, (screen.place.column + 8) / 8 * 8 + 1); break;
            default:
                if (byte >= 0x20 && byte != 0x7F) printable(screen, byte);
                break;
        }
    }
}

int reportRow(const DoorScreen& screen) {
    // Leaving the alternate screen brings the main one back, with its cursor.
    const ScreenPlace& place = screen.alternate ? screen.mainScreen : screen.place;
    // Row 12 at column 1 can be written on, giving 12; at column 5 the line is begun, giving 13.
    const int belowCursor = place.row + (place.column > 1 || screen.wrapPending ? 1 : 0);
    // A counted row names no place on the screen, so no row is returned: -1 when the cursor stands
    // inside a line, 0 when at its start.
    if (!place.absolute) return belowCursor > place.row ? -1 : 0;
    // Text may stand below the cursor: row 12, column 1, with text down to 20 gives 21. With text
    // on the last row the result is one more than rows.
    return std::max(belowCursor, place.lowestText + 1);
}

}  // namespace qgate::call
