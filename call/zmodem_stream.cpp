#include "call/zmodem_stream.h"

#include <cstring>

namespace qgate::call {

namespace {

constexpr char pad = '*';
constexpr char zdle = '\x18';
constexpr int zrqinit = 0;
constexpr int zsinit = 2;
constexpr int zskip = 5;
constexpr int zack = 3;
constexpr int zfile = 4;
constexpr int zfin = 8;
constexpr int zdata = 10;
constexpr int zcommand = 18;
constexpr std::size_t hexDigits = 14;        // type, four flags, CRC-16
constexpr std::size_t crc16HeaderBytes = 7;  // the same, binary
constexpr std::size_t crc32HeaderBytes = 9;  // with a CRC-32
constexpr std::size_t fileInfoLimit = 4096;

// Whether the held bytes after a ZFIN turned out the sender's or the door's.
enum class Take { Pending, Sender, Door };

bool isFlowControl(unsigned char c) { return c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93; }
bool isCancelNoise(unsigned char c) {
    return c == 0x18 || c == 0x08 || isFlowControl(c) || c == 0x0D || c == 0x0A || c == 0x8D || c == 0x8A;
}
bool isLineEnd(unsigned char c) { return c == 0x0D || c == 0x8D || c == 0x0A || c == 0x8A || c == 0x11; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte a ZDLE escape stands for.
char unescape(char c) {
    if (c == 'l') return '\x7F';
    if (c == 'm') return '\xFF';
    return static_cast<char>(c ^ 0x40);
}

bool isFrameEnd(char c) { return c >= 'h' && c <= 'k'; }  // ZCRCE, ZCRCG, ZCRCQ, ZCRCW

Take takeByte(ZmodemStream& s, char c);

Take headerDone(ZmodemStream& s, int type) {
    s.lastHeader = type;
    if (type != zfile) s.headerSinceFile = true;
    s.padsSeen = 0;
    s.zdleSeen = false;
    const bool crc32 = s.form == 'C' || s.form == 'D';
    s.form = 0;
    s.header.clear();
    if (type == zfin) {
        s.part = StreamPart::Finishing;
        s.finished = true;
        s.senderFinished = true;
        if (s.abandoned) s.replies += hexHeader(zfin);
        return Take::Sender;
    }
    if (type == zrqinit && s.abandoned && s.textSeen) {
        s.newSession = true;
        return Take::Door;
    }
    const bool wasFinished = s.finished;
    if (type == zfile || type == zdata || type == zsinit || type == zcommand) {
        s.part = StreamPart::Data;
        s.crcLeft = 0;
        s.escaped = false;
        s.crcBytes = crc32 ? 4 : 2;
        s.collecting = type == zfile;
        s.fileInfo.clear();
        // After the end its subpackets are held too, until they end.
        return Take::Pending;
    }
    s.part = wasFinished ? StreamPart::Finishing : StreamPart::Frames;
    return wasFinished ? Take::Sender : Take::Pending;
}

// Not a header after all: after the ZFIN the held bytes are the door's; before
// it the byte is looked at again between frames.
Take notAHeader(ZmodemStream& s, char c) {
    s.padsSeen = 0;
    s.zdleSeen = false;
    s.form = 0;
    s.header.clear();
    if (s.finished) return Take::Door;
    s.part = StreamPart::Frames;
    return takeByte(s, c);
}

// A binary byte, ZDLE-escaped or not: true with `out` set when it stands for one.
bool decodeBinary(ZmodemStream& s, char c, char& out) {
    if (s.escaped) {
        if (c == zdle) return false;  // CANs in a row, as a cancel has them
        s.escaped = false;
        out = unescape(c);
        return true;
    }
    if (c == zdle) {
        s.escaped = true;
        return false;
    }
    if (isFlowControl(static_cast<unsigned char>(c))) return false;
    out = c;
    return true;
}

Take takeHeaderByte(ZmodemStream& s, char c) {
    if (!s.zdleSeen) {
        if (c == pad) {
            ++s.padsSeen;
            return Take::Pending;
        }
        if (c == zdle) {
            s.zdleSeen = true;
            return Take::Pending;
        }
        return notAHeader(s, c);
    }
    if (s.form == 0) {
        if (c == 'B' || c == 'A' || c == 'C' || c == 'D') {
            s.form = c;
            s.escaped = false;
            return Take::Pending;
        }
        return notAHeader(s, c);
    }
    if (s.form == 'B') {
        if (hexValue(c) < 0) return notAHeader(s, c);
        s.header += c;
        if (s.header.size() < hexDigits) return Take::Pending;
        const int type = hexValue(s.header[0]) * 16 + hexValue(s.header[1]);
        // CR, LF and, but after ZFIN and ZACK, an XON end the line.
        s.lineEndLeft = (type == zfin || type == zack) ? 2 : 3;
        return headerDone(s, type);
    }
    char decoded = 0;
    if (!decodeBinary(s, c, decoded)) return Take::Pending;
    s.header += decoded;
    const std::size_t length = s.form == 'A' ? crc16HeaderBytes : crc32HeaderBytes;
    if (s.header.size() < length) return Take::Pending;
    s.lineEndLeft = 0;
    return headerDone(s, static_cast<unsigned char>(s.header[0]));
}

Take takeDataByte(ZmodemStream& s, char c) {
    // The line end of a hex header before its subpacket.
    if (s.lineEndLeft > 0 && !s.escaped && isLineEnd(static_cast<unsigned char>(c))) {
        --s.lineEndLeft;
        return Take::Pending;
    }
    s.lineEndLeft = 0;
    char decoded = 0;
    if (s.escaped && c != zdle && isFrameEnd(c)) {
        s.escaped = false;
        s.moreData = c == 'i' || c == 'j';
        s.crcLeft = s.crcBytes;
        s.part = StreamPart::Crc;
        return Take::Pending;
    }
    if (decodeBinary(s, c, decoded) && s.collecting && s.fileInfo.size() < fileInfoLimit) s.fileInfo += decoded;
    return Take::Pending;
}

Take takeCrcByte(ZmodemStream& s, char c) {
    char decoded = 0;
    if (!decodeBinary(s, c, decoded)) return Take::Pending;
    if (--s.crcLeft > 0) return Take::Pending;
    if (s.collecting) {
        // A sender that heard no answer sends its ZFILE again, with nothing between: one file still.
        AnnouncedFile file = parseFileInfo(s.fileInfo);
        if (!s.files.empty() && s.files.back().name == file.name && !s.headerSinceFile) s.files.pop_back();
        s.headerSinceFile = false;
        s.files.push_back(std::move(file));
        if (s.abandoned) s.replies += hexHeader(zskip);
        s.collecting = false;
        s.fileInfo.clear();
    }
    if (s.moreData) {
        s.part = StreamPart::Data;
    } else {
        s.part = s.finished ? StreamPart::Finishing : StreamPart::Frames;
    }
    return s.finished ? Take::Sender : Take::Pending;
}

Take takeBetweenFrames(ZmodemStream& s, char c) {
    if (s.lineEndLeft > 0 && isLineEnd(static_cast<unsigned char>(c))) {
        --s.lineEndLeft;
        return s.finished ? Take::Sender : Take::Pending;
    }
    s.lineEndLeft = 0;
    // A sender told to stop answers with CANs and backspaces of its own.
    if (s.abandoned && isCancelNoise(static_cast<unsigned char>(c))) {
        if (c == zdle) s.senderCancelled = true;
        // Before its cancel, a line end is of the sender's own line of text.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool lineEnd = u == 0x0D || u == 0x0A || u == 0x8D || u == 0x8A;
        if (!lineEnd || s.senderCancelled) return Take::Sender;
    }
    if (s.part == StreamPart::Finishing) {
        if (c == 'O') {
            if (++s.closingOs < 2) return Take::Pending;
            s.closed = true;
            s.part = StreamPart::Over;
            return Take::Sender;
        }
        if (s.closingOs > 0 || c != pad) return Take::Door;
    }
    if (c == pad) {
        s.part = StreamPart::Header;
        s.padsSeen = 1;
        s.zdleSeen = false;
        s.form = 0;
        s.header.clear();
    }
    return Take::Pending;
}

// Between frames again after the door's text, for the sender's next one.
void resumeAfterText(ZmodemStream& s) {
    s.textSeen = true;
    s.part = StreamPart::Finishing;
    s.padsSeen = 0;
    s.zdleSeen = false;
    s.form = 0;
    s.header.clear();
    s.closingOs = 0;
    s.lineEndLeft = 0;
}

Take takeByte(ZmodemStream& s, char c) {
    switch (s.part) {
        case StreamPart::Frames:
        case StreamPart::Finishing: return takeBetweenFrames(s, c);
        case StreamPart::Header: return takeHeaderByte(s, c);
        case StreamPart::Data: return takeDataByte(s, c);
        case StreamPart::Crc: return takeCrcByte(s, c);
        case StreamPart::Over: return Take::Door;
    }
    return Take::Door;
}

}  // namespace

void followStream(ZmodemStream& stream, std::string_view bytes, std::string& toReceiver, std::string& afterSession) {
    std::size_t index = 0;
    std::size_t spanStart = 0;  // the first byte for the receiver not yet appended
    while (index < bytes.size()) {
        if (stream.part == StreamPart::Over) {
            toReceiver.append(bytes.substr(spanStart, index - spanStart));
            afterSession.append(bytes.substr(index));
            return;
        }
        if (stream.finished) {
            // After the ZFIN each byte waits until it is known whose it is.
            toReceiver.append(bytes.substr(spanStart, index - spanStart));
            stream.held += bytes[index];
            const Take take = takeByte(stream, bytes[index]);
            ++index;
            spanStart = index;
            if (take == Take::Sender) {
                toReceiver += stream.held;
                stream.held.clear();
            } else if (take == Take::Door) {
                afterSession += stream.held;
                stream.held.clear();
                if (stream.abandoned && !stream.senderFinished && !stream.senderCancelled && !stream.newSession) {
                    // A sender that took the skip, not the cancel, writes its line and goes on to its ZFIN.
                    resumeAfterText(stream);
                } else {
                    stream.part = StreamPart::Over;
                }
            }
            continue;
        }
        if (stream.part == StreamPart::Data && !stream.escaped && !stream.collecting && stream.lineEndLeft == 0) {
            // A file's bytes: nothing to look at up to the next ZDLE.
            const void* found = std::memchr(bytes.data() + index, zdle, bytes.size() - index);
            if (found == nullptr) break;
            index = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        }
        takeByte(stream, bytes[index]);
        ++index;
    }
    toReceiver.append(bytes.substr(spanStart, bytes.size() - spanStart));
}

std::string hexHeader(int type) {
    const unsigned char bytes[5] = {static_cast<unsigned char>(type), 0, 0, 0, 0};
    // CRC-16/XMODEM of the type and the four flag bytes.
    unsigned crc = 0;
    for (const unsigned char byte : bytes) {
        crc ^= static_cast<unsigned>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    const char* digits = "0123456789abcdef";
    std::string header =
        "**\x18"
        "B";
    for (const unsigned char byte : bytes) {
        header += digits[byte >> 4];
        header += digits[byte & 15];
    }
    for (const unsigned value : {crc >> 8, crc & 0xFF}) {
        header += digits[value >> 4];
        header += digits[value & 15];
    }
    return header + "\r\x8A";
}

void abandonSession(ZmodemStream& stream) {
    if (stream.part == StreamPart::Over) return;
    // A file offered and not yet answered: the sender waits for its skip.
    if (stream.part == StreamPart::Frames && stream.lastHeader == zfile) stream.replies += hexHeader(zskip);
    stream.finished = true;
    stream.abandoned = true;
    if (stream.part == StreamPart::Frames) stream.part = StreamPart::Finishing;
}

std::string releaseHeldStream(ZmodemStream& stream) {
    if (!stream.finished || stream.part == StreamPart::Over) return {};
    stream.part = StreamPart::Over;
    std::string held;
    held.swap(stream.held);
    return held;
}

AnnouncedFile parseFileInfo(std::string_view info) {
    AnnouncedFile file;
    const std::size_t nameEnd = info.find('\0');
    file.name = std::string(info.substr(0, nameEnd));
    if (nameEnd == std::string_view::npos) return file;
    std::string_view rest = info.substr(nameEnd + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::uint64_t length = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 19) {
        length = length * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        ++digits;
    }
    if (digits > 0) file.length = length;
    return file;
}

}  // namespace qgate::call
