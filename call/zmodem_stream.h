// Following a Zmodem sender's frames through the door's output, so that the
// receiver gets the sender's bytes and nothing else: headers (hex, binary with
// CRC-16 or CRC-32), the data subpackets after ZFILE, ZDATA, ZSINIT and
// ZCOMMAND (ZDLE-escaped, so header look-alikes in a file's bytes stay data),
// the ZFIN, and the closing "OO". The first byte after that which is not the
// sender's is the door's own again. Whether the download worked is for the
// receiver to say; this only tells where the sender's bytes end, and what the
// sender announced of each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qgate::call {

// A file as its ZFILE header names it.
struct AnnouncedFile {
    std::string name;
    std::optional<std::uint64_t> length;  // none when the sender gave none
};

enum class StreamPart {
    Frames,     // between headers, looking for the next
    Header,     // inside one
    Data,       // inside a data subpacket
    Crc,        // the CRC after a data subpacket's end
    Finishing,  // after the sender's ZFIN: more ZFINs, then "OO"
    Over,       // every byte from here is the door's
};

struct ZmodemStream {
    StreamPart part = StreamPart::Frames;
    // The header being read: its form ('B' hex, 'A' CRC-16, 'C'/'D' CRC-32),
    // the pads and ZDLE before it, its bytes (hex digits, or decoded bytes).
    int padsSeen = 0;
    bool zdleSeen = false;
    char form = 0;
    std::string header;
    int lineEndLeft = 0;   // a hex header's CR, LF and XON still to come
    bool escaped = false;  // a ZDLE came in binary bytes, the next is escaped
    int crcBytes = 2;      // a subpacket's CRC: 4 after a CRC-32 header
    int crcLeft = 0;
    bool moreData = false;    // the subpacket's end said another follows
    bool collecting = false;  // a ZFILE's subpacket: its bytes are kept
    std::string fileInfo;
    int lastHeader = -1;           // the type of the last header read
    bool headerSinceFile = false;  // a header other than ZFILE came since the last file's
    int closingOs = 0;
    std::string held;              // bytes after the ZFIN that may still be the door's
    bool finished = false;         // the sender's ZFIN has come
    bool closed = false;           // and its "OO"
    bool abandoned = false;        // the receiver has gone first: the sender was told to stop
    bool senderFinished = false;   // the sender's own ZFIN has come
    bool senderCancelled = false;  // once abandoned, the sender answered the cancel with its own
    bool textSeen = false;         // once abandoned, the door's text came between the sender's frames
    bool newSession = false;       // and then a ZRQINIT: a new sender's, the door's to start a download with
    // Once abandoned, the receiver's answers that let the sender end: ZSKIP
    // for a file offered, ZFIN for its ZFIN. For the door, taken by the caller.
    std::string replies;
    std::vector<AnnouncedFile> files;
};

// Takes one read of the door's output: the sender's bytes are appended to
// `toReceiver`, the door's own after the session to `afterSession`.
void followStream(ZmodemStream& stream, std::string_view bytes, std::string& toReceiver, std::string& afterSession);

// The receiver has ended before the session did, and the sender was sent a
// cancel: what is left of its frames, and the CANs it answers with, are still
// the sender's, the first other byte is the door's, as after a ZFIN.
void abandonSession(ZmodemStream& stream);

// A hex header of the type with no flags, as a receiver sends it.
std::string hexHeader(int type);

// The bytes held back after the ZFIN, once nothing more has come: the door's.
std::string releaseHeldStream(ZmodemStream& stream);

// The name and length in a ZFILE subpacket: "name\0length mtime mode ...\0".
AnnouncedFile parseFileInfo(std::string_view info);

}  // namespace qgate::call
