/*
 * Finds the files written between two looks at a directory tree, and words the report on a call's
 * downloads. takeSnapshot gives the two states, arrivalsSince compares them and latestArrival
 * picks from the result. arrivalReport does not use these: it works from Download records its
 * caller has filled in. Nothing is kept between calls.
 */
#include "call/arrivals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "call/status_line.h"

namespace qgate::call {

DirectorySnapshot takeSnapshot(const std::filesystem::path& directory) {
    DirectorySnapshot snapshot;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(directory, error);
    // An error ends the walk and leaves the snapshot with the files found up to then.
    for (auto entry = entries; !error && entry != std::filesystem::recursive_directory_iterator();
         entry.increment(error)) {
        struct stat status {};
        // A file that vanished after it was listed fails lstat and is passed over.
        if (lstat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2'000'000'005; the cast
        // makes the multiplication 64 bits wide.
        snapshot[entry->path().lexically_relative(directory).string()] = {
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(status.st_ino)};
    }
    return snapshot;
}

std::vector<Arrival> arrivalsSince(const DirectorySnapshot& before, const DirectorySnapshot& after) {
    std::vector<Arrival> arrivals;
    // Goes through the later snapshot alone, so a file removed in between is not reported.
    for (const auto& [name, stamp] : after) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || !(earlier->second == stamp)) {
            arrivals.push_back({name, stamp.size, stamp.changedNanoseconds});
        }
    }
    return arrivals;
}

// The pointer leads into the caller's vector and holds only while that is unchanged. Of files with
// the same change time the first in the list wins.
const Arrival* latestArrival(const std::vector<Arrival>& arrivals) {
    const auto latest = std::max_element(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) {
        return a.changedNanoseconds < b.changedNanoseconds;
    });
    return latest == arrivals.end() ? nullptr : &*latest;
}

bool downloadComplete(const Download& download) {
    // With 1000 bytes announced, 900 is incomplete and 1200 complete; with no length announced,
    // any size will do.
    return download.received && download.problem.empty() &&
           (!download.announced || download.size >= *download.announced);
}

namespace {

std::string bytesText(std::uint64_t count) {
    char text[32];
    // Padded to 12 places so that the sizes line up; the longest 64-bit count has 20 digits and
    // still fits.
    std::snprintf(text, sizeof text, "%12llu", static_cast<unsigned long long>(count));
    return text;
}

std::string sizeText(const Download& download) {
    std::string line = bytesText(download.size);
    // With 1000 announced, 900 reads "900 of 1000 bytes, cut short" and 1200 reads "1200 bytes,
    // 1000 announced".
    if (!download.announced || *download.announced == download.size) return line + " bytes";
    if (download.size < *download.announced)
        return line + " of " + std::to_string(*download.announced) + " bytes, cut short";
    return line + " bytes, " + std::to_string(*download.announced) + " announced";
}

std::string downloadLine(const Download& download) {
    // Tested first, since a file that never came has no size to show.
    if (!download.received) {
        return "    did not arrive (" + std::to_string(download.announced.value_or(0)) + " bytes announced)";
    }
    if (!download.problem.empty()) return "    not saved: " + printableName(download.problem);
    if (download.arrivedAs.empty()) return sizeText(download);
    // A line of its own below: the names may be long.
    return sizeText(download) + "\n    arrived as " + printableName(download.arrivedAs) + " (" +
           printableName(download.why) + ")";
}

}  // namespace

std::string arrivalReport(const std::vector<Download>& downloads, const std::filesystem::path& directory) {
    if (downloads.empty()) return "No file arrived in " + directory.string() + ".\n";
    // Files cut short count as saved. Those not saved or never received do not, yet still get
    // their lines, so "No file arrived in DIR:" can have a list below it.
    const auto saved = static_cast<std::size_t>(std::count_if(
        downloads.begin(), downloads.end(), [](const Download& d) { return d.received && d.problem.empty(); }));
    std::string report =
        saved == 0 ? std::string("No file") : std::to_string(saved) + (saved == 1 ? " file" : " files");
    report += " arrived in " + directory.string() + ":\n";
    std::size_t width = 0;
    // The widest name sets the column, which also keeps the unsigned subtraction below from
    // wrapping round.
    for (const Download& download : downloads) width = std::max(width, download.name.size());
    for (const Download& download : downloads) {
        report += "  " + printableName(download.name) + std::string(width - download.name.size(), ' ') +
                  downloadLine(download) + "\n";
    }
    return report;
}

}  // namespace qgate::call
