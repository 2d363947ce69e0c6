#pragma once

// Read by every test after QtTest's qtestcase.h (halcyra_add_test puts
// qtestcase/QtTest/qtestcase.h ahead of Qt's), so every QTRY_* check waits for
// its condition as long as this machine needs, not for a deadline written into
// the test; a new test gets it without a line of its own.
//
// QtTest gives QTRY_VERIFY and QTRY_COMPARE 5 s and the _WITH_TIMEOUT forms the
// time written at the check; on a loaded machine a condition that holds a
// little later fails there. Here every one of them waits `scaledWaitMs(written)`
// of wall-clock time instead: the written time times the suite's wait factor
// (HALCYRA_TEST_WAIT_FACTOR, 3 unless set) times how far the machine is
// overloaded (the load average over the cores, from 1 up to 10), yet never past
// the test's own ctest limit (HALCYRA_TEST_TIMEOUT_S, set by halcyra_add_test):
// a wait that cannot end in time ends early enough to fail with its message
// rather than be killed. A condition that holds returns at once, as before; one
// that never holds fails as before (the QVERIFY or QCOMPARE of the check, with
// its values) after a line that says what was waited for and how long.
//
// Waits of the test support that are not QTRY_* checks (the private desktop
// coming up, the real-CLI rig's parts) take their time from scaledWaitMs too.

#include <QtTest/qtestcase.h>
#include <QtTest/qtestsystem.h>

#include <QDeadlineTimer>

namespace halcyra::testing {

// The factor every wait of the suite is multiplied by on this machine now.
double waitScale();
// `writtenMs` scaled by waitScale(), and bounded by what is left of the test's
// ctest limit (never below `writtenMs` itself).
int scaledWaitMs(int writtenMs);

// One QTRY_* wait: polls in the written check's steps until its scaled time is
// over, then, if the check still fails, says what it waited for.
class TryWait
{
public:
    explicit TryWait(int writtenMs);
    // Processes events for one step; false once the wait's time is over.
    bool step();
    void reportTimeout(const char *expression, const char *file, int line) const;

private:
    int m_writtenMs;
    int m_waitMs;
    int m_stepMs;
    QDeadlineTimer m_deadline;
};

} // namespace halcyra::testing

// QtTest's QTRY_* macros all wait through QTRY_IMPL (and its helpers); the
// checks themselves stay Qt's.
#undef QTRY_IMPL
#undef QTRY_TIMEOUT_DEBUG_IMPL
#undef QTRY_LOOP_IMPL
#define HALCYRA_TRY_FAILED() (QTest::runningTest() && QTest::currentTestFailed())
#define QTRY_IMPL(expr, timeout)                                                                             \
    ::halcyra::testing::TryWait qt_try_wait(timeout);                                                        \
    if (!(expr))                                                                                             \
        QTest::qWait(0);                                                                                     \
    while (!HALCYRA_TRY_FAILED() && !(expr) && qt_try_wait.step()) {                                         \
    }                                                                                                        \
    if (!HALCYRA_TRY_FAILED() && !(expr))                                                                    \
        qt_try_wait.reportTimeout(#expr, __FILE__, __LINE__);
// Ends with an if-statement, so wants no semicolon after it (as Qt's).
