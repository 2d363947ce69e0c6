// CPU time of this process's threads by name, for benchmarks that count the
// work of a thread they do not run themselves (the store's, the log's).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace halcyra::bench {

// Nanoseconds on the CPU of every live thread of this process named `name`
// (as the system keeps it: cut at 15 characters), from their schedstat.
inline qint64 threadCpuNs(const QByteArray &name)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15))
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// Nanoseconds on the CPU of this process's main thread (whose id is the
// process's).
inline qint64 mainThreadCpuNs()
{
    QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(QCoreApplication::applicationPid()));
    return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(0).toLongLong() : 0;
}

} // namespace halcyra::bench
