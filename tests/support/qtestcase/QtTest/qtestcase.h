#pragma once

// Found before Qt's own header of this name by every test target (a system
// include folder of halcyra_add_test, ahead of Qt's): Qt's QtTest header, then
// the suite's waits for the QTRY_* checks in place of QtTest's (trywait.h) and
// its one kind of skip, QSKIP_ABSENT (skips.h).
// A folder of its own, so that the tests' precompiled header, which must be
// the first thing a test's source reads, stays first.
#include_next <QtTest/qtestcase.h>

#include "../../skips.h"
#include "../../trywait.h"
