#pragma once

#include "model/sessionevent.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace halcyra::sessions {

// Finds Claude Code sessions that started before this application. First by
// Claude Code's own records of its live processes (~/.claude/sessions/
// <pid>.json: the process, its session and folder): one session per Claude
// Code process, however many share a folder. Then, for processes no record
// names, by transcripts: one written during the last day names its working
// directory, and a Claude Code process (not the child of another one) runs in
// exactly that directory. Blocking (file reads, the process table): run it
// off the main thread. Keeps nothing between runs.
class SessionDiscoveryService
{
public:
    static constexpr std::chrono::seconds MaxFileAge{86400};
    static constexpr qint64 HeadBytes = 16384;
    static constexpr int HeadLines = 20;

    struct Candidate
    {
        QString sessionId;
        QString cwd;
        QDateTime modificationDate;
    };
    // What Claude Code's record of one of its processes says.
    struct ProcessRecord
    {
        qint64 pid = 0;
        QString sessionId;
        QString cwd;
    };
    static constexpr qint64 MaxRecordBytes = 64 * 1024;

    // `homeDir` holds ".claude/projects"; empty means the user's home.
    SessionDiscoveryService(platform::Clock &clock, platform::ProcessTable &processes, QString homeDir = {});

    // One sessionDiscovered per discovered session, with its pid, in the
    // order of the records (by pid), then of the transcripts.
    QList<model::events::SessionDiscovered> discover() const;
    // The home this service reads (the user's when none was given).
    QString home() const;

    // The records of the Claude Code processes in `claude` (the process
    // table's Claude Code rows), by pid: a regular file of at most
    // MaxRecordBytes, named by the pid it holds, with a usable session id
    // and a folder. Any other file there is passed over.
    QList<ProcessRecord> processRecords(const platform::ProcessSnapshot &claude) const;

    // Recent transcripts, in listing order.
    QList<Candidate> findRecentCandidates() const;
    // The working directory of the first "system" record among the first
    // lines of a transcript's head.
    static std::optional<QString> readCwd(const QString &transcriptPath);
    // Working directory -> pid of the Claude Code processes in `claude`
    // that are not the child of another one, leaving out `claimed`.
    QHash<QString, qint64> claudeProcessCwds(const platform::ProcessSnapshot &claude,
                                             const QSet<qint64> &claimed = {}) const;

private:
    platform::Clock &m_clock;
    platform::ProcessTable &m_processes;
    QString m_home;
};

} // namespace halcyra::sessions
