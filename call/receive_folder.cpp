/*
 * Gives a transfer a fresh folder below the downloads directory and later moves its files out of
 * it. makeReceiveFolder comes first; once the receiver has ended, placeReceivedFiles passes the
 * files found there to placeFile and then deletes the folder. placeFile walks down by directory
 * descriptors, not by whole paths, so a subdirectory swapped for a link during the walk is not
 * followed. A file that cannot be moved gets a problem text and the others still go on.
 */
#include "call/receive_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "call/arrivals.h"
#include "call/call_failure.h"

namespace qgate::call {

namespace {

// A directory descriptor closed at the end of its scope.
struct Directory {
    int fd = -1;
    explicit Directory(int descriptor) : fd(descriptor) {}
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since.
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        if (fd >= 0) close(fd);
    }
};

// A path as the report shows it: below the downloads directory, which it names.
std::string shown(const std::filesystem::path&, const std::filesystem::path& relative) { return relative.string(); }

// Moves one file to the same path below the downloads directory; why not, or empty.
std::string placeFile(const std::filesystem::path& source, const std::filesystem::path& relative,
                      const std::filesystem::path& downloads) {
    // The downloads directory itself may be reached through a link; O_NOFOLLOW holds for the
    // directories below it.
    Directory directory(open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) return downloads.string() + ": " + std::strerror(errno);
    std::filesystem::path walked;
    const std::filesystem::path parent = relative.parent_path();
    // For a/b/c.txt the parent is a/b: the loop makes and enters a, then b, and ends with the
    // descriptor on b.
    for (const std::filesystem::path& part : parent) {
        walked /= part;
        // EEXIST is no failure here, as the openat below finds out whether the existing entry is a
        // real directory.
        if (mkdirat(directory.fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            return shown(downloads, walked) + ": " + std::strerror(errno);
        }
        const int inner = openat(directory.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            struct stat status{};
            // Asked only to word the message; the openat has already refused the entry.
            if (fstatat(directory.fd, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                return shown(downloads, walked) + " is a symbolic link";
            }
            return shown(downloads, walked) + " is not a directory";
        }
        // The outer directory is needed until the inner one is open. From here the destructor
        // closes the inner one, on early returns too.
        close(directory.fd);
        directory.fd = inner;
    }
    const std::string name = relative.filename().string();
    struct stat status{};
    // An existing regular file passes and is replaced by the rename below.
    if (fstatat(directory.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) return shown(downloads, relative) + " is a symbolic link";
        if (!S_ISREG(status.st_mode)) return shown(downloads, relative) + " is not a regular file";
    }
    // rename replaces the name itself: a link put there meanwhile is not followed.
    if (renameat(AT_FDCWD, source.c_str(), directory.fd, name.c_str()) != 0) {
        return shown(downloads, relative) + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace

std::filesystem::path makeReceiveFolder(const std::filesystem::path& downloads) {
    // Lying inside the downloads directory, the folder is normally on the same file system, which
    // renameat needs.
    std::string pattern = (downloads / ".qgate-call-XXXXXX").string();
    // mkdtemp writes the chosen letters over the X's, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw systemFailure("cannot make a folder in " + downloads.string());
    return pattern;
}

std::vector<PlacedFile> placeReceivedFiles(const std::filesystem::path& folder, const std::filesystem::path& downloads) {
    std::vector<PlacedFile> placed;
    for (const auto& [name, stamp] : takeSnapshot(folder)) {
        const std::filesystem::path relative(name);
        std::string problem;
        if (relative.is_absolute() || name.starts_with("..")) {
            problem = name + " is outside the downloads directory";
        } else {
            problem = placeFile(folder / relative, relative, downloads);
        }
        placed.push_back({name, stamp.size, problem});
    }
    std::error_code ignored;
    // A folder that cannot be removed does not spoil the report on the files already moved.
    std::filesystem::remove_all(folder, ignored);
    return placed;
}

}  // namespace qgate::call
