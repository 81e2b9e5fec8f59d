/*
 * Turns the text of a file list into names and settles, for one name, which file it means and
 * whether that file can be sent. Splitting works on text alone; looking a name up picks one path
 * first and then examines just that path. A bad file is not an error here: the outcome is the
 * state in the returned ListedFile.
 */
#include "door/config/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qgate {

std::vector<std::string> fileListNames(std::string_view text) {
    const std::size_t stop = text.find('\x1A');
    if (stop != std::string_view::npos) text = text.substr(0, stop);
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its line feed: "a\nb" gives a and b.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        names.emplace_back(line);
    }
    return names;
}

namespace {

bool anythingAt(const std::filesystem::path& file) {
    struct stat status;
    return ::lstat(file.c_str(), &status) == 0;
}

void lookAt(ListedFile& listed) {
    struct stat status;
    // lstat looks at a link itself, so a link to a good file still ends as SymbolicLink.
    if (::lstat(listed.path.c_str(), &status) != 0) {
        listed.state = ListedState::Missing;
        return;
    }
    if (S_ISLNK(status.st_mode)) {
        listed.state = ListedState::SymbolicLink;
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        listed.state = ListedState::NotRegular;
        return;
    }
    // Opening is the real test of readability; O_NONBLOCK keeps it from waiting if the name has
    // become a FIFO since lstat.
    const int fd = ::open(listed.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        listed.state = ListedState::Unreadable;
        return;
    }
    ::close(fd);
    listed.state = ListedState::Sendable;
    listed.size = static_cast<std::uintmax_t>(status.st_size);
}

}  // namespace

ListedFile findListedFile(const std::string& name, const std::filesystem::path& list,
                          const std::filesystem::path& doorDirectory) {
    ListedFile listed;
    listed.name = name;
    const std::filesystem::path written(name);
    if (written.is_absolute()) {
        listed.path = written;
        listed.placesTried.push_back(written);
    } else {
        const std::filesystem::path beside = (list.parent_path() / written).lexically_normal();
        const std::filesystem::path inDoorDirectory = (doorDirectory / written).lexically_normal();
        listed.placesTried.push_back(beside);
        listed.path = beside;
        listed.place = ListedPlace::BesideTheList;
        // Anything at all beside the list, even a dangling link or a directory, ends the search
        // there.
        if (!anythingAt(beside) && inDoorDirectory != beside) {
            listed.placesTried.push_back(inDoorDirectory);
            listed.path = inDoorDirectory;
            listed.place = ListedPlace::DoorDirectory;
        }
    }
    lookAt(listed);
    return listed;
}

}  // namespace qgate
