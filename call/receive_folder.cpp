#include "call/receive_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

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
std::string shown(const std::filesystem::path& relative) { return relative.string(); }

// Where one file went: why not, or under which name when its own was taken.
struct Placing {
    std::string problem;
    std::string arrivedAs;
};

constexpr int lastSuffix = 999;

// The sender gives the mode: only the permission bits, as the user's mask allows.
std::string takeMode(const std::filesystem::path& source) {
    const int fd = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    const mode_t mask = umask(0);
    umask(mask);
    std::string problem;
    if (fstat(fd, &status) != 0 || fchmod(fd, status.st_mode & 0777 & ~mask) != 0) problem = std::strerror(errno);
    close(fd);
    return problem;
}

// Moves the file to the name, failing with EEXIST when something has it.
int moveWithoutReplacing(const std::filesystem::path& source, int directory, const std::string& name) {
    if (renameat2(AT_FDCWD, source.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a new link is never made over a name either.
    if (linkat(AT_FDCWD, source.c_str(), directory, name.c_str(), 0) != 0) return errno;
    unlink(source.c_str());
    return 0;
}

// Moves one file to the same path below the downloads directory, or to the
// first free name after it; why not, or empty.
Placing placeFile(const std::filesystem::path& source, const std::filesystem::path& relative,
                  const std::filesystem::path& downloads) {
    Directory directory(open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) return {downloads.string() + ": " + std::strerror(errno), {}};
    std::filesystem::path walked;
    const std::filesystem::path parent = relative.parent_path();
    for (const std::filesystem::path& part : parent) {
        walked /= part;
        if (mkdirat(directory.fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            return {shown(walked) + ": " + std::strerror(errno), {}};
        }
        const int inner = openat(directory.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            struct stat status {};
            if (fstatat(directory.fd, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                return {shown(walked) + " is a symbolic link", {}};
            }
            return {shown(walked) + " is not a directory", {}};
        }
        close(directory.fd);
        directory.fd = inner;
    }
    const std::string name = relative.filename().string();
    struct stat status {};
    if (fstatat(directory.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) return {shown(relative) + " is a symbolic link", {}};
        if (!S_ISREG(status.st_mode)) return {shown(relative) + " is not a regular file", {}};
    }
    if (std::string problem = takeMode(source); !problem.empty()) return {shown(relative) + ": " + problem, {}};
    // Nothing there is replaced, also what was put there meanwhile: a taken name is passed over.
    for (int suffix = 0; suffix <= lastSuffix; ++suffix) {
        const std::string candidate = suffix == 0 ? name : name + "." + std::to_string(suffix);
        const int error = moveWithoutReplacing(source, directory.fd, candidate);
        if (error == 0) return {{}, suffix == 0 ? std::string() : shown(parent / candidate)};
        if (error != EEXIST) return {shown(parent / candidate) + ": " + std::strerror(error), {}};
    }
    return {shown(relative) + " and its names up to ." + std::to_string(lastSuffix) + " are taken", {}};
}

// The names rz gives in its folder: an all-capitals name in small letters.
std::string receiverName(const std::string& name) {
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return name;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The files the receiver kept under NAME.0, NAME.1, ... since a file of their
// own name came before: by the name in the folder, their own name. Follows the
// receiver through the announced files in order, as it chose the names.
std::map<std::string, std::string> secondFiles(const DirectorySnapshot& snapshot,
                                               const std::vector<AnnouncedFile>& announced) {
    std::map<std::string, std::string> seconds;
    std::set<std::string> taken;
    for (const AnnouncedFile& file : announced) {
        const std::string own = receiverName(file.name);
        if (!taken.contains(own)) {
            if (snapshot.contains(own)) taken.insert(own);
            continue;
        }
        for (int suffix = 0; suffix <= lastSuffix; ++suffix) {
            const std::string kept = own + "." + std::to_string(suffix);
            if (taken.contains(kept)) continue;
            if (snapshot.contains(kept)) {
                taken.insert(kept);
                seconds[kept] = own;
            }
            break;
        }
    }
    return seconds;
}

// Outside the downloads directory: absolute, or with a ".." part.
bool outside(const std::filesystem::path& relative) {
    return relative.is_absolute() || std::any_of(relative.begin(), relative.end(),
                                                 [](const std::filesystem::path& part) { return part == ".."; });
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

void removeReceiveFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::vector<PlacedFile> placeReceivedFiles(const std::filesystem::path& folder, const std::filesystem::path& downloads,
                                           const std::vector<AnnouncedFile>& announced) {
    std::vector<PlacedFile> placed;
    const DirectorySnapshot snapshot = takeSnapshot(folder);
    const std::map<std::string, std::string> seconds = secondFiles(snapshot, announced);
    for (const auto& [name, stamp] : snapshot) {
        const auto second = seconds.find(name);
        const std::filesystem::path relative(second == seconds.end() ? name : second->second);
        PlacedFile file{relative.string(), stamp.size, {}, {}, {}};
        if (outside(relative)) {
            file.problem = name + " is outside the downloads directory";
        } else {
            Placing placing = placeFile(folder / name, relative, downloads);
            file.problem = std::move(placing.problem);
            if (!placing.arrivedAs.empty()) {
                file.arrivedAs = std::move(placing.arrivedAs);
                file.why = second != seconds.end() ? "a second " + relative.string() : relative.string() + " was there";
            }
        }
        placed.push_back(std::move(file));
    }
    removeReceiveFolder(folder);
    return placed;
}

}  // namespace qgate::call
