/*
 * Resolves a program name to a file the way a shell does, trying PATH entries from left to right
 * and stopping at the first runnable one. An empty path is the answer for not found.
 */
#include "door/config/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qgate {

bool isRunnable(const std::filesystem::path& file) {
    struct stat status;
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::filesystem::path findProgram(std::string_view name, const std::string& path,
                                  const std::filesystem::path& workingDirectory) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path file(name);
        if (file.is_relative()) file = workingDirectory / file;
        return isRunnable(file) ? file : std::filesystem::path();
    }
    std::string_view rest(path);
    for (;;) {
        const std::size_t colon = rest.find(':');
        std::filesystem::path entry(rest.substr(0, colon));
        // With PATH "/bin::x" the places are /bin, workingDirectory and workingDirectory/x; an
        // empty PATH leaves workingDirectory alone.
        if (entry.empty() || entry.is_relative()) entry = workingDirectory / entry;
        const std::filesystem::path file = entry / name;
        if (isRunnable(file)) return file.lexically_normal();
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace qgate
