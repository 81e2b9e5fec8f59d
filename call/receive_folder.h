// Where a receiver writes: a fresh folder of its own inside the downloads
// directory, readable by this user only, so that nothing already there (a
// symbolic link to a file elsewhere, a file of the same name) is written
// through or over. Once the receiver has ended its regular files are moved
// into place, in their subdirectories, without following a symbolic link of
// the downloads directory and without replacing one; the folder is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qgate::call {

// Raises CallFailure when it cannot be made.
std::filesystem::path makeReceiveFolder(const std::filesystem::path& downloads);

struct PlacedFile {
    std::string name;  // its path below the folder and the downloads directory
    std::uint64_t size = 0;
    std::string problem;  // why it was not moved into place; empty when it was
};

// Moves the folder's regular files into the downloads directory, and removes
// the folder with what could not be moved. The files by name.
std::vector<PlacedFile> placeReceivedFiles(const std::filesystem::path& folder, const std::filesystem::path& downloads);

}  // namespace qgate::call
