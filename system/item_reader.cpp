#include "system/item_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "system/pending_hangup.h"
#include "system/run_end.h"

namespace qgate {

namespace {

// The answer of nextByte when the file has ended; not a failure.
constexpr int endOfFile = -1;

constexpr int nulByte = 0x00;
constexpr int lfByte = 0x0A;
constexpr int crByte = 0x0D;
constexpr int ctrlZByte = 0x1A;
constexpr int spaceByte = 0x20;
constexpr int quoteByte = 0x22;
constexpr int commaByte = 0x2C;

enum class CommaRule { EndsItem, BelongsToLine };

// Linux has no sharing violations; these are the refusals that stand for a
// file that someone else holds locked or busy.
bool isLockConflict(int error) {
#if EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK) return true;
#endif
    return error == EAGAIN || error == EBUSY || error == ETXTBSY;
}

// A name whose directory part does not lead to a directory is "Path not
// found", not "File not found".
bool directoryPartMissing(const std::string& name) {
    std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return false;
    std::string directory = slash == 0 ? std::string("/") : name.substr(0, slash);
    struct stat status;
    if (::stat(directory.c_str(), &status) == 0) return !S_ISDIR(status.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

ErrorNumber openFailure(const std::string& name, int error) {
    switch (error) {
        case ENOENT: return directoryPartMissing(name) ? ErrorNumber::PathNotFound : ErrorNumber::FileNotFound;
        case ENOTDIR: return ErrorNumber::PathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ENXIO:  // a socket, or a device with nothing behind it
        case ENODEV: return ErrorNumber::PathFileAccessError;
        default: return isLockConflict(error) ? ErrorNumber::PermissionDenied : ErrorNumber::FileNotFound;
    }
}

ErrorNumber readFailure(int error) {
    return isLockConflict(error) ? ErrorNumber::PermissionDenied : ErrorNumber::PathFileAccessError;
}

InputFile& openFile(ItemReader& reader, int fileNumber, const CallSite& site) {
    auto entry = std::find_if(reader.files.begin(), reader.files.end(),
                              [fileNumber](const InputFile& file) { return file.fileNumber == fileNumber; });
    if (entry == reader.files.end()) raise(ErrorNumber::BadFileNameOrNumber, site);
    return *entry;
}

// A file of many gigabytes takes long to read through: a hang-up meanwhile
// ends the door at the next block.
void refill(InputFile& file, const CallSite& site) {
    if (hangupArrived()) throw NormalEnd{};
    ssize_t got;
    do got = ::read(file.fd, file.buffer.data(), file.buffer.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) raise(readFailure(errno), site);
    file.bufferStart += file.count;
    file.count = static_cast<std::size_t>(got);
    file.index = 0;
}

// The next byte of the file, or endOfFile. NUL bytes are dropped here, so no
// rule above ever sees one: a CR NUL LF is a CR LF line end.
int nextByte(InputFile& file, const CallSite& site) {
    for (;;) {
        if (file.atEnd) return endOfFile;
        if (file.index == file.count) {
            refill(file, site);
            if (file.count == 0) {
                file.atEnd = true;
                return endOfFile;
            }
        }
        int byte = file.buffer[file.index];
        if (byte == ctrlZByte) {
            // Left unread: the bytes behind a Ctrl-Z are never handed out.
            file.atEnd = true;
            return endOfFile;
        }
        ++file.index;
        if (byte != nulByte) return byte;
    }
}

// Makes the byte last handed out unread again. That byte always sits just
// before index in the current buffer, as no read comes in between.
void putBack(InputFile& file) { --file.index; }

int skipSpaces(InputFile& file, const CallSite& site) {
    int byte;
    do byte = nextByte(file, site);
    while (byte == spaceByte);
    return byte;
}

// A line end is CR or LF; the other of the two directly behind it belongs to
// the same line end (CR LF from DOS, LF from Linux, LF CR from older systems).
void finishLineEnd(InputFile& file, int first, const CallSite& site) {
    int partner = first == crByte ? lfByte : crByte;
    int byte = nextByte(file, site);
    if (byte != endOfFile && byte != partner) putBack(file);
}

// The door's strings hold no more: the text is out of string space long
// before the line's end, however far away that is.
void append(std::string& gathered, int byte, std::size_t limit, const CallSite& site) {
    if (gathered.size() >= limit) raise(ErrorNumber::OutOfStringSpace, site);
    gathered.push_back(static_cast<char>(byte));
}

void gatherUnquoted(InputFile& file, int first, CommaRule commas, std::string& gathered, const CallSite& site) {
    for (int byte = first; byte != endOfFile; byte = nextByte(file, site)) {
        if (byte == commaByte && commas == CommaRule::EndsItem) return;
        if (byte == crByte || byte == lfByte) {
            finishLineEnd(file, byte, site);
            return;
        }
        append(gathered, byte, maximumTextLength, site);
    }
}

void gatherQuoted(InputFile& file, std::string& gathered, const CallSite& site) {
    gathered.push_back('"');
    int byte;
    // The opening quote is gathered too, and is not part of the item.
    while ((byte = nextByte(file, site)) != endOfFile && byte != quoteByte)
        append(gathered, byte, maximumTextLength + 1, site);
    if (byte == endOfFile) return;
    // Behind the closing quote: one separator belongs to this item.
    byte = skipSpaces(file, site);
    if (byte == endOfFile || byte == commaByte) return;
    if (byte == crByte || byte == lfByte)
        finishLineEnd(file, byte, site);
    else
        putBack(file);
}

// Takes the item out of the gathered bytes, in place.
std::string takeItem(std::string gathered) {
    std::size_t start = gathered.find_first_not_of(" \t\n");
    if (start == std::string::npos) return {};
    if (gathered[start] == quoteByte) {
        std::size_t close = gathered.find('"', start + 1);
        if (close != std::string::npos) gathered.erase(close);
        gathered.erase(0, start + 1);
        return gathered;
    }
    std::size_t comma = gathered.find(',', start);
    if (comma != std::string::npos) gathered.erase(comma);
    // Only spaces go at the back; a tab there stays part of the item.
    gathered.erase(gathered.find_last_not_of(' ') + 1);
    gathered.erase(0, start);
    return gathered;
}

}  // namespace

void openForInput(ItemReader& reader, std::string_view name, int fileNumber, const CallSite& site) {
    // A NUL inside the name would cut it short at the system call.
    if (name.empty() || name.find('\0') != std::string_view::npos || fileNumber < 1 || fileNumber > 255)
        raise(ErrorNumber::BadFileNameOrNumber, site);
    for (const InputFile& file : reader.files)
        if (file.fileNumber == fileNumber) raise(ErrorNumber::FileAlreadyOpen, site);

    std::string path(name);
    // Room for the entry first, so that no handle can be lost after the open.
    reader.files.reserve(reader.files.size() + 1);
    // Without O_NONBLOCK a FIFO with no writer would hold the open forever,
    // out of reach of a hang-up. For a regular file the flag changes nothing.
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) raise(openFailure(path, errno), site);

    // Only a regular file is a text file. Linux opens a directory for reading;
    // DOS refused it as an access error, which is also what a SysOp expects
    // from a directory named DOOR.SYS. A FIFO, a device or a socket in its
    // place is refused the same way: a read from one may never end (a FIFO
    // without a writer, /dev/zero).
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        raise(ErrorNumber::PathFileAccessError, site);
    }

    InputFile& file = reader.files.emplace_back();
    file.fileNumber = fileNumber;
    file.fd = fd;
}

std::string readItem(ItemReader& reader, int fileNumber, const CallSite& site) {
    InputFile& file = openFile(reader, fileNumber, site);
    int first = skipSpaces(file, site);
    if (first == endOfFile) raise(ErrorNumber::InputPastEndOfFile, site);
    std::string gathered;
    if (first == quoteByte)
        gatherQuoted(file, gathered, site);
    else
        gatherUnquoted(file, first, CommaRule::EndsItem, gathered, site);
    return takeItem(std::move(gathered));
}

std::string readLine(ItemReader& reader, int fileNumber, const CallSite& site) {
    InputFile& file = openFile(reader, fileNumber, site);
    int first = skipSpaces(file, site);
    if (first == endOfFile) raise(ErrorNumber::InputPastEndOfFile, site);
    std::string line;
    gatherUnquoted(file, first, CommaRule::BelongsToLine, line, site);
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    line.erase(line.find_last_not_of(' ') + 1);
    line.erase(0, start);
    return line;
}

std::uint64_t consumedBytes(const ItemReader& reader, int fileNumber, const CallSite& site) {
    for (const InputFile& file : reader.files)
        if (file.fileNumber == fileNumber) return file.bufferStart + file.index;
    raise(ErrorNumber::BadFileNameOrNumber, site);
}

void closeAllFiles(ItemReader& reader) {
    for (const InputFile& file : reader.files) ::close(file.fd);
    reader.files.clear();
}

}  // namespace qgate
