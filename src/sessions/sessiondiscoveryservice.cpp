#include "sessiondiscoveryservice.h"

#include "transcripts/claudefiles.h"
#include "transcripts/jsonlines.h"
#include "transcripts/transcriptfiles.h"

#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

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
    const platform::ProcessSnapshot claude = platform::claudeProcesses(m_processes.snapshot());
    QList<model::events::SessionDiscovered> found;
    QSet<QString> named;
    QSet<qint64> claimed;
    // Claude Code's own word on each of its processes first.
    const QList<ProcessRecord> records = processRecords(claude);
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
        candidates.isEmpty() ? QHash<QString, qint64>() : claudeProcessCwds(claude, claimed);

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

QList<SessionDiscoveryService::ProcessRecord>
SessionDiscoveryService::processRecords(const platform::ProcessSnapshot &claude) const
{
    QList<qint64> pids = claude.keys();
    std::sort(pids.begin(), pids.end());
    const QString folder = home() + QStringLiteral("/.claude/sessions/");
    QList<ProcessRecord> records;
    for (const qint64 pid : std::as_const(pids)) {
        // Opened without blocking, and only a regular file.
        const auto head =
            transcripts::readHead(folder + QString::number(pid) + QStringLiteral(".json"), MaxRecordBytes);
        if (!head || !head->whole)
            continue;
        const QJsonObject record = QJsonDocument::fromJson(head->bytes).object();
        const QJsonValue recordedPid = record.value(u"pid");
        ProcessRecord read{pid, record.value(u"sessionId").toString(), record.value(u"cwd").toString()};
        if (!recordedPid.isDouble() || qint64(recordedPid.toDouble()) != pid ||
            !transcripts::isSafeTranscriptId(read.sessionId) || !read.cwd.startsWith(u'/'))
            continue;
        records.append(std::move(read));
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
            const std::optional<QString> cwd = readCwd(folderPath + u'/' + name);
            if (!cwd)
                continue;
            candidates.append({name.chopped(6), *cwd, file.modified});
        }
    }
    return candidates;
}

std::optional<QString> SessionDiscoveryService::readCwd(const QString &transcriptPath)
{
    // Opened without blocking, and only a regular file.
    auto read = transcripts::readHead(transcriptPath, HeadBytes);
    if (!read)
        return std::nullopt;
    QByteArray head = std::move(read->bytes);
    // The line cut at the limit would not parse anyway; dropping it also keeps
    // a character split by the limit from failing the whole head.
    if (!read->whole)
        head.truncate(head.lastIndexOf('\n') + 1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    if (decoder.hasError())
        return std::nullopt;

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), HeadLines); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(lines[i].toUtf8());
        if (!document.isObject())
            continue;
        // Claude Code writes the working directory into most records (user,
        // assistant, attachment, system), but not into its first bookkeeping
        // ones: the first record that carries one names it.
        const QJsonValue cwd = document.object().value(QLatin1String("cwd"));
        if (cwd.isString() && !cwd.toString().isEmpty())
            return cwd.toString();
    }
    return std::nullopt;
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
