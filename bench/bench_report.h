// The rows every bench prints for bench/run to lay out as one table:
// "name|door|baseline|goal|met" per figure, and "#" lines of notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qgate::bench {

enum class GoalMet { Yes, No, NoGoal };

struct BenchRow {
    std::string name;
    std::string door;
    std::string baseline;
    std::string goal;
    GoalMet met = GoalMet::NoGoal;
};

void printRow(const BenchRow& row);
void printNote(std::string_view note);

// `value` with `decimals` digits after the point, then a space and `unit` when it has one.
std::string formatValue(double value, int decimals, std::string_view unit);

// A goal is met or missed on the figure as printed, so the table never contradicts itself.
double asPrinted(double value, int decimals);

GoalMet atMost(double value, int decimals, double goal);
GoalMet below(double value, int decimals, double goal);
GoalMet atLeast(double value, int decimals, double goal);

// A time in seconds, or "> cap s" for one that was still running at the cap.
std::string secondsOrCap(std::optional<double> seconds, int decimals, double cap);
// Met when the time is known and at most the goal.
GoalMet timeAtMost(std::optional<double> seconds, int decimals, double goal);

double median(std::vector<double> values);
double largest(const std::vector<double>& values);

// "a, b, c" with `decimals` digits each.
std::string listValues(const std::vector<double>& values, int decimals);

}  // namespace qgate::bench
