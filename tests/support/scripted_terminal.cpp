// The scripted terminal's emulator and its port: the sequences the console's
// renderer and a simple command use, the queries and their answers, and the
// scripted input with its virtual clock.
#include "tests/support/scripted_terminal.h"

namespace qgate {

// Steps a state machine one byte at a time. The state outlives the call, so a sequence split
// between two writes is read as if it came whole. Ground draws or acts, Escape looks at the one
// byte after ESC, Csi gathers until a final byte, and the two String states swallow a string's
// text undrawn.
void TerminalScreen::feedByte(unsigned char b) {
    switch (state) {
        case State::Ground: return ground(b);
        case State::Escape: return escape(b);
        case State::Csi: return csi(b);
        case State::String:
            // BEL ends a string at once. ESC ends it only if a backslash follows, so StringEscape
            // waits for that byte and otherwise goes back to swallowing.
            if (b == 0x07)
                state = State::Ground;
            else if (b == 0x1B)
                state = State::StringEscape;
            return;
        case State::StringEscape: state = b == '\\' ? State::Ground : State::String; return;
    }
}

// Lets the model interpret the bytes, then copies its whole screen back, so that tests read the
// same cells, cursor and counters whichever emulator plays.
void TerminalScreen::feedAnsiSys(std::string_view bytes) {
    AnsiSysTerminal& model = *ansiSys;
    qgate::feed(model, bytes);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const AnsiSysCell& shown = model.at(r, c);
            // The bold flag stays false because this terminal shows SGR 1 in the attribute's
            // bright bit, not as a bold font.
            at(r, c) = MirrorCell{cp437ToUnicode(shown.glyph), shown.attribute, false, shown.draws, shown.junk};
        }
    }
    row = model.row;
    column = model.column;
    // The model keeps running totals, so these two are assigned. The query counters below are
    // added to instead, because the model's request list holds just what came since it was last
    // cleared.
    glyphWrites = model.glyphsDrawn;
    bells = model.bells;
    for (const AnsiSysRequest& request : model.requests) {
        if (request.final == 'c') {
            ++attributeRequests;
            queries.push_back(Query::DeviceAttributes);
        } else if (request.parameter == 6) {
            ++positionRequests;
            queries.push_back(Query::CursorPosition);
        } else {
            ++statusRequests;
            queries.push_back(Query::Status);
        }
        // The position comes from the request, not from the cursor copied above, which bytes
        // behind the query may have moved.
        queryPositions.emplace_back(request.row, request.column);
    }
    // Without this the next call would count and answer the same requests again.
    model.requests.clear();
}

// Handles a byte outside any sequence. The order of the tests matters: an unfinished UTF-8
// character is settled first, then ESC, then DoorWay's literal byte, and only then control bytes
// and glyphs.
void TerminalScreen::ground(unsigned char b) {
    if (utf8 && utf8Left > 0) {
        // Each continuation byte adds six bits. For E2 82 AC the lead byte leaves 2, then 2 * 64 +
        // 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC, drawn once utf8Left reaches 0.
        if ((b & 0xC0) == 0x80) {
            utf8Code = (utf8Code << 6) | (b & 0x3F);
            if (--utf8Left == 0) glyph(utf8Code);
            return;
        }
        // The character was cut short: a replacement glyph stands for it, and the byte that broke
        // it is still handled below on its own account.
        utf8Left = 0;
        glyph(U'\uFFFD');
    }
    if (b == 0x1B) {
        state = State::Escape;
        return;
    }
    if (literalNext) {
        literalNext = false;
        return glyph(cp437ToUnicode(b));
    }
    if (b == 0 && doorWay) {
        literalNext = true;  // CTerm in DoorWay: the byte after NUL is drawn as its glyph
        return;
    }
    if (b < 0x20) return control(b);
    if (!utf8 || b < 0x80) return glyph(b < 0x80 ? b : cp437ToUnicode(b));
    // Lead bytes start at C2 because C0 and C1 could begin only overlong forms, and stop at F4
    // because higher ones lie beyond U+10FFFF. Those, and a continuation byte with no lead, draw
    // the replacement glyph.
    if (b >= 0xC2 && b <= 0xDF) {
        utf8Code = b & 0x1F;
        utf8Left = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8Code = b & 0x0F;
        utf8Left = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8Code = b & 0x07;
        utf8Left = 3;
    } else {
        glyph(U'\uFFFD');
    }
}

void TerminalScreen::control(unsigned char b) {
    // A control byte, even BEL, comes between a glyph and a REP, so nothing is left to repeat.
    lastGlyph.reset();
    switch (b) {
        case 0x07:  // BEL
            ++bells;
            return;
        case 0x08:  // BS
            if (column > 1) --column;
            pendingWrap = false;
            return;
        case 0x0A:  // LF
            lineFeed();
            return;
        case 0x0D:  // CR
            column = 1;
            pendingWrap = false;
            return;
        default: return;
    }
}

// Moves down without touching the column. Only the bottom row of the scroll region scrolls, and
// just the rows of that region; below the region the cursor goes down and stops at the screen's
// last row.
void TerminalScreen::lineFeed() {
    pendingWrap = false;
    if (row == scrollBottom) {
        for (int r = scrollTop; r < scrollBottom; ++r)
            for (int c = 1; c <= columns; ++c) at(r, c) = at(r + 1, c);
        // The new row takes the colours now selected, not the default ones.
        for (int c = 1; c <= columns; ++c) at(scrollBottom, c) = blank();
    } else if (row < rows) {
        ++row;
    }
}

void TerminalScreen::glyph(char32_t code) {
    // The wrap is put off: a glyph in column 80 of 80 leaves the cursor there with pendingWrap
    // set, and only the next glyph moves to column 1 of the next row, scrolling if need be. So a
    // full last row does not scroll by itself, unlike in the ANSI.SYS model.
    if (pendingWrap && autowrap) {
        column = 1;
        lineFeed();
    }
    pendingWrap = false;
    MirrorCell& cell = at(row, column);
    cell.glyph = code;
    cell.junk = false;
    cell.attribute = currentAttribute();
    // Bold is noted apart only where SGR 1 changes the font; where it means bright,
    // currentAttribute already holds it.
    cell.bold = bold && !boldIsBright;
    ++cell.draws;
    ++glyphWrites;
    lastGlyph = code;
    if (column < columns)
        ++column;
    else if (autowrap)
        pendingWrap = true;
}

void TerminalScreen::escape(unsigned char b) {
    switch (b) {
        case '[':
            state = State::Csi;
            sequence.clear();
            return;
        case ']':
        case 'P':
        case '_':
        case '^': state = State::String; return;
        // Any other byte ends the sequence here, undrawn but recorded, so that a test can see what
        // the emulator did not understand.
        default:
            state = State::Ground;
            unknownSequences.push_back(std::string("\x1B") + static_cast<char>(b));
            return;
    }
}

void TerminalScreen::csi(unsigned char b) {
    // Bytes 40 to 7E hex end the sequence. The state returns to Ground first, and the parameters
    // stay in sequence until the next CSI clears it.
    if (b >= 0x40 && b <= 0x7E) {
        state = State::Ground;
        controlSequence(static_cast<char>(b));
        return;
    }
    if (b < 0x20) return control(b);  // C0 inside a sequence acts at once
    sequence += static_cast<char>(b);
}

// Starts with one value left out and adds another at each separator, so the list is never empty:
// "" gives {-1}, "5;;7" gives {5, -1, 7}. Characters other than digits and separators are skipped.
std::vector<int> TerminalScreen::numbers(std::string_view text) {
    std::vector<int> values{-1};
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            int& v = values.back();
            v = (v < 0 ? 0 : v * 10) + (c - '0');
        } else if (c == ';' || c == ':') {
            values.push_back(-1);
        }
    }
    return values;
}

// An explicit 0 is returned as 0, not as the fallback; callers for which 0 means 1 raise it
// themselves.
int TerminalScreen::orDefault(const std::vector<int>& values, std::size_t index, int fallback) {
    return index < values.size() && values[index] >= 0 ? values[index] : fallback;
}

void TerminalScreen::controlSequence(char final) {
    // Taken and cleared before anything else, so that REP works only right behind a glyph; any
    // other sequence in between uses it up.
    std::optional<char32_t> repeated = lastGlyph;
    lastGlyph.reset();
    // Splits a leading private marker and a trailing space from the numbers. "?25" gives marker
    // '?' and body "25"; "2 " gives the number 2 with space set. The unsplit sequence is kept for
    // reporting an unknown one.
    char marker =
        !sequence.empty() && std::string_view("?=><").find(sequence[0]) != std::string_view::npos ? sequence[0] : 0;
    std::string body = marker ? sequence.substr(1) : sequence;
    bool space = !body.empty() && body.back() == ' ';
    if (space) body.pop_back();
    std::vector<int> p = numbers(body);
    auto unknown = [&] { unknownSequences.push_back("\x1B[" + sequence + final); };

    if (space) {
        if (final == 'q' && !marker)
            cursorStyle = orDefault(p, 0, 0);  // DECSCUSR
        else
            unknown();
        return;
    }
    switch (marker) {
        case '?':
            if (final == 'h' || final == 'l') {  // DECSET / DECRST
                int mode = orDefault(p, 0, 0);
                if (mode == 25)
                    cursorVisible = final == 'h';  // DECTCEM
                else if (mode == 7)
                    autowrap = final == 'h';  // DECAWM
                else
                    unknown();
            } else if (final == 'u') {  // kitty keyboard: query flags
                ++kittyQueries;
                queries.push_back(Query::KittyFlags);
                queryPositions.emplace_back(row, column);
            } else {
                unknown();
            }
            return;
        case '>':
            if (final == 'u')
                kittyFlags.push_back(orDefault(p, 0, 0));  // kitty keyboard: push
            else
                unknown();
            return;
        case '<':
            if (final == 'u') {  // kitty keyboard: pop
                // Pops one entry when no count is given, and stops quietly when the stack runs
                // out.
                for (int n = orDefault(p, 0, 1); n > 0 && !kittyFlags.empty(); --n) kittyFlags.pop_back();
            } else {
                unknown();
            }
            return;
        case '=':
            if ((final == 'h' || final == 'l') && orDefault(p, 0, 0) == 255)
                doorWay = final == 'h';  // CTerm DoorWay
            else
                unknown();
            return;
        default: break;
    }
    switch (final) {
        case 'H':
        case 'f':  // CUP
            // Clamping covers both ends: on 25 by 80, CSI 99;0 H goes to row 25, column 1. The
            // position counts from the screen's top, not from the scroll region's.
            row = std::clamp(orDefault(p, 0, 1), 1, rows);
            column = std::clamp(orDefault(p, 1, 1), 1, columns);
            pendingWrap = false;
            return;
        case 'A':  // CUU
            row = std::max(1, row - std::max(1, orDefault(p, 0, 1)));
            pendingWrap = false;
            return;
        case 'B':  // CUD
            row = std::min(rows, row + std::max(1, orDefault(p, 0, 1)));
            pendingWrap = false;
            return;
        case 'C':  // CUF
            column = std::min(columns, column + std::max(1, orDefault(p, 0, 1)));
            pendingWrap = false;
            return;
        case 'D':  // CUB
            column = std::max(1, column - std::max(1, orDefault(p, 0, 1)));
            pendingWrap = false;
            return;
        case 'r':  // DECSTBM; homes the cursor
            scrollTop = std::clamp(orDefault(p, 0, 1), 1, rows);
            scrollBottom = std::clamp(orDefault(p, 1, rows), 1, rows);
            // A region needs at least two rows; CSI 5;3 r or CSI 5;5 r selects the whole screen
            // instead.
            if (scrollBottom <= scrollTop) {
                scrollTop = 1;
                scrollBottom = rows;
            }
            row = 1;
            column = 1;
            pendingWrap = false;
            return;
        case 'J': {  // ED
            int mode = orDefault(p, 0, 0);
            // Cells are counted from 0 row by row, with last just past the end. At row 2, column 5
            // of 80 columns, mode 0 starts at 84, the cursor's cell, and mode 1 stops before 85,
            // so both erase that cell. The cursor stays where it is.
            int first = mode == 0 ? (row - 1) * columns + (column - 1) : 0;
            int last = mode == 1 ? (row - 1) * columns + column : rows * columns;
            for (int i = first; i < last; ++i) at(i / columns + 1, i % columns + 1) = blank();
            return;
        }
        case 'K': {  // EL: 0 to the end of the line, 1 from its start, 2 all of it
            int mode = orDefault(p, 0, 0);
            int from = mode == 0 ? column : 1;
            int to = mode == 1 ? column : columns;
            for (int c = from; c <= to; ++c) at(row, c) = blank();
            pendingWrap = false;
            return;
        }
        case 'X':  // ECH
            for (int c = column; c < column + std::max(1, orDefault(p, 0, 1)) && c <= columns; ++c)
                at(row, c) = blank();
            pendingWrap = false;
            return;
        case 's':  // SCOSC: save cursor
            savedCursor = std::pair{row, column};
            return;
        case 'u':  // SCORC: restore cursor
            // With nothing saved the cursor stays put, though a wrap put off is still dropped.
            if (savedCursor) std::tie(row, column) = *savedCursor;
            pendingWrap = false;
            return;
        case 'm': graphicRendition(p); return;  // SGR
        case 'b':                               // REP
            if (ignoresRepeat) return;          // as pyte and libvterm: not drawn, not shown
            if (!repeated) unknown();
            // Each copy goes through glyph, so repeats wrap and scroll as typed text would.
            for (int n = std::max(1, orDefault(p, 0, 1)); repeated && n > 0; --n) glyph(*repeated);
            // The copies have set lastGlyph again; clearing it keeps a second REP from repeating
            // them.
            lastGlyph.reset();
            return;
        case 'n':  // DSR
            if (orDefault(p, 0, 0) == 6) {
                ++positionRequests;
                queries.push_back(Query::CursorPosition);
                queryPositions.emplace_back(row, column);
            } else if (orDefault(p, 0, 0) == 5) {
                ++statusRequests;
                queries.push_back(Query::Status);
                queryPositions.emplace_back(row, column);
            } else {
                unknown();
            }
            return;
        case 'c':  // DA1
            if (orDefault(p, 0, 0) == 0) {
                ++attributeRequests;
                queries.push_back(Query::DeviceAttributes);
                queryPositions.emplace_back(row, column);
            } else {
                unknown();
            }
            return;
        default: unknown(); return;
    }
}

// Applies the numbers from left to right, so later ones win. A bare CSI m arrives as {-1} and
// resets, like 0. With 0;1;31 the attribute becomes 0C hex where bold is bright (PC red 4 plus 8),
// and 04 with a bold cell elsewhere.
void TerminalScreen::graphicRendition(const std::vector<int>& p) {
    for (int v : p) {
        if (v <= 0) {
            foreground = 7;
            background = 0;
            bold = blink = brightForeground = false;
        } else if (v == 1) {
            bold = true;
        } else if (v == 5) {
            blink = true;
        } else if (v == 22) {
            bold = false;
        } else if (v == 25) {
            blink = false;
        } else if (v >= 30 && v <= 37) {
            foreground = v - 30;
            // Undoes the brightness that 90 to 97 set; bold is separate and stays.
            brightForeground = false;
        } else if (v == 39) {
            foreground = 7;
            brightForeground = false;
        } else if (v >= 40 && v <= 47) {
            background = v - 40;
        } else if (v == 49) {
            background = 0;
        } else if (v >= 90 && v <= 97) {
            foreground = v - 90;
            brightForeground = true;
        } else if (v >= 100 && v <= 107) {
            background = v - 100;
        } else {
            unknownSequences.push_back("SGR " + std::to_string(v));
        }
    }
}

// Plays a blocking read without waiting: whenever nothing is due, the clock jumps to the next
// event or to the deadline, whichever comes first, and the loop looks again.
ReadStatus ScriptedTerminal::readScripted(std::string& into, Clock::time_point deadline) {
    // Catches a console that polls in a loop. The count restarts when input is delivered or a read
    // or sleep runs to its deadline, so only reads that get nowhere add up.
    if (++readsWithoutProgress > 2'000'000)
        throw ScriptExhausted("the console keeps reading without time passing or input arriving");
    for (;;) {
        if (hangupRequested()) return ReadStatus::Hangup;
        // The order decides ties: a hangup beats input that is already due, and due input beats
        // the end of input, so bytes scripted for the moment of the end are still read.
        if (!pending.empty() && pending.front().at <= clock) {
            deliver(into);
            readsWithoutProgress = 0;
            return ReadStatus::Data;
        }
        if (inputEnd && clock >= *inputEnd) return ReadStatus::EndOfInput;
        // Finds the earliest of the next chunk, the hangup and the end of input. With the clock at
        // 0 ms, a deadline of 50 and a chunk at 20, the clock moves to 20 and the next pass
        // delivers the chunk.
        std::optional<Clock::time_point> next;
        if (!pending.empty()) next = pending.front().at;
        if (hangup && (!next || *hangup < *next)) next = hangup;
        if (inputEnd && (!next || *inputEnd < *next)) next = inputEnd;
        if (next && *next <= deadline) {
            clock = std::max(clock, *next);
            // Answers of the terminal do not trigger the hook, only scripted input at the front of
            // the queue. The loop then starts over, so whatever the hook changes is taken into
            // account.
            if (beforeScriptedInput && !pending.empty() && pending.front().at <= clock && !pending.front().answer)
                beforeScriptedInput();
            continue;
        }
        // The largest time point means waiting without limit, and no event is left to end that
        // wait.
        if (deadline == Clock::time_point::max())
            throw ScriptExhausted("the console waits for input that the script never sends");
        if (deadline > clock) {
            clock = deadline;
            readsWithoutProgress = 0;
        }
        return ReadStatus::Timeout;
    }
}

void ScriptedTerminal::write(std::string_view bytes) {
    LogEntry entry{Direction::Output, clock, std::string(bytes)};
    if (options.outputIsTerminal) {
        // The counters run on over the whole test, so the entry gets the difference that this
        // write made.
        int glyphs = screen.glyphWrites;
        int status = screen.statusRequests;
        screen.feed(bytes);
        entry.glyphs = screen.glyphWrites - glyphs;
        entry.statusRequests = screen.statusRequests - status;
        answerQueries();
    }
    // Time is added after the answers are scheduled, so their latency runs from the start of the
    // write. With a latency of 2 ms and a write of 5 ms, the answer is already due at the next
    // read. The log entry keeps the starting time.
    clock += options.writeTakes;
    log.push_back(entry);
    if (afterWrite) afterWrite(log.back());
}

void ScriptedTerminal::writeInputTerminal(std::string_view bytes) {
    // Acts only when keys come from a terminal and output is redirected; otherwise the bytes are
    // dropped and not logged.
    if (!options.inputIsTerminal || options.outputIsTerminal) return;
    screen.feed(bytes);
    log.push_back({Direction::InputTerminalOutput, clock, std::string(bytes)});
    answerQueries();
}

bool ScriptedTerminal::sleepScripted(Clock::time_point deadline) {
    // A hangup at or before the deadline cuts the sleep short and returns false; the clock stops
    // at the hangup and never runs back.
    if (hangup && *hangup <= deadline) {
        clock = std::max(clock, *hangup);
        return false;
    }
    if (deadline == Clock::time_point::max()) throw ScriptExhausted("the console sleeps for ever");
    clock = std::max(clock, deadline);
    readsWithoutProgress = 0;
    return true;
}

void ScriptedTerminal::schedule(Clock::time_point when, std::string_view bytes, bool answer, bool answerEnds) {
    if (bytes.empty()) return;
    // Finds the place behind chunks of the same time, so equal times keep the order of scheduling:
    // a new chunk for 10 ms goes third among 10, 10 and 20.
    auto place = std::upper_bound(pending.begin(), pending.end(), when,
                                  [](Clock::time_point t, const Chunk& chunk) { return t < chunk.at; });
    pending.insert(place, Chunk{when, std::string(bytes), answer, answerEnds});
}

void ScriptedTerminal::keepAnswersWhole() {
    // Matters only when part of an answer has been delivered and a typed chunk is next. Say a
    // six-byte answer comes at 2, 32, 62, 92, 122 and 152 ms and a key at 40: the key is moved to
    // 152, behind the last byte. If no answer piece is left in the queue, the key goes through.
    if (!answerInProgress || pending.empty() || pending.front().answer) return;
    auto rest = std::find_if(pending.begin(), pending.end(), [](const Chunk& chunk) { return chunk.answer; });
    if (rest == pending.end()) return;
    Chunk typed = pending.front();
    pending.erase(pending.begin());
    // Searched afresh, because erasing from the vector made the earlier iterator invalid.
    rest = std::find_if(pending.begin(), pending.end(),
                        [](const Chunk& chunk) { return chunk.answerEnds && chunk.answer; });
    typed.at = rest->at;
    pending.insert(rest + 1, typed);
}

void ScriptedTerminal::deliver(std::string& into) {
    std::string delivered;
    bool answer = pending.front().answer;
    if (!options.inputIsTerminal) {
        Chunk& first = pending.front();
        // One byte is handed over for each read, and the chunk stays at the front until it is used
        // up.
        delivered = first.bytes.substr(0, 1);
        first.bytes.erase(0, 1);
        if (first.bytes.empty()) pending.erase(pending.begin());
    } else {
        // As the real port, at most one buffer of 4 KB a read.
        while (!pending.empty() && pending.front().at <= clock && delivered.size() < readBufferSize) {
            keepAnswersWhole();
            // Holding back a typed chunk may have brought one to the front that is not due yet.
            if (pending.front().at > clock) break;
            Chunk& first = pending.front();
            if (first.answer) answerInProgress = !first.answerEnds;
            // A paste of 5000 bytes gives 4096 in one read and leaves 904 at the front for the
            // next.
            std::size_t take = std::min(first.bytes.size(), readBufferSize - delivered.size());
            delivered += first.bytes.substr(0, take);
            // The log calls a read an answer only if every chunk in it was one; a single typed
            // chunk makes it input.
            answer = answer && first.answer;
            first.bytes.erase(0, take);
            if (first.bytes.empty()) pending.erase(pending.begin());
        }
    }
    into += delivered;
    LogEntry entry{Direction::Input, clock, delivered};
    entry.answer = answer;
    log.push_back(entry);
}

// Empties both lists before deciding on replies, so that a silent terminal does not pile up
// queries. What is asked but not answered is simply skipped.
void ScriptedTerminal::answerQueries() {
    std::vector<TerminalScreen::Query> asked;
    asked.swap(screen.queries);
    std::vector<std::pair<int, int>> positions;
    positions.swap(screen.queryPositions);
    if (options.emulator == Emulator::Silent) return;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        TerminalScreen::Query query = asked[i];
        bool cprOnly = options.emulator == Emulator::CprOnly;
        std::string reply;
        switch (query) {
            case TerminalScreen::Query::CursorPosition:  // CPR
                // Reports where the cursor stood when the query came, since later bytes of the
                // same write may have moved it.
                reply = "\x1B[" + std::to_string(positions[i].first) + ";" + std::to_string(positions[i].second) + "R";
                break;
            case TerminalScreen::Query::Status:  // DSR: terminal OK
                // Qodem's ANSI mode answers DSR 6 alone.
                if (options.emulator == Emulator::NoStatus || cprOnly) continue;
                reply = options.emulator == Emulator::AnsiSys ? ansiSysAnswer("5", 'n', AnsiSysQueries::Qodem, 1, 1)
                                                              : "\x1B[0n";
                if (reply.empty()) continue;
                break;
            case TerminalScreen::Query::DeviceAttributes:  // DA1
                if (cprOnly) continue;
                if (options.emulator == Emulator::SyncTerm)
                    reply = "\x1B[=67;84;101;114;109;1;316c";
                else if (options.emulator == Emulator::AnsiSys)
                    reply = ansiSysAnswer("", 'c', AnsiSysQueries::Qodem, 1, 1);
                else
                    reply = "\x1B[?1;2c";
                break;
            case TerminalScreen::Query::KittyFlags:
                if (options.emulator != Emulator::Kitty) continue;
                // The top of the stack holds the flags in force; an empty stack reports 0.
                reply = "\x1B[?" + std::to_string(screen.kittyFlags.empty() ? 0 : screen.kittyFlags.back()) + "u";
                break;
        }
        scheduleAnswer(reply);
    }
}

void ScriptedTerminal::scheduleAnswer(const std::string& reply) {
    // Starts no earlier than the time kept from the answer before, so a later query does not get
    // in front of it; at equal times the order of scheduling decides.
    Clock::time_point when = std::max(clock + options.answerLatency, lastAnswerAt);
    if (inputEnd && when >= *inputEnd) return;  // the terminal has gone by then
    switch (options.answerTiming) {
        case AnswerTiming::Whole: schedule(when, reply, true); break;
        case AnswerTiming::ByteByByte:
            // Only the last byte is marked as the answer's end, which is what keepAnswersWhole
            // looks for.
            for (std::size_t i = 0; i < reply.size(); ++i, when += options.answerGap)
                schedule(when, reply.substr(i, 1), true, i + 1 == reply.size());
            // The loop has stepped one gap too far: six bytes from 2 ms at 30 ms each leave 182,
            // while the last byte is due at 152.
            when -= options.answerGap;
            break;
        case AnswerTiming::SplitInTwo:
            // An odd length puts the extra byte in the second part: 7 bytes go as 3 and 4. The
            // first part is marked as not ending the answer.
            schedule(when, reply.substr(0, reply.size() / 2), true, false);
            when += options.answerGap;
            schedule(when, reply.substr(reply.size() / 2), true);
            break;
        case AnswerTiming::Twice:
            schedule(when, reply, true);
            schedule(when + options.answerGap, reply, true);
            break;
    }
    lastAnswerAt = when;
}
}  // namespace qgate
