// A preloaded library for the end-to-end tests: memory runs out at a chosen moment
// of a program's run. Once its trigger has been seen, the first malloc of at least
// a given size returns NULL (operator new then throws std::bad_alloc); every other
// allocation, before and after, is served as usual, so whatever the program does
// about the failure (its report, its end) still has memory.
//
//   LD_PRELOAD=liballocation_failure_shim.so program ...
//   FAIL_ALLOCATION_OF_AT_LEAST=BYTES        the size from which an allocation may fail
//   FAIL_ALLOCATION_AFTER_OPENING=SUFFIX     trigger: a file whose name ends in SUFFIX
//                                            has been opened (open, openat)
//   FAIL_ALLOCATION_AFTER_INPUT_BYTES=COUNT  trigger: COUNT bytes have been read from
//                                            standard input (read)
//
// Without FAIL_ALLOCATION_OF_AT_LEAST, or with neither trigger, nothing fails.
// Not for AddressSanitizer builds of the program: its runtime owns malloc.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

enum class Stage { Waiting, Armed, Done };

struct Settings {
    bool active = false;
    std::size_t minimumSize = 0;
    const char* openedSuffix = nullptr;
    unsigned long long inputBytes = 0;
    bool countsInput = false;
};

Settings settings;
std::atomic<Stage> stage{Stage::Waiting};
std::atomic<unsigned long long> inputBytesRead{0};

// Read before main; allocations before that are never failed.
__attribute__((constructor)) void readSettings() {
    const char* minimum = std::getenv("FAIL_ALLOCATION_OF_AT_LEAST");
    const char* suffix = std::getenv("FAIL_ALLOCATION_AFTER_OPENING");
    const char* bytes = std::getenv("FAIL_ALLOCATION_AFTER_INPUT_BYTES");
    if (minimum == nullptr || (suffix == nullptr && bytes == nullptr)) return;
    settings.minimumSize = std::strtoull(minimum, nullptr, 10);
    if (suffix != nullptr && *suffix != '\0') settings.openedSuffix = suffix;
    if (bytes != nullptr) {
        settings.inputBytes = std::strtoull(bytes, nullptr, 10);
        settings.countsInput = true;
    }
    settings.active = true;
}

void arm() {
    Stage waiting = Stage::Waiting;
    stage.compare_exchange_strong(waiting, Stage::Armed);
}

void noteOpened(const char* path, int fd) {
    if (fd < 0 || !settings.active || settings.openedSuffix == nullptr || path == nullptr) return;
    const std::size_t length = std::strlen(path);
    const std::size_t suffixLength = std::strlen(settings.openedSuffix);
    if (length >= suffixLength && std::strcmp(path + length - suffixLength, settings.openedSuffix) == 0) arm();
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode argument exists only when the flags create a file.
mode_t modeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (size >= settings.minimumSize && stage.load() == Stage::Armed) {
        Stage armed = Stage::Armed;
        if (stage.compare_exchange_strong(armed, Stage::Done)) return nullptr;
    }
    return __libc_malloc(size);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    const int fd = real(path, flags, mode);
    noteOpened(path, fd);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    const int fd = real(path, flags, mode);
    noteOpened(path, fd);
    return fd;
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    const int fd = real(directory, path, flags, mode);
    noteOpened(path, fd);
    return fd;
}

int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    const int fd = real(directory, path, flags, mode);
    noteOpened(path, fd);
    return fd;
}

ssize_t read(int fd, void* buffer, std::size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    const ssize_t got = real(fd, buffer, count);
    if (fd == STDIN_FILENO && got > 0 && settings.active && settings.countsInput &&
        inputBytesRead.fetch_add(static_cast<unsigned long long>(got)) + static_cast<unsigned long long>(got) >=
            settings.inputBytes)
        arm();
    return got;
}

}  // extern "C"
