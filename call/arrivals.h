// What arrived: the files a receiver wrote so far (for the progress line), and
// the report qgate-call prints at its end, each file against what its sender
// announced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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

// The regular files under a directory, in its subdirectories too, by their
// path below it (none when it cannot be read). Symbolic links are not followed.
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

// One file of a download as the call ends.
struct Download {
    std::string name;  // its path below the downloads directory
    std::uint64_t size = 0;
    std::optional<std::uint64_t> announced;  // the length its sender announced
    bool received = true;                    // false: announced, never written
    std::string problem;                     // why it was not saved; empty when it was
    std::string arrivedAs{};                 // the name it was saved under when its own was taken, else empty
    std::string why{};                       // then why: "NAME was there", "a second NAME"
};

// Saved whole: received, in place, and no shorter than announced.
bool downloadComplete(const Download& download);

// "3 files arrived in DIR:" and a line for each with its size, against the
// announced one when they differ; a file cut short, one not saved, one that
// never came and one saved under another name ("arrived as NAME.1") say so. "No file arrived in DIR." when nothing did.
std::string arrivalReport(const std::vector<Download>& downloads, const std::filesystem::path& directory);

}  // namespace qgate::call
