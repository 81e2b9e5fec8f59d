// `qgate --check`: the node directory's QGATE.CFG and DOOR.SYS read with the
// door's own readers, the file list and the programs of the transfer
// commands looked at, and every problem named with what to do about it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qgate {

struct SetupCheck {
    std::string report;                 // the whole plain text that `qgate --check DIR` prints
    std::vector<std::string> problems;  // one line each, at most 78 columns, e.g. "QGATE.CFG is missing in /bbs/node1"
    bool downloadWorks = false;         // a caller's Zmodem download would work (== `qgate --check` exit 0)
};

// Reads DIRECTORY's QGATE.CFG and DOOR.SYS with the door's own readers; `path` is the PATH the transfer
// commands will get (already with the adapter directory added).
SetupCheck checkSetup(const std::filesystem::path& directory, const std::string& path);

}  // namespace qgate
