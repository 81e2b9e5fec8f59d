// Instructions a prompt frame: the door's whole run under callgrind (start, welcome
// screen, 20 s at the first attention prompt, the end on hang-up), its instructions
// counted, divided by the prompt's passes the reader saw. The figures of a door kept
// by ncurses and of one written with OpenDoors, each drawing the same screen and
// prompt, are printed beside: they were measured the same way on the same host.
// QGATE_BENCH_PROFILE=FILE keeps the door's callgrind profiles there, as FILE.vt, FILE.cterm
// and FILE.silent.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/door_steps.h"
#include "bench/door_texts.h"
#include "bench/terminal_driver.h"

namespace qgate::bench {

namespace {

constexpr double promptSeconds = 20;
constexpr double goalInstructions = 9000;
// Measured with callgrind over the same 20 s at the same prompt.
constexpr double ncursesInstructions = 70700;
constexpr double openDoorsInstructions = 9400;
constexpr double beforeInstructions = 98500;  // this door before its renderer skipped rows shown

// The "summary:" or "totals:" line of a callgrind output: instructions executed.
double instructionsIn(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    double total = -1;
    while (std::getline(file, line)) {
        for (const char* key : {"summary: ", "totals: "}) {
            if (line.rfind(key, 0) == 0) total = std::stod(line.substr(std::string(key).size()));
        }
    }
    if (total < 0) throw std::runtime_error("no instruction count in " + path);
    return total;
}

struct FrameCost {
    double instructions = 0;
    long passes = 0;
};

// The terminal the door runs on: one that answers as a VT (xterm, libvterm), as
// SyncTERM's CTerm (CP437, REP, DoorWay), or nothing at all (paced by the frame rate).
enum class Peer { Vt, CTerm, Silent };

FrameCost measure(const std::string& door, const std::string& directory, Peer peer, const std::string& profileName) {
    std::string out = directory + "/callgrind.out";
    std::string wrapper = directory + "/door-under-callgrind";
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec valgrind --tool=callgrind --log-file=" << directory << "/valgrind.log"
               << " --callgrind-out-file=" << out << " " << door << "\n";
    }
    if (chmod(wrapper.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + wrapper + " executable");
    PtyRun run = startOnPty(wrapper, directory);
    if (peer == Peer::CTerm) run.deviceAttributes = ctermAttributes;
    run.answersNothing = peer == Peer::Silent;
    FrameCost cost;
    {
        EndsRun ends(run);
        ReadPace pace = fastReader();
        std::size_t at = awaitText(run, welcomeLastRow, 0, std::chrono::seconds(120));
        awaitText(run, firstPrompt, at, std::chrono::seconds(60));
        readFor(run, pace, seconds(promptSeconds));
        cost.passes = run.scan.colourChanges;
    }
    cost.instructions = instructionsIn(out);
    // For callgrind_annotate: the profile kept where the environment says.
    if (const char* keep = std::getenv("QGATE_BENCH_PROFILE")) {
        std::ifstream from(out, std::ios::binary);
        std::ofstream(std::string(keep) + "." + profileName, std::ios::binary) << from.rdbuf();
    }
    return cost;
}

int run(const BenchOptions& options) {
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        printNote("frame cost: valgrind is not installed; nothing measured");
        return 0;
    }
    struct Case {
        Peer peer;
        const char* name;
        const char* profile;
    };
    const Case cases[] = {{Peer::Vt, "VT terminal", "vt"},
                          {Peer::CTerm, "SyncTERM (CTerm)", "cterm"},
                          {Peer::Silent, "silent terminal", "silent"}};
    std::string note;
    for (const Case& c : cases) {
        WorkDirectory directory(options.demo);
        FrameCost cost = measure(options.door, directory.path, c.peer, c.profile);
        if (cost.passes == 0) throw std::runtime_error(std::string("the prompt never drew a pass on a ") + c.name);
        double perFrame = cost.instructions / static_cast<double>(cost.passes);
        printRow({std::string("instructions a prompt frame (callgrind, whole run), ") + c.name,
                  formatValue(perFrame / 1000, 1, "k"), formatValue(beforeInstructions / 1000, 1, "k before"),
                  "<= 9.0 k", atMost(perFrame / 1000, 1, goalInstructions / 1000)});
        note += std::string(note.empty() ? "" : "; ") + c.name + " " + formatValue(cost.instructions / 1e6, 1, "M") +
                " instructions, " + std::to_string(cost.passes) + " passes";
    }
    printRow({"instructions a prompt frame: ncurses door", formatValue(ncursesInstructions / 1000, 1, "k"), "", "",
              GoalMet::NoGoal});
    printRow({"instructions a prompt frame: OpenDoors door", formatValue(openDoorsInstructions / 1000, 1, "k"), "", "",
              GoalMet::NoGoal});
    printNote("frame cost over the run, " + formatValue(promptSeconds, 0, "s") +
              " at the prompt under callgrind: " + note + "; ncurses and OpenDoors measured alike, on the VT terminal");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "frame_cost_bench", qgate::bench::run); }
