// What arrived in the downloads directory: its files before and after, and the
// report qgate-call prints at its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qgate::call {

// A file as the directory shows it. A file written again differs in its change
// time (ctime), even when the receiver gives it the sender's modification time.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t changedNanoseconds = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The regular files of a directory by name (none when it cannot be read).
using DirectorySnapshot = std::map<std::string, FileStamp>;

DirectorySnapshot takeSnapshot(const std::filesystem::path& directory);

struct Arrival {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t changedNanoseconds = 0;
};

// The files new or written again since `before`, by name.
std::vector<Arrival> arrivalsSince(const DirectorySnapshot& before, const DirectorySnapshot& after);

// The one written last, or none.
const Arrival* latestArrival(const std::vector<Arrival>& arrivals);

// "3 files arrived in DIR:" and a line for each with its size, or "No file arrived in DIR."
std::string arrivalReport(const std::vector<Arrival>& arrivals, const std::filesystem::path& directory);

}  // namespace qgate::call
