#include "system/adapter_path.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qgate {

namespace {

// The adapter's place below the prefix, as the install puts it.
constexpr std::string_view adapterBelowPrefix = "lib/qgate";
constexpr std::string_view adapterName = "dsz";

// The system's own search path (confstr), for a door started without PATH.
std::string defaultSearchPath() {
    std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/usr/bin:/bin";
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

}  // namespace

std::filesystem::path adapterDirectoryOf(const std::filesystem::path& program) {
    const std::filesystem::path binDirectory = program.parent_path();
    // Only an installed program: a build tree's program has no bin/ above it.
    if (binDirectory.filename() != "bin") return {};
    const std::filesystem::path directory = binDirectory.parent_path() / adapterBelowPrefix;
    std::error_code error;
    const std::filesystem::path adapter = directory / adapterName;
    if (!std::filesystem::is_regular_file(adapter, error)) return {};
    if (::access(adapter.c_str(), X_OK) != 0) return {};
    return directory;
}

std::filesystem::path adapterDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return adapterDirectoryOf(program);
}

std::string pathWithAdapter(const std::string& path, const std::filesystem::path& directory) {
    const std::string entry = directory.string();
    if (entry.empty()) return path;
    if (path.empty()) return entry;
    std::string_view rest(path);
    for (;;) {
        const std::size_t colon = rest.find(':');
        if (rest.substr(0, colon) == entry) return path;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return path + ":" + entry;
}

std::string transferCommandPath() {
    const char* path = std::getenv("PATH");
    const std::filesystem::path directory = adapterDirectory();
    if (directory.empty()) return path != nullptr ? path : defaultSearchPath();
    return pathWithAdapter(path != nullptr ? path : defaultSearchPath(), directory);
}

}  // namespace qgate
