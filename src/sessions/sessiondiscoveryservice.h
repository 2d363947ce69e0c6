#pragma once

#include "model/sessionevent.h"
#include "platform/clock.h"
#include "platform/processsnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace halcyra::sessions {

// Finds Claude Code sessions that started before this application: a
// transcript written during the last day names its working directory, and a
// Claude Code process (not the child of another one) runs in exactly that
// directory. Blocking (file reads, the process table): run it off the main
// thread. Keeps nothing between runs.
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

    // `homeDir` holds ".claude/projects"; empty means the user's home.
    SessionDiscoveryService(platform::Clock &clock, platform::ProcessTable &processes, QString homeDir = {});

    // One sessionDiscovered per discovered session.
    QList<model::events::SessionDiscovered> discover() const;

    // Recent transcripts, in listing order.
    QList<Candidate> findRecentCandidates() const;
    // The working directory of the first "system" record among the first
    // lines of a transcript's head.
    static std::optional<QString> readCwd(const QString &transcriptPath);
    // Working directory -> pid of the Claude Code processes.
    QHash<QString, qint64> claudeProcessCwds() const;

private:
    platform::Clock &m_clock;
    platform::ProcessTable &m_processes;
    QString m_home;
};

} // namespace halcyra::sessions
