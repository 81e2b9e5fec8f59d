// The door's own command-line words. A BBS passes its doors arguments of its
// own, which the door ignores; only these three, as the first argument, are
// the door's: --help, --version and --check [DIRECTORY].
#pragma once

#include <filesystem>

namespace qgate {

enum class DoorRequest { Run, Help, Version, Check };

struct DoorOptions {
    DoorRequest request = DoorRequest::Run;
    std::filesystem::path directory = ".";  // of --check
};

DoorOptions doorOptions(int argumentCount, const char* const* arguments);

// Answers --help, --version or --check on standard output, as plain text;
// returns the exit status (for --check, 0 only when a download would work).
int answerDoorRequest(const DoorOptions& options);

}  // namespace qgate
