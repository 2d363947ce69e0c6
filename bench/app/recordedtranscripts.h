#pragma once

// Long session transcripts built from the ones Claude Code really wrote
// (tests/data: prompts, thinking, answers, tool calls with their results,
// attachments, subagents with their own transcripts, and every bookkeeping
// record around them), repeated until a session holds the chat items asked
// for. Each repetition gets fresh record, prompt, message, request, tool-use
// and agent ids, later timestamps and texts of its own (a line naming the
// repetition ends each text), so nothing is shared between repetitions or
// sessions that a real session would not share.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace halcyra::bench {

class RecordedTranscripts
{
public:
    // Reads every main transcript (and its subagents') under `roots`; a
    // /clear line is left out, so a repeated session keeps growing.
    explicit RecordedTranscripts(const QStringList &roots);

    bool isEmpty() const { return m_recordings.isEmpty(); }
    QString failure() const { return m_failure; }

    // Writes session `sessionId` (working in `cwd`) under `projects` (the
    // ~/.claude/projects folder): its transcript and its subagents' files.
    // `variant` picks where in the recordings the session starts and keeps
    // its ids apart from other sessions'. Returns the chat items written
    // (at least `items`), or -1 when a file could not be written.
    int write(const QString &projects, const QString &sessionId, const QString &cwd, int items,
              int variant) const;

private:
    // A recorded file cut at everything that changes between repetitions.
    struct Template
    {
        enum class Hole { Uuid, SessionId, PrefixedId, AgentId, Time, TextEnd, Cwd, ProjectFolder };
        struct Piece
        {
            QByteArray literal; // bytes before the hole
            Hole hole = Hole::Uuid;
            QByteArray value; // the recorded text of the hole
            qint64 ms = 0;    // a timestamp's, since the epoch
        };
        QList<Piece> pieces;
        QByteArray tail;
    };
    struct Recording
    {
        Template transcript;
        QList<std::pair<QByteArray, Template>> subagents; // recorded agent id, its transcript
        int items = 0;                                    // chat items the transcript makes
        qint64 firstMs = 0, lastMs = 0;                   // its timestamps' range
    };

    bool load(const QString &path);
    static Template cut(const QByteArray &text, const QByteArray &sessionId, qint64 &firstMs, qint64 &lastMs);
    struct Round;
    static QByteArray render(const Template &t, const Round &round);

    QList<Recording> m_recordings;
    QString m_failure;
};

} // namespace halcyra::bench
