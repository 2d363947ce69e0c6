#include "transcripts/transcriptfiles.h"

#include "transcripts/claudefiles.h"
#include "transcripts/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

namespace halcyra::transcripts {

namespace {

// The transcript paths Claude Code told of, by session: read from any thread.
struct NotedPaths
{
    QMutex mutex;
    QHash<QString, QString> bySession;
    QSet<QString> refusalLogged; // sessions whose named path was refused and logged
};

NotedPaths &notedPaths()
{
    static NotedPaths noted;
    return noted;
}

QString projectsFolder()
{
    return QDir::homePath() + QLatin1String("/.claude/projects");
}

// The file `fileName` in a folder of the projects folder whose name is
// `prefix` and more; empty when there is none.
QString findInCutFolder(const QString &prefix, const QString &fileName)
{
    const QString projects = projectsFolder();
    const auto folders = listClaudeFolder(projects);
    if (!folders)
        return {};
    for (const ClaudeEntry &entry : *folders) {
        if (!entry.folder || entry.name.size() <= prefix.size() || !entry.name.startsWith(prefix))
            continue;
        const QString path = projects + u'/' + entry.name + u'/' + fileName;
        detail::OpenFile file;
        if (openClaudeFile(path, file))
            return path;
    }
    return {};
}

} // namespace

QString projectFolderName(const QString &cwd)
{
    // As Claude Code makes it: each UTF-16 unit that is not an ASCII letter
    // or digit becomes "-" (an é is one, an emoji two).
    QString folder = cwd;
    for (QChar &c : folder) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!kept)
            c = QLatin1Char('-');
    }
    return folder;
}

QString transcriptPath(const QString &cwd, const QString &fileName)
{
    return QDir::homePath() + QLatin1String("/.claude/projects/") + projectFolderName(cwd) +
           QLatin1Char('/') + fileName;
}

bool isSafeTranscriptId(QStringView id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

QString sessionTranscriptPath(const QString &cwd, const QString &sessionId)
{
    if (!isSafeTranscriptId(sessionId)) {
        qCWarning(lcParser) << "Rejected session id as a transcript name:"
                            << platform::shortSessionId(sessionId);
        return {};
    }
    NotedPaths &noted = notedPaths();
    {
        QMutexLocker locker(&noted.mutex);
        if (const auto told = noted.bySession.constFind(sessionId); told != noted.bySession.cend())
            return *told;
    }
    const QString folder = projectFolderName(cwd);
    const QString fileName = sessionId + QLatin1String(".jsonl");
    if (folder.size() > MaxProjectFolderName) {
        // Claude Code cuts a longer name and adds a hash of the whole: the
        // folder is the one of that cut name that holds the session's file,
        // remembered once found.
        if (const QString found = findInCutFolder(folder.left(MaxProjectFolderName) + u'-', fileName);
            !found.isEmpty()) {
            QMutexLocker locker(&noted.mutex);
            noted.bySession.insert(sessionId, found);
            return found;
        }
    }
    return projectsFolder() + u'/' + folder + u'/' + fileName;
}

bool noteTranscriptPath(const QString &sessionId, const QString &path)
{
    if (!isSafeTranscriptId(sessionId) || path.isEmpty())
        return false;
    NotedPaths &noted = notedPaths();
    {
        // Every hook event names it again: the same path costs one look.
        QMutexLocker locker(&noted.mutex);
        if (noted.bySession.value(sessionId) == path)
            return true;
    }
    const QString clean = QDir::cleanPath(path);
    const QFileInfo file(clean);
    const QString folder = file.path();
    // <projects>/<one folder>/<session id>.jsonl, nothing else.
    if (file.fileName() != sessionId + QLatin1String(".jsonl") ||
        QFileInfo(folder).path() != projectsFolder() ||
        QFileInfo(folder).fileName().startsWith(QLatin1Char('.'))) {
        QMutexLocker locker(&noted.mutex);
        if (!noted.refusalLogged.contains(sessionId)) {
            noted.refusalLogged.insert(sessionId);
            locker.unlock();
            qCWarning(lcParser).nospace() << "Transcript path of " << platform::shortSessionId(sessionId)
                                          << " not taken (not <session id>.jsonl in a folder of "
                                             "~/.claude/projects): "
                                          << path;
        }
        return false;
    }
    QMutexLocker locker(&noted.mutex);
    noted.bySession.insert(sessionId, clean);
    return true;
}

void forgetTranscriptPath(const QString &sessionId)
{
    NotedPaths &noted = notedPaths();
    QMutexLocker locker(&noted.mutex);
    noted.bySession.remove(sessionId);
    noted.refusalLogged.remove(sessionId);
}

QStringList subagentTranscriptCandidates(const QString &cwd, const QString &sessionId, const QString &agentId)
{
    if (!isSafeTranscriptId(agentId) || (!sessionId.isEmpty() && !isSafeTranscriptId(sessionId))) {
        qCWarning(lcParser) << "Rejected agent or session id as a transcript name:" << agentId.left(16)
                            << platform::shortSessionId(sessionId);
        return {};
    }
    const QString fileName = QLatin1String("agent-") + agentId + QLatin1String(".jsonl");
    QStringList paths;
    if (!sessionId.isEmpty()) {
        // Beside the session's own transcript, wherever Claude Code put it.
        const QString session = sessionTranscriptPath(cwd, sessionId);
        const QString folder = QFileInfo(session).path();
        paths << folder + u'/' + sessionId + QLatin1String("/subagents/") + fileName
              << folder + u'/' + fileName;
        return paths;
    }
    paths << transcriptPath(cwd, fileName);
    return paths;
}

} // namespace halcyra::transcripts
