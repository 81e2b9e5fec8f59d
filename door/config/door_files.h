// The door's two files: its own QGATE.CFG (five items written by the SysOp)
// and the BBS drop file DOOR.SYS (its first eighteen lines).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "system/item_reader.h"

namespace qgate {

// The five items of QGATE.CFG in file order, as read: never converted.
struct DoorConfig {
    std::string item1;        // read, not used
    std::string bbsName;      // the caller screen's "BBS Name"
    std::string item3;        // read, not used
    std::string fileListRef;  // written after "@" in every transfer command
    std::string portNumber;   // the serial port of every transfer command
};

// Lines 1 to 18 of DOOR.SYS, each trimmed of its blanks, commas and quotes kept.
struct DropFileInfo {
    static constexpr int lineCount = 18;
    std::array<std::string, lineCount> lines;

    // number from 1 to lineCount.
    const std::string& line(int number) const { return lines.at(static_cast<std::size_t>(number - 1)); }

    const std::string& baudRate() const { return line(2); }
    const std::string& nodeNumber() const { return line(4); }
    const std::string& userName() const { return line(10); }
    const std::string& homePhone() const { return line(12); }
    const std::string& workPhone() const { return line(13); }
};

// Opens QGATE.CFG as file 1 and DOOR.SYS as file 2, both before reading
// either, then reads five items and eighteen lines. Both files stay open.
void loadDoorFiles(ItemReader& reader, DoorConfig& config, DropFileInfo& dropFile);

}  // namespace qgate
