/*
 * Builds long benchmark sessions from recorded JSONL transcripts by cutting each recorded file
 * into a template of literal bytes and typed holes, then rendering repeated copies with fresh
 * values in those holes. The constructor finds the main transcripts and loads them in sorted
 * order; load counts the chat items, then cuts the transcript and its subagent files, widening one
 * shared timestamp range. write goes through the recordings round-robin, fills a Round for each
 * repetition and renders every template into files until enough items are written. m_failure is
 * set by readAll and checked by load, and once set it is never cleared.
 */
#include "recordedtranscripts.h"

#include "transcripts/messagelines.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <simdjson.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace halcyra::bench {

namespace {

// Any line containing this marker is dropped whole in load.
constexpr std::string_view kClearMarker = "<command-name>/clear</command-name>";
// Between one repetition's last record and the next one's first.
constexpr qint64 kPauseMs = 20'000;

// On failure it sets `failure` and returns an empty array, whose split gives a single empty line,
// so callers loop harmlessly and check `failure` afterwards.
QByteArray readAll(const QString &path, QString &failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    return file.readAll();
}

// The chat items the store makes of these lines: one per text, thinking,
// interruption or new tool call of a conversation record.
int chatItems(const QByteArray &text)
{
    simdjson::dom::parser parser;
    // One ToolCallsRead is kept for the whole text, so whatever parseMessageLine keeps in it
    // carries from line to line.
    transcripts::ToolCallsRead calls;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int items = 0;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        simdjson::dom::object record;
        // A line that is not a JSON object is skipped and counts nothing.
        if (parser.parse(line.constData(), size_t(line.size())).get_object().get(record) != simdjson::SUCCESS)
            continue;
        if (const auto message = transcripts::parseMessageLine(record, calls, now))
            items += int(message->content.size());
    }
    return items;
}

// Lowercase hex padded to eight digits, e.g. 0x100003 gives "00100003"; a quint32 never needs
// more.
QByteArray hex8(quint32 value)
{
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

} // namespace

// What one repetition puts in place of the holes.
struct RecordedTranscripts::Round
{
    QByteArray sessionId;
    QByteArray salt; // eight hex digits, this session and repetition's own
    QByteArray cwd;
    QByteArray folder;
    // Added to every recorded timestamp of the repetition.
    qint64 shiftMs = 0;
    // Inserted just before each text's closing quote.
    QByteArray textEnd;
};

RecordedTranscripts::RecordedTranscripts(const QStringList &roots)
{
    QStringList files;
    for (const QString &root : roots) {
        QDirIterator it(root, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Subagent files are skipped here because load reads them with their main transcript;
            // only paths with a directory name starting with '-' are kept.
            if (!path.contains(QLatin1String("/subagents/")) && path.contains(QLatin1String("/-")))
                files << path;
        }
    }
    // Sorting makes the order of recordings, and so what a variant picks, independent of directory
    // iteration.
    files.sort();
    for (const QString &path : files) {
        // The first failing file stops loading; recordings already loaded stay and m_failure names
        // the cause.
        if (!load(path))
            return;
    }
    // Also reached when every file yielded zero chat items.
    if (m_recordings.isEmpty())
        m_failure = QStringLiteral("no recorded transcript under %1").arg(roots.join(u", "));
}

bool RecordedTranscripts::load(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray sessionId = info.completeBaseName().toLatin1();
    QByteArray text;
    for (const QByteArray &line : readAll(path, m_failure).split('\n')) {
        if (!line.isEmpty() && !line.contains(kClearMarker.data()))
            text += line + '\n';
    }
    if (!m_failure.isEmpty())
        return false;
    Recording recording;
    recording.items = chatItems(text);
    // The range starts inverted so that the first timestamp cut finds sets both ends.
    recording.firstMs = std::numeric_limits<qint64>::max();
    recording.lastMs = std::numeric_limits<qint64>::min();
    // The transcript and all its subagents widen the same range, so one shift in write moves them
    // together.
    recording.transcript = cut(text, sessionId, recording.firstMs, recording.lastMs);
    const QDir subagents(info.path() + u'/' + info.completeBaseName() + u"/subagents"_s);
    for (const QString &name :
         subagents.entryList({QStringLiteral("agent-*.jsonl")}, QDir::Files, QDir::Name)) {
        // mid(6) drops "agent-" and keeps the leading 'a' of the id, which write later drops with
        // mid(9).
        const QByteArray agent = QFileInfo(name).completeBaseName().mid(6).toLatin1();
        // A read failure here is only checked after the loop, so the remaining subagent files are
        // still read.
        recording.subagents.append({agent, cut(readAll(subagents.filePath(name), m_failure), sessionId,
                                               recording.firstMs, recording.lastMs)});
    }
    if (!m_failure.isEmpty())
        return false;
    // A recording that makes no chat item is dropped, yet the load still counts as a success.
    if (recording.items > 0)
        m_recordings.append(std::move(recording));
    return true;
}

RecordedTranscripts::Template RecordedTranscripts::cut(const QByteArray &text, const QByteArray &sessionId,
                                                       qint64 &firstMs, qint64 &lastMs)
{
    // Over Latin-1, so that a match's offsets are the bytes'.
    static const QRegularExpression ids(
        QStringLiteral(R"((?<uuid>\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b))"
                       R"(|(?<prefixed>\b(?:toolu|msg|req)_[0-9A-Za-z]+))"
                       R"(|(?<agent>\ba[0-9a-f]{16}\b))"
                       R"(|(?<time>\b\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z))"
                       R"(|(?<cwd>/home/dev/project\b))"
                       R"(|(?<folder>-home-dev-project\b))"));
    // A text's closing quote.
    static const QRegularExpression texts(
        QStringLiteral(R"re("(?:text|thinking|content)": "(?:[^"\\]++|\\.)*+")re"));
    const QString latin = QString::fromLatin1(text);

    struct Found
    {
        qsizetype start = 0, length = 0;
        Template::Hole hole = Template::Hole::Uuid;
    };
    QList<Found> found;
    for (auto it = ids.globalMatch(latin); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        Found f{m.capturedStart(), m.capturedLength()};
        // A uuid equal to the file's session id becomes SessionId, so it is replaced whole rather
        // than salted.
        if (m.capturedStart(u"uuid"_s) >= 0)
            f.hole = latin.mid(f.start, f.length).toLatin1() == sessionId ? Template::Hole::SessionId
                                                                          : Template::Hole::Uuid;
        else if (m.capturedStart(u"prefixed"_s) >= 0)
            f.hole = Template::Hole::PrefixedId;
        else if (m.capturedStart(u"agent"_s) >= 0)
            f.hole = Template::Hole::AgentId;
        else if (m.capturedStart(u"time"_s) >= 0)
            f.hole = Template::Hole::Time;
        else if (m.capturedStart(u"cwd"_s) >= 0)
            f.hole = Template::Hole::Cwd;
        else
            f.hole = Template::Hole::ProjectFolder;
        found.append(f);
    }
    // capturedEnd() - 1 is the closing quote, so the zero-length TextEnd hole puts the round's
    // text inside the string.
    for (auto it = texts.globalMatch(latin); it.hasNext();)
        found.append(Found{it.next().capturedEnd() - 1, 0, Template::Hole::TextEnd});
    // Id matches come in order and never overlap; stable sorting merges the TextEnd holes in by
    // position.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.start < b.start; });

    Template t;
    qsizetype at = 0;
    for (const Found &f : found) {
        Template::Piece piece;
        // Each piece takes the literal bytes since the previous hole, and `at` then moves past
        // this hole.
        piece.literal = text.mid(at, f.start - at);
        piece.hole = f.hole;
        piece.value = text.mid(f.start, f.length);
        if (f.hole == Template::Hole::Time) {
            // Parsed once here, so render only adds the round's shift.
            piece.ms = QDateTime::fromString(QString::fromLatin1(piece.value), Qt::ISODateWithMs)
                           .toMSecsSinceEpoch();
            firstMs = qMin(firstMs, piece.ms);
            lastMs = qMax(lastMs, piece.ms);
        }
        at = f.start + f.length;
        t.pieces.append(std::move(piece));
    }
    t.tail = text.mid(at);
    return t;
}

QByteArray RecordedTranscripts::render(const Template &t, const Round &round)
{
    QByteArray out;
    // Reserves a guess of 64 bytes per piece beyond the tail.
    out.reserve(t.tail.size() + t.pieces.size() * 64);
    for (const Template::Piece &piece : t.pieces) {
        out += piece.literal;
        switch (piece.hole) {
        case Template::Hole::Uuid:
            // The first eight hex digits become the salt, e.g. salt "00100003" turns "1b2c3d4e-…"
            // into "00100003-…"; the length is kept.
            out += round.salt + piece.value.mid(8);
            break;
        case Template::Hole::SessionId:
            out += round.sessionId;
            break;
        case Template::Hole::PrefixedId: {
            const qsizetype underscore = piece.value.indexOf('_') + 1;
            // The salt goes right after the underscore, e.g. "toolu_01AB" becomes
            // "toolu_0010000301AB".
            out += piece.value.left(underscore) + round.salt + piece.value.mid(underscore);
            break;
        }
        case Template::Hole::AgentId:
            // 'a', then the salt, then the recorded id's last eight hex digits, so the id keeps
            // seventeen characters.
            out += 'a' + round.salt + piece.value.mid(9);
            break;
        case Template::Hole::Time:
            out += QDateTime::fromMSecsSinceEpoch(piece.ms + round.shiftMs, Qt::UTC)
                       .toString(Qt::ISODateWithMs)
                       .toLatin1();
            break;
        case Template::Hole::TextEnd:
            out += round.textEnd;
            break;
        case Template::Hole::Cwd:
            out += round.cwd;
            break;
        case Template::Hole::ProjectFolder:
            out += round.folder;
            break;
        }
    }
    out += t.tail;
    return out;
}

int RecordedTranscripts::write(const QString &projects, const QString &sessionId, const QString &cwd,
                               int items, int variant) const
{
    if (m_recordings.isEmpty())
        return -1;
    Round round;
    round.sessionId = sessionId.toLatin1();
    round.cwd = cwd.toUtf8();
    // E.g. cwd "/home/dev/project" gives folder "-home-dev-project".
    round.folder = QString(cwd).replace(u'/', u'-').toUtf8();
    const QString folder = projects + u'/' + QString::fromUtf8(round.folder);
    const QString subagents = folder + u'/' + sessionId + u"/subagents"_s;
    if (!QDir().mkpath(subagents))
        return -1;
    QFile transcript(folder + u'/' + sessionId + u".jsonl"_s);
    if (!transcript.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    // The repetitions follow each other from a fixed day on, as one long session.
    qint64 clock = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    int written = 0;
    // If items is zero or less, nothing is rendered and the result is 0 once the flush succeeds.
    for (int n = 0; written < items; ++n) {
        const Recording &recording = m_recordings.at((variant + n) % m_recordings.size());
        // The variant fills the high bits and the repetition the low 20, e.g. variant 1 and n 3
        // give "00100003"; salts stay distinct while n is below 2^20.
        round.salt = hex8(quint32(variant) << 20 | quint32(n));
        // Maps the recording's first timestamp onto `clock`.
        round.shiftMs = clock - recording.firstMs;
        // Backslash-n is written escaped, so the text stays valid inside a JSON string.
        round.textEnd = "\\n\\n(" + QByteArray::number(n + 1) + ")";
        // The next repetition starts after this one's span plus the pause.
        clock += recording.lastMs - recording.firstMs + kPauseMs;
        if (transcript.write(render(recording.transcript, round)) < 0)
            return -1;
        for (const auto &[agent, t] : recording.subagents) {
            // The file name uses the same salted agent id that the AgentId holes render.
            QFile file(subagents + u"/agent-a"_s + QString::fromLatin1(round.salt + agent.mid(9)) +
                       u".jsonl"_s);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(render(t, round)) < 0)
                return -1;
        }
        // Whole recordings are added, so `written` can overshoot `items`.
        written += recording.items;
    }
    return transcript.flush() ? written : -1;
}

} // namespace halcyra::bench
