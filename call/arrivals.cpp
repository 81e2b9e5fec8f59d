#include "call/arrivals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "call/status_line.h"

namespace qgate::call {

DirectorySnapshot takeSnapshot(const std::filesystem::path& directory) {
    DirectorySnapshot snapshot;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        struct stat status{};
        if (lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        snapshot[entry.path().filename().string()] = {
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(status.st_ino)};
    }
    return snapshot;
}

std::vector<Arrival> arrivalsSince(const DirectorySnapshot& before, const DirectorySnapshot& after) {
    std::vector<Arrival> arrivals;
    for (const auto& [name, stamp] : after) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || !(earlier->second == stamp)) {
            arrivals.push_back({name, stamp.size, stamp.changedNanoseconds});
        }
    }
    return arrivals;
}

const Arrival* latestArrival(const std::vector<Arrival>& arrivals) {
    const auto latest = std::max_element(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
        return a.changedNanoseconds < b.changedNanoseconds;
    });
    return latest == arrivals.end() ? nullptr : &*latest;
}

std::string arrivalReport(const std::vector<Arrival>& arrivals, const std::filesystem::path& directory) {
    if (arrivals.empty()) return "No file arrived in " + directory.string() + ".\n";
    std::string report = std::to_string(arrivals.size()) + (arrivals.size() == 1 ? " file" : " files") +
                         " arrived in " + directory.string() + ":\n";
    std::size_t width = 0;
    for (const Arrival& arrival : arrivals) width = std::max(width, arrival.name.size());
    for (const Arrival& arrival : arrivals) {
        char size[32];
        std::snprintf(size, sizeof size, "%12llu bytes\n", static_cast<unsigned long long>(arrival.size));
        report += "  " + printableName(arrival.name) + std::string(width - arrival.name.size(), ' ') + size;
    }
    return report;
}

}  // namespace qgate::call
