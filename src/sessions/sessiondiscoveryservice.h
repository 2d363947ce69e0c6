#pragma once

#include "model/sessionevent.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"
#include "transcripts/claudereaders.h"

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
// <pid>.json: the process, its session and folder), each record in that
// folder whose process still runs: one session per Claude Code process,
// however many share a folder, however it was started. Then, for processes
// no record names, by transcripts: one written during the last day names its working
// directory, and a Claude Code process (not the child of another one) runs in
// exactly that directory. Blocking (file reads, the process table): run it
// off the main thread. Keeps nothing between runs.
class SessionDiscoveryService
{
public:
    static constexpr std::chrono::seconds MaxFileAge{86400};

    struct Candidate
    {
        QString sessionId;
        QString cwd;
        QDateTime modificationDate;
    };
    // What Claude Code's record of one of its processes says.
    using ProcessRecord = transcripts::ClaudeProcessRecord;

    // `homeDir` holds ".claude/projects"; empty means the user's home.
    SessionDiscoveryService(platform::Clock &clock, platform::ProcessTable &processes, QString homeDir = {});

    // One sessionDiscovered per discovered session, with its pid, in the
    // order of the records (by pid), then of the transcripts.
    QList<model::events::SessionDiscovered> discover() const;
    // The home this service reads (the user's when none was given).
    QString home() const;

    // Claude Code's records in ~/.claude/sessions of the processes that
    // still run, by pid, as transcripts::readProcessRecord reads them, each
    // with an absolute folder: a record whose process started when the record
    // says (its "procStart"), or, for a record without one, a Claude Code
    // process. Each process's own row is read, never the whole table. Any
    // other file there is passed over.
    QList<ProcessRecord> processRecords() const;

    // Recent transcripts, in listing order.
    QList<Candidate> findRecentCandidates() const;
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
