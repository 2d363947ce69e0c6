#pragma once

// The one kind of skip the suite allows: a test function whose need is absent
// from this machine (a program the project cannot install, no Node or npm
// registry for Claude Code, not root, a platform feature this machine lacks).
// Its reason is tagged "[absent]"; after a run, scripts/test-skips names every
// skipped function and fails the run for any skip without the tag, such as a
// part that was slow to come up: that is waited for, and fails when it never
// comes. Read by every test with QtTest (qtestcase/QtTest/qtestcase.h).

#include <QtTest/qtestcase.h>

#include <QString>

namespace halcyra::testing {

inline constexpr char kAbsentTag[] = "[absent] ";

inline QByteArray absentReason(const QString &reason)
{
    return kAbsentTag + reason.toUtf8();
}
inline QByteArray absentReason(const char *reason)
{
    return kAbsentTag + QByteArray(reason);
}

} // namespace halcyra::testing

// QSKIP for a need this machine lacks; `reason` (a C string or a QString)
// says what is missing.
#define QSKIP_ABSENT(reason) QSKIP(::halcyra::testing::absentReason(reason).constData())
