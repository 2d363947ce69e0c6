#pragma once

// What /proc tells of a process or one of its threads, as the benchmarks
// that run the app read it.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <unistd.h>

#include <optional>

namespace halcyra::bench {

// The fields of a /proc stat file after the command's closing parenthesis
// (the command may hold spaces): the state first, so proc(5)'s field N is at
// N - 3. None when the file cannot be read.
inline QList<QByteArray> procStatFields(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// The CPU seconds (utime + stime, fields 14 and 15) of a stat file's fields,
// when they are there.
inline std::optional<double> cpuSecondsOf(const QList<QByteArray> &fields)
{
    if (fields.size() < 13)
        return std::nullopt;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The first number of each line of a /proc status file by the line's key
// ("VmRSS", "voluntary_ctxt_switches"), the file read once; empty when it
// cannot be read.
inline QHash<QByteArray, double> procStatus(const QString &path)
{
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return {};
    QHash<QByteArray, double> values;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (const qsizetype colon = line.indexOf(':'); colon > 0)
            values.insert(line.left(colon), line.mid(colon + 1).simplified().split(' ').value(0).toDouble());
    }
    return values;
}

} // namespace halcyra::bench
