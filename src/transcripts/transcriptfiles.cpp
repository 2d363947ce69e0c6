#include "transcripts/transcriptfiles.h"

#include "transcripts/logging.h"

#include <QDir>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace halcyra::transcripts {

namespace {

bool keepsCharacter(char32_t scalar)
{
    const auto c = static_cast<UChar32>(scalar);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

char32_t firstScalar(QStringView cluster)
{
    if (cluster.isEmpty())
        return 0;
    const QChar first = cluster.front();
    if (first.isHighSurrogate() && cluster.size() > 1 && cluster[1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, cluster[1]);
    return first.unicode();
}

} // namespace

QString projectFolderName(const QString &cwd)
{
    QString folder;
    folder.reserve(cwd.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, cwd);
    qsizetype start = 0;
    while (start < cwd.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = cwd.size();
        const QStringView cluster = QStringView(cwd).sliced(start, end - start);
        if (keepsCharacter(firstScalar(cluster)))
            folder += cluster;
        else
            folder += QLatin1Char('-');
        start = end;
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
    return transcriptPath(cwd, sessionId + QLatin1String(".jsonl"));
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
    if (!sessionId.isEmpty())
        paths << transcriptPath(cwd, sessionId + QLatin1String("/subagents/") + fileName);
    paths << transcriptPath(cwd, fileName);
    return paths;
}

} // namespace halcyra::transcripts
