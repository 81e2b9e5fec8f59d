// Where a receiver writes: a fresh folder of its own inside the downloads
// directory, readable by this user only, so that nothing already there (a
// symbolic link to a file elsewhere, a file of the same name) is written
// through or over. Once the receiver has ended its regular files are moved
// into place, in their subdirectories, without following a symbolic link of
// the downloads directory and without replacing anything: a name already
// taken there (a dotfile, a file in a subfolder, the first of two files of one
// name) is kept as it is, and the new file goes under the first free name of
// NAME.1, NAME.2, ... The folder is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "call/zmodem_stream.h"

namespace qgate::call {

// Raises CallFailure when it cannot be made.
std::filesystem::path makeReceiveFolder(const std::filesystem::path& downloads);

// Removes the folder with all it holds: nothing of it is placed.
void removeReceiveFolder(const std::filesystem::path& folder);

struct PlacedFile {
    std::string name;  // its path below the folder and the downloads directory, as its sender named it
    std::uint64_t size = 0;
    std::string problem;      // why it was not moved into place; empty when it was
    std::string arrivedAs{};  // the path it was saved under, when that name was taken; else empty
    std::string why{};        // then: "NAME was there", or "a second NAME"
};

// Moves the folder's regular files into the downloads directory, and removes
// the folder with what could not be moved. The files by name. The receiver
// keeps the second file of a name as NAME.0 (NAME.1 for a third, ...): the
// files the sender announced tell those from files of such names. A file
// arrives with the user's file mode creation mask applied to the mode it was
// given, and without set-user-ID, set-group-ID or sticky bits.
std::vector<PlacedFile> placeReceivedFiles(const std::filesystem::path& folder, const std::filesystem::path& downloads,
                                           const std::vector<AnnouncedFile>& announced = {});

}  // namespace qgate::call
