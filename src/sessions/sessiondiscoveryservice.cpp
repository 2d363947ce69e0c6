#include "sessiondiscoveryservice.h"

#include "transcripts/jsonlines.h"

#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

HALCYRA_DEFINE_LOG(lcDiscovery, "Discovery")

namespace halcyra::sessions {

SessionDiscoveryService::SessionDiscoveryService(platform::Clock &clock, platform::ProcessTable &processes,
                                                 QString homeDir)
    : m_clock(clock), m_processes(processes), m_home(std::move(homeDir))
{
}

QList<model::events::SessionDiscovered> SessionDiscoveryService::discover() const
{
    const QList<Candidate> candidates = findRecentCandidates();
    if (candidates.isEmpty()) {
        qCDebug(lcDiscovery, "No recent JSONL files found");
        return {};
    }
    const QHash<QString, qint64> processes = claudeProcessCwds();

    // The newest transcript per directory; on equal dates the first one met stays.
    QList<Candidate> newest;
    QHash<QString, qsizetype> byCwd;
    for (const Candidate &candidate : candidates) {
        const auto at = byCwd.constFind(candidate.cwd);
        if (at == byCwd.constEnd()) {
            byCwd.insert(candidate.cwd, newest.size());
            newest.append(candidate);
        } else if (candidate.modificationDate > newest[*at].modificationDate) {
            newest[*at] = candidate;
        }
    }

    QList<model::events::SessionDiscovered> found;
    for (const Candidate &candidate : std::as_const(newest)) {
        const auto pid = processes.constFind(candidate.cwd);
        if (pid != processes.constEnd())
            found.append({candidate.sessionId, candidate.cwd, *pid});
    }
    qCInfo(lcDiscovery, "Discovery complete: %lld sessions from %lld candidates",
           static_cast<long long>(found.size()), static_cast<long long>(candidates.size()));
    return found;
}

QList<SessionDiscoveryService::Candidate> SessionDiscoveryService::findRecentCandidates() const
{
    const QString home = m_home.isEmpty() ? QDir::homePath() : m_home;
    const QDir projects(home + QStringLiteral("/.claude/projects"));
    if (!projects.exists() || !projects.isReadable()) {
        qCDebug(lcDiscovery, "Cannot read ~/.claude/projects/");
        return {};
    }
    const QDateTime cutoff = m_clock.now().addSecs(-MaxFileAge.count());
    const QStringList suffix{QStringLiteral("*.jsonl")};

    QList<Candidate> candidates;
    const QFileInfoList folders = projects.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &folder : folders) {
        const QFileInfoList files = QDir(folder.filePath()).entryInfoList(suffix, QDir::Files, QDir::NoSort);
        for (const QFileInfo &file : files) {
            const QString name = file.fileName();
            if (name.startsWith(QStringLiteral("agent-")))
                continue;
            const QDateTime modified = file.lastModified().toUTC();
            if (!modified.isValid() || modified <= cutoff)
                continue;
            const std::optional<QString> cwd = readCwd(file.filePath());
            if (!cwd)
                continue;
            candidates.append({name.chopped(6), *cwd, modified});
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

QHash<QString, qint64> SessionDiscoveryService::claudeProcessCwds() const
{
    const platform::ProcessSnapshot claude = platform::claudeProcesses(m_processes.snapshot());
    QHash<QString, qint64> cwds;
    for (const platform::ProcessInfo &process : claude) {
        if (claude.contains(process.ppid))
            continue; // started by another Claude Code process
        if (const std::optional<QString> cwd = m_processes.cwdOfProcess(process.pid))
            cwds.insert(*cwd, process.pid);
    }
    return cwds;
}

} // namespace halcyra::sessions
