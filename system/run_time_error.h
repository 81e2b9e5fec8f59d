// A failing console or system operation raises a RunTimeError; only the
// door's one handler (fatalError) acts on it.
#pragma once

#include <cstdint>
#if __has_builtin(__builtin_source_location)
#include <source_location>
#endif

namespace qgate {

// The numbers that this door raises; the report table knows every number.
enum class ErrorNumber : std::uint8_t {
    IllegalFunctionCall = 5,
    OutOfMemory = 7,
    OutOfStringSpace = 14,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
    FileAlreadyOpen = 55,
    DeviceIoError = 57,
    InputPastEndOfFile = 62,
    PermissionDenied = 70,
    AdvancedFeatureUnavailable = 73,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

// The door's own call site of the operation that failed, shown as XXXX:XXXX.
struct StatementPlace {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    bool operator==(const StatementPlace&) const = default;
};

struct RunTimeError {
    std::uint8_t number = 0;
    StatementPlace place;
};

// Operations take the caller's location as a defaulted argument, so the place
// names the door's statement, not the line inside the service. Its own type:
// libstdc++ 12 builds std::source_location on __builtin_source_location, which
// clang before 15 (Debian 12's clang++) lacks, and GCC has no __builtin_COLUMN.
class CallSite {
  public:
#if __has_builtin(__builtin_source_location)
    static constexpr CallSite current(std::source_location here = std::source_location::current()) noexcept {
        return CallSite(here.file_name(), here.line(), here.column());
    }
#else
    static constexpr CallSite current(const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
                                      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        return CallSite(file, line, column);
    }
#endif
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

  private:
    constexpr CallSite(const char* file, std::uint_least32_t line, std::uint_least32_t column) noexcept
        : file_(file), line_(line), column_(column) {}
    const char* file_;
    std::uint_least32_t line_;
    std::uint_least32_t column_;
};

// Derived from file, line and column alone: stable across runs of one build.
StatementPlace placeOf(const CallSite& site);

[[noreturn]] void raise(ErrorNumber number, const CallSite& site);

}  // namespace qgate
