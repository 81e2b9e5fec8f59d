// The error report of a console call with an argument out of range, on a real
// pty: a tool that runs like the door draws a line, makes one bad setColor or
// locate call and hands the error to the door's handler.
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

const std::string drawnLine = "Drawn before the failing call";
const std::string keyPrompt = "Hit any key to return to system";
const std::regex reportRow("Illegal function call in module QGATE    at address ([0-9A-F]{4}:[0-9A-F]{4}) *");

// Runs the tool with one bad call and checks the whole end: the line drawn
// before stays on row 1 in light blue, the cursor's row 2 is left by a line end,
// the report is on row 3 with its line end, an empty row and the key prompt on
// row 5; a key ends the run with status 0 and the terminal as it was found.
// Gives the report's place.
std::optional<std::string> reportedPlace(const std::string& call) {
    SCOPED_TRACE(call);
    TempDirectory directory;
    LaunchOptions options = doorLaunch(directory.path(), Charset::Utf8);
    options.program = std::string(QGATE_TEST_BINARY_DIR) + "/bad_call_door";
    options.arguments = {call};
    PtySession session;
    if (!session.start(options)) return std::nullopt;
    if (!session.waitForText(5, 1, keyPrompt)) return std::nullopt;

    std::smatch match;
    const std::string shown = session.rowText(3);
    if (!std::regex_match(shown, match, reportRow)) {
        ADD_FAILURE() << "no report on row 3\n" << session.screenDump();
        return std::nullopt;
    }
    const std::string place = match[1].str();
    EXPECT_EQ(session.rowText(1), padded(drawnLine)) << "the line drawn before the report was erased";
    EXPECT_EQ(session.cell(1, 1).pcForeground(), 9);
    for (const int row : {2, 4}) EXPECT_EQ(session.rowText(row), padded("")) << "row " << row;
    EXPECT_EQ(session.rowText(5), padded(keyPrompt));
    for (int row = 6; row <= screenRows; ++row) EXPECT_EQ(session.rowText(row), padded("")) << "row " << row;
    // The report as bytes: a line end before it and one after it, each row it reaches erased (EL) first.
    const std::string report = "Illegal function call in module QGATE    at address " + place;
    EXPECT_NE(session.rawOutput().find("\r\n\x1B[K" + report + "\r\n\x1B[K"), std::string::npos);

    typeUntilTheDoorEnds(session);
    expectCleanExit(session);
    return place;
}

TEST(BadCallE2eTest, EachFailingCallSiteHasItsOwnPlaceTheSameInEveryRun) {
    const std::vector<std::string> calls = {"color", "locate", "background"};
    std::map<std::string, std::string> places;
    for (const std::string& call : calls) {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const std::optional<std::string> place = reportedPlace(call);
            ASSERT_TRUE(place);
            if (run == 1) {
                places[call] = *place;
            } else {
                EXPECT_EQ(*place, places[call]) << "the same call site gave two places";
            }
        }
    }
    EXPECT_NE(places["color"], places["locate"]);
    EXPECT_NE(places["color"], places["background"]);
    EXPECT_NE(places["locate"], places["background"]);
}

}  // namespace
}  // namespace qgate::e2e
