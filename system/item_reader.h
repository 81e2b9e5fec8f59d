// The door's only access to files: text files opened for reading under file
// numbers 1 to 255 and handed out front to back as items or whole lines.
//
// Bytes are read in DOS text form: a file ends at its physical end or at the
// first Ctrl-Z; NUL bytes are dropped; a line ends at CR (with a following LF),
// or at a LF not behind a CR (with a following CR), since drop files and
// configuration files written on Linux end their lines with LF alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/run_time_error.h"

namespace qgate {

inline constexpr std::size_t inputBufferSize = 512;

// The longest item or line, as BASIC's strings were: a longer one is error 14,
// "Out of string space", at its read, so that a line of many megabytes costs
// the door no more memory than this.
inline constexpr std::size_t maximumTextLength = 32767;

// One open file: the system's handle and the block of it being handed out.
struct InputFile {
    int fileNumber = 0;
    int fd = -1;
    std::array<unsigned char, inputBufferSize> buffer{};
    std::size_t count = 0;          // valid bytes in buffer
    std::size_t index = 0;          // next byte to hand out
    bool atEnd = false;             // set at the end of the file, never cleared
    std::uint64_t bufferStart = 0;  // the file's offset of buffer[0]
};

// The open-file table: at most one entry per file number. Entries live until
// closeAllFiles; the handles are not closed by destruction.
struct ItemReader {
    std::vector<InputFile> files;
};

// Opens the named file, relative to the current directory, for reading only.
// Raises 52 (empty name, number outside 1 to 255), 55 (number already open),
// 53, 70, 75 or 76 when the system refuses, and 75 for anything but a regular
// file (a directory, FIFO, device or socket).
void openForInput(ItemReader& reader, std::string_view name, int fileNumber,
                  const CallSite& site = CallSite::current());

// The next item: separated by commas or line ends, optionally in double quotes.
// Raises 52 (number not open), 62 (at the end), 70 or 75 (read failure), 14
// (more than maximumTextLength bytes gathered).
// A hang-up while the file is read takes the door's normal end (NormalEnd).
std::string readItem(ItemReader& reader, int fileNumber, const CallSite& site = CallSite::current());

// The next whole line, commas and double quotes included, blanks trimmed.
// Raises the same numbers as readItem.
std::string readLine(ItemReader& reader, int fileNumber, const CallSite& site = CallSite::current());

// How many bytes of the open file the reads so far have taken, terminators
// included: where the next read starts. For the set-up check, which names the
// line each item came from. Raises 52 when the number is not open.
std::uint64_t consumedBytes(const ItemReader& reader, int fileNumber, const CallSite& site = CallSite::current());

// Closes every open file; called only at the program's ends.
void closeAllFiles(ItemReader& reader);

}  // namespace qgate
