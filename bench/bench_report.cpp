/*
 * Formats measured figures, judges them against goals and prints the results as lines for another
 * program to lay out. The comparisons round a figure to the decimals it is shown with before
 * testing it, so callers must pass the same decimals to formatValue and to the comparison.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qgate::bench {

namespace {

const char* metText(GoalMet met) {
    switch (met) {
        case GoalMet::Yes: return "yes";
        case GoalMet::No: return "NO";
        case GoalMet::NoGoal: return "-";
    }
    return "-";
}

}  // namespace

void printRow(const BenchRow& row) {
    std::printf("%s|%s|%s|%s|%s\n", row.name.c_str(), row.door.c_str(),
                row.baseline.empty() ? "-" : row.baseline.c_str(), row.goal.empty() ? "-" : row.goal.c_str(),
                metText(row.met));
    // Output to a pipe is fully buffered; the flush lets a finished row through while the next
    // measurement still runs.
    std::fflush(stdout);
}

void printNote(std::string_view note) {
    // A string_view need not end in a null, so its length goes along as the precision.
    std::printf("# %.*s\n", static_cast<int>(note.size()), note.data());
    std::fflush(stdout);
}

std::string formatValue(double value, int decimals, std::string_view unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string result = text;
    if (!unit.empty()) {
        result += ' ';
        result += unit;
    }
    return result;
}

// With 2 decimals 8.004 becomes 8.00 and meets a goal of at most 8, while 8.006 becomes 8.01 and
// misses it.
double asPrinted(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

GoalMet atMost(double value, int decimals, double goal) {
    return asPrinted(value, decimals) <= goal ? GoalMet::Yes : GoalMet::No;
}

// Strict after rounding: 9.96 with 1 decimal counts as 10.0 and is not below 10.
GoalMet below(double value, int decimals, double goal) {
    return asPrinted(value, decimals) < goal ? GoalMet::Yes : GoalMet::No;
}

GoalMet atLeast(double value, int decimals, double goal) {
    return asPrinted(value, decimals) >= goal ? GoalMet::Yes : GoalMet::No;
}

std::string secondsOrCap(std::optional<double> seconds, int decimals, double cap) {
    return seconds ? formatValue(*seconds, decimals, "s") : "> " + formatValue(cap, 0, "s");
}

// A run that hit the cap has no time and counts as a miss, not as a row without a goal.
GoalMet timeAtMost(std::optional<double> seconds, int decimals, double goal) {
    return seconds ? atMost(*seconds, decimals, goal) : GoalMet::No;
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the mean of
// the middle two: 1, 2, 4, 10 gives 3. No values give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string listValues(const std::vector<double>& values, int decimals) {
    std::string text;
    for (double value : values) {
        if (!text.empty()) text += ", ";
        text += formatValue(value, decimals, "");
    }
    return text;
}

}  // namespace qgate::bench
