// A failing console or system operation raises a RunTimeError; only the
// door's one handler (fatalError) acts on it.
#pragma once

#include <cstdint>
#include <source_location>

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
// names the door's statement, not the line inside the service.
using CallSite = std::source_location;

// Derived from file, line and column alone: stable across runs of one build.
StatementPlace placeOf(const CallSite& site);

[[noreturn]] void raise(ErrorNumber number, const CallSite& site);

}  // namespace qgate
