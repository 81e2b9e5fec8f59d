// Any bytes as a text file: every read ends in an item, a line or error 62,
// the end comes within one read per byte, and no handle or memory is left.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/item_reader.h"

namespace {

enum class Pattern { Alternate, ItemsOnly, LinesOnly };

// One memory file for the whole run, rewritten for every input.
int inputFile() {
    static const int fd = [] {
        int created = ::memfd_create("item_reader_fuzz", MFD_CLOEXEC);
        if (created < 0) std::abort();
        return created;
    }();
    return fd;
}

void store(const std::uint8_t* data, std::size_t size) {
    int fd = inputFile();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
}

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void readToTheEnd(const std::string& name, std::size_t size, Pattern pattern) {
    qgate::ItemReader reader;
    qgate::openForInput(reader, name, 1);
    // Every read that returns takes at least one byte of the file.
    for (std::size_t reads = 0;; ++reads) {
        check(reads <= size);
        bool line = pattern == Pattern::LinesOnly || (pattern == Pattern::Alternate && reads % 2 == 1);
        try {
            std::string value = line ? qgate::readLine(reader, 1) : qgate::readItem(reader, 1);
            check(value.size() <= size);
            check(value.find('\0') == std::string::npos);
            check(value.find('\x1A') == std::string::npos);
            if (line) {
                check(value.find_first_of("\r\n") == std::string::npos);
                check(value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' '));
            }
        } catch (const qgate::RunTimeError& error) {
            check(error.number == 62);
            break;
        }
    }
    qgate::closeAllFiles(reader);
    check(reader.files.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    store(data, size);
    std::string name = "/proc/self/fd/" + std::to_string(inputFile());
    for (Pattern pattern : {Pattern::Alternate, Pattern::ItemsOnly, Pattern::LinesOnly})
        readToTheEnd(name, size, pattern);
    return 0;
}
