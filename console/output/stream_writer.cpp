/*
 * Turns text into stream bytes and returns them, tracking column and byte count in the caller's
 * StreamState. Two paths share one byte writer; only streamPrint adds fit and zone breaks. Calls
 * must follow output order, as each starts from the column left before.
 */
#include "console/output/stream_writer.h"

namespace qgate {

namespace {

// Leaves stream.bytes alone, since callers add the finished string's size.
void endLine(StreamState& stream, std::string& out) {
    out += "\r\n";
    stream.column = 1;
}

void writeStreamByte(StreamState& stream, std::string& out, char c) {
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
        case 0: return;  // a stream never carries NUL
        case 10:
        case 13: endLine(stream, out); return;
        case 9:
            out += '\t';
            stream.column = 8 * ((stream.column + 8) / 8) + 1;
            return;
        case 11:
        case 12:
            out += c;
            stream.column = 1;
            return;
        default:
            out += c;
            ++stream.column;
            return;
    }
}

}  // namespace

std::string streamLineEnd(StreamState& stream) {
    stream.column = 1;
    stream.bytes += 2;
    return "\r\n";
}

std::string streamBytes(StreamState& stream, std::string_view bytes) {
    std::string out;
    for (char c : bytes) writeStreamByte(stream, out, c);
    stream.bytes += out.size();
    return out;
}

std::string streamPrint(StreamState& stream, std::string_view text, PrintEnd end) {
    std::string out;
    int length = static_cast<int>(text.size());
    // At column 71, 10 bytes stay and 11 start a new line; at column 1 long text just runs on.
    if (stream.column != 1 && length > 0 && length > 81 - stream.column) endLine(stream, out);
    for (char c : text) writeStreamByte(stream, out, c);
    switch (end) {
        case PrintEnd::NewLine: endLine(stream, out); break;
        case PrintEnd::Stay: break;
        case PrintEnd::NextZone: {
            int spaces = 14 - ((stream.column - 1) % 14);
            // The next zone needs 14 free columns: from 43 it moves to 57, from 57 it ends the
            // line.
            if (81 - stream.column >= spaces + 14) {
                out.append(static_cast<std::size_t>(spaces), ' ');
                stream.column += spaces;
            } else {
                endLine(stream, out);
            }
            break;
        }
    }
    stream.bytes += out.size();
    return out;
}

}  // namespace qgate
