#pragma once

// Nothing a test starts outlives it, even a test that is killed (ctest's
// timeout) or crashes before its cleanup runs.

#include <QString>

class QProcess;

namespace halcyra::testing {

// The variable every process a test starts carries: the tokens of the test
// processes it descends from, space-separated.
inline constexpr char kTestRunVariable[] = "HALCYRA_TEST_RUN";

// Marks this test process and everything it starts from now on (a token of
// its own added to kTestRunVariable in its environment), and starts a reaper
// outside its process tree that, once this process has gone however it went,
// kills every process that carries the token: daemons such as tmux servers
// and what runs in their panes included, which no signal on the parent's
// death reaches. Idempotent; the pieces that start processes for the real
// desktop and CLI tests call it. Answers this process's token.
QString reapLeftoversOnExit();

// `process`, once started, is killed when this process dies
// (PR_SET_PDEATHSIG): a direct child goes at once, before any reaper.
void endWithTest(QProcess &process);

} // namespace halcyra::testing
