#include "sessiondiscoveryservice.h"

#include "transcripts/claudefiles.h"
#include "transcripts/claudereaders.h"
#include "transcripts/transcriptfiles.h"

#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

HALCYRA_DEFINE_LOG(lcDiscovery, "Discovery")

namespace halcyra::sessions {

SessionDiscoveryService::SessionDiscoveryService(platform::Clock &clock, platform::ProcessTable &processes,
                                                 QString homeDir)
    : m_clock(clock), m_processes(processes), m_home(std::move(homeDir))
{
}

QString SessionDiscoveryService::home() const
{
    return m_home.isEmpty() ? QDir::homePath() : m_home;
}

QList<model::events::SessionDiscovered> SessionDiscoveryService::discover() const
{
    QList<model::events::SessionDiscovered> found;
    QSet<QString> named;
    QSet<qint64> claimed;
    // Claude Code's own word on each of its processes first.
    const QList<ProcessRecord> records = processRecords();
    for (const ProcessRecord &record : records) {
        if (named.contains(record.sessionId))
            continue;
        named.insert(record.sessionId);
        claimed.insert(record.pid);
        found.append({record.sessionId, record.cwd, record.pid});
    }

    // The transcripts, for the processes no record names (older versions).
    QList<Candidate> candidates = findRecentCandidates();
    candidates.removeIf([&named](const Candidate &c) { return named.contains(c.sessionId); });
    const QHash<QString, qint64> processes =
        candidates.isEmpty() ? QHash<QString, qint64>()
                             : claudeProcessCwds(platform::claudeProcesses(m_processes.snapshot()), claimed);

    // The newest transcript per directory; on equal dates the first one met stays.
    QList<Candidate> newest;
    QHash<QString, qsizetype> byCwd;
    for (const Candidate &candidate : std::as_const(candidates)) {
        const auto at = byCwd.constFind(candidate.cwd);
        if (at == byCwd.constEnd()) {
            byCwd.insert(candidate.cwd, newest.size());
            newest.append(candidate);
        } else if (candidate.modificationDate > newest[*at].modificationDate) {
            newest[*at] = candidate;
        }
    }
    for (const Candidate &candidate : std::as_const(newest)) {
        const auto pid = processes.constFind(candidate.cwd);
        if (pid != processes.constEnd())
            found.append({candidate.sessionId, candidate.cwd, *pid});
    }
    qCInfo(lcDiscovery, "Discovery complete: %lld sessions from %lld records and %lld transcripts",
           static_cast<long long>(found.size()), static_cast<long long>(records.size()),
           static_cast<long long>(candidates.size()));
    return found;
}

QList<SessionDiscoveryService::ProcessRecord> SessionDiscoveryService::processRecords() const
{
    const QString folder = transcripts::claudeFolder(home()) + QStringLiteral("/sessions");
    QList<qint64> pids;
    for (const transcripts::ClaudeEntry &entry :
         transcripts::listClaudeFolder(folder).value_or(QList<transcripts::ClaudeEntry>())) {
        if (entry.folder || !entry.name.endsWith(QLatin1String(".json")))
            continue;
        // "<pid>.json", the pid written as Claude Code writes it.
        const qint64 pid = entry.name.chopped(5).toLongLong();
        if (pid >= 2 && entry.name == QString::number(pid) + QStringLiteral(".json"))
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    QList<ProcessRecord> records;
    for (const qint64 pid : std::as_const(pids)) {
        std::optional<ProcessRecord> read = transcripts::readProcessRecord(home(), pid);
        if (!read || !read->cwd.startsWith(u'/'))
            continue;
        // Only the process's own row: it must still run, and be the one the
        // record was written by. Its start time says so where the record
        // keeps one, whatever its command line looks like (a Claude Code
        // started through a wrapper, or from a folder named after this
        // application); a record without one counts for a Claude Code
        // process only.
        const platform::ProcessSnapshot row = m_processes.lineage(pid, 1);
        const auto process = row.constFind(pid);
        if (process == row.cend())
            continue;
        const bool same = read->procStart && process->startTime ? *read->procStart == *process->startTime
                                                                : platform::isClaudeCommand(process->command);
        if (same)
            records.append(std::move(*read));
    }
    return records;
}

QList<SessionDiscoveryService::Candidate> SessionDiscoveryService::findRecentCandidates() const
{
    // Listed and read by the rule of Claude Code's files: a linked folder or
    // transcript is not looked into.
    const QString projects = transcripts::claudeFolder(home()) + QStringLiteral("/projects");
    const auto folders = transcripts::listClaudeFolder(projects);
    if (!folders) {
        qCDebug(lcDiscovery, "Cannot read ~/.claude/projects/");
        return {};
    }
    const QDateTime cutoff = m_clock.now().addSecs(-MaxFileAge.count());

    QList<Candidate> candidates;
    for (const transcripts::ClaudeEntry &folder : *folders) {
        if (!folder.folder || folder.name.startsWith(u'.')) // hidden ones are not Claude Code's
            continue;
        const QString folderPath = projects + u'/' + folder.name;
        const auto files = transcripts::listClaudeFolder(folderPath);
        for (const transcripts::ClaudeEntry &file : files.value_or(QList<transcripts::ClaudeEntry>())) {
            const QString &name = file.name;
            if (file.folder || !name.endsWith(QLatin1String(".jsonl")) || name.startsWith(u'.') ||
                name.startsWith(QStringLiteral("agent-")))
                continue;
            if (!file.modified.isValid() || file.modified <= cutoff)
                continue;
            const std::optional<QString> cwd = transcripts::transcriptCwd(folderPath + u'/' + name);
            if (!cwd)
                continue;
            candidates.append({name.chopped(6), *cwd, file.modified});
        }
    }
    return candidates;
}

QHash<QString, qint64> SessionDiscoveryService::claudeProcessCwds(const platform::ProcessSnapshot &claude,
                                                                  const QSet<qint64> &claimed) const
{
    QHash<QString, qint64> cwds;
    for (const platform::ProcessInfo &process : claude) {
        if (claude.contains(process.ppid) || claimed.contains(process.pid))
            continue; // started by another Claude Code process, or named by a record
        if (const std::optional<QString> cwd = m_processes.cwdOfProcess(process.pid))
            cwds.insert(*cwd, process.pid);
    }
    return cwds;
}

} // namespace halcyra::sessions
