// The error end on a scripted terminal: keys typed before "Hit any key to return
// to system" do not answer it; only a key typed after its pause ends the wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "scripted_terminal.h"
#include "system/item_reader.h"
#include "system/program_end.h"

namespace qgate {
namespace {

TEST(ProgramEndDeathTest, KeysTypedBeforeTheKeyWaitAreDiscarded) {
    auto run = [] {
        ScopedEnvironment environment;
        environment.set("QGATE_CHARSET", "utf8");
        ScriptedConsole session;
        session.open();
        clearScreen(session.console);
        // Typed ahead: one key already there, one during the pause before the wait.
        session.terminal.type("x");
        session.terminal.after(100ms, "y");
        session.terminal.after(5s, "q");
        const Clock::time_point start = session.terminal.now();
        // The line end after the key names the moment the wait ended.
        session.terminal.afterWrite = [&](const ScriptedTerminal::LogEntry& entry) {
            if (entry.bytes != "\r\n") return;
            auto waited = std::chrono::duration_cast<std::chrono::seconds>(entry.at - start);
            std::fprintf(stderr, "[wait ended after %lld s]\n", static_cast<long long>(waited.count()));
        };
        ItemReader files;
        fatalError(session.console, files, RunTimeError{53, {}});
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "\\[wait ended after 5 s\\]");
}

}  // namespace
}  // namespace qgate
