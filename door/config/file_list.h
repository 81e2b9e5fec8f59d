// The file list that QGATE.CFG's fourth item names, as the dsz adapter reads
// it: one name a line, blanks around a name dropped, blank lines skipped, a
// Ctrl-Z ends the list. A relative name is looked for beside the list first,
// then in the door's directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qgate {

// The names that the list's text holds, in order.
std::vector<std::string> fileListNames(std::string_view text);

// Where a listed name was looked for and found.
enum class ListedPlace { AsWritten, BesideTheList, DoorDirectory };

enum class ListedState { Sendable, Missing, SymbolicLink, NotRegular, Unreadable };

struct ListedFile {
    std::string name;                                // as the list has it
    std::filesystem::path path;                      // the file that is sent, or the last place looked
    std::vector<std::filesystem::path> placesTried;  // every place looked, in order
    ListedPlace place = ListedPlace::AsWritten;
    ListedState state = ListedState::Missing;
    std::uintmax_t size = 0;  // of a sendable file
};

// Finds and looks at one listed name: an absolute one as written, a relative
// one beside the list, else in the door's directory. Only a regular file that
// opens for reading without following a symbolic link is sendable.
ListedFile findListedFile(const std::string& name, const std::filesystem::path& list,
                          const std::filesystem::path& doorDirectory);

}  // namespace qgate
