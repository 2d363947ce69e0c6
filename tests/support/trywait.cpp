#include "trywait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageLogger>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace halcyra::testing {

namespace {

// The test process's start, for what is left of its ctest limit.
const QElapsedTimer &sinceStart()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
// Started with the process (static initialisation of the test support).
[[maybe_unused]] const QElapsedTimer &startedAtLoad = sinceStart();

double factor()
{
    bool ok = false;
    const double set = qEnvironmentVariable("HALCYRA_TEST_WAIT_FACTOR").toDouble(&ok);
    return ok && set > 0 ? set : 3.0;
}

// The one-minute load average over the cores, from 1 (not overloaded) to 10.
double overload()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return 1.0;
    bool ok = false;
    const double load = file.readLine().split(' ').value(0).toDouble(&ok);
    const int cores = std::max(1, QThread::idealThreadCount());
    return ok ? std::clamp(load / cores, 1.0, 10.0) : 1.0;
}

// Milliseconds left before the test's ctest limit, with a margin for the
// failure to be written and the test to end; -1 without a limit.
qint64 leftOfLimitMs()
{
    bool ok = false;
    const qint64 limitS = qEnvironmentVariableIntValue("HALCYRA_TEST_TIMEOUT_S", &ok);
    if (!ok || limitS <= 0)
        return -1;
    const qint64 limitMs = limitS * 1000;
    const qint64 margin = std::max<qint64>(5000, limitMs / 20);
    return limitMs - margin - sinceStart().elapsed();
}

} // namespace

double waitScale()
{
    return factor() * overload();
}

int scaledWaitMs(int writtenMs)
{
    const double scaled = std::ceil(writtenMs * waitScale());
    qint64 wait = scaled > 2e9 ? qint64(2e9) : qint64(scaled);
    const qint64 left = leftOfLimitMs();
    if (left >= 0)
        wait = std::min(wait, left);
    return int(std::max<qint64>(wait, writtenMs));
}

TryWait::TryWait(int writtenMs)
    : m_writtenMs(writtenMs), m_waitMs(scaledWaitMs(writtenMs))
      // The written check's polling step, as QtTest takes it.
      ,
      m_stepMs(writtenMs < 350 ? writtenMs / 7 + 1 : 50), m_deadline(m_waitMs)
{
}

bool TryWait::step()
{
    if (m_deadline.hasExpired())
        return false;
    QTest::qWait(int(std::min<qint64>(m_stepMs, std::max<qint64>(1, m_deadline.remainingTime()))));
    return true;
}

void TryWait::reportTimeout(const char *expression, const char *file, int line) const
{
    const QString message =
        QStringLiteral("Waited %1 ms (%2 ms written, scaled by %3 on this machine) for: %4")
            .arg(m_waitMs)
            .arg(m_writtenMs)
            .arg(double(m_waitMs) / std::max(1, m_writtenMs), 0, 'f', 1)
            .arg(QString::fromUtf8(expression));
    QMessageLogger(file, line, nullptr).warning("%s", qPrintable(message));
}

} // namespace halcyra::testing
