/*
 * Tests detectClaudeCodeVersion against a temporary home holding two project folders. An older
 * transcript at version 1.0.0 sits beside a newer one, 500 seconds later, whose name and content
 * change per row. The rows show when the newer file is taken, and what is read from its head.
 */
#include "transcripts/claudecodeversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>

using halcyra::transcripts::detectClaudeCodeVersion;

namespace {

// Sets both access and modification time, so which transcript is newest is decided by mtime rather
// than by write order.
void writeTranscript(const QString &path, const QByteArray &content, qint64 mtime)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    utimbuf times{mtime, mtime};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

// The version start-up reports with the analytics context: read from the
// head of the newest session transcript.
class TstClaudeCodeVersion : public QObject
{
    Q_OBJECT

private slots:
    void claudeCodeVersion_data()
    {
        QTest::addColumn<QByteArray>("newest");
        QTest::addColumn<QString>("newestName");
        QTest::addColumn<QString>("version"); // empty: unset
        QTest::newRow("first line") << QByteArray("{\"version\":\"2.0.14\"}\n") << "s1.jsonl"
                                    << "2.0.14";
        QTest::newRow("second line")
            << QByteArray("{\"type\":\"summary\"}\n\n{\"version\":\"2.0.15\",\"type\":\"user\"}\n")
            << "s1.jsonl"
            << "2.0.15";
        // A version that is not a string leaves the result unset; the older transcript's 1.0.0 is
        // not used instead.
        QTest::newRow("version not a string") << QByteArray("{\"version\":2}\n") << "s1.jsonl"
                                              << "";
        // The 9000-byte first line pushes the version line beyond what is read, and the result
        // again stays unset.
        QTest::newRow("beyond the first 8192 bytes")
            << QByteArray("{\"pad\":\"" + QByteArray(9000, 'x') + "\"}\n{\"version\":\"9\"}\n") << "s1.jsonl"
            << "";
        // A skipped name makes the older transcript the newest candidate, which gives 1.0.0.
        QTest::newRow("agent transcripts are skipped")
            << QByteArray("{\"version\":\"7\"}\n") << "agent-1.jsonl"
            << "1.0.0";
        QTest::newRow("hidden files are skipped") << QByteArray("{\"version\":\"7\"}\n") << ".s.jsonl"
                                                  << "1.0.0";
        QTest::newRow("other extensions are skipped") << QByteArray("{\"version\":\"7\"}\n") << "s.json"
                                                      << "1.0.0";
    }

    void claudeCodeVersion()
    {
        QFETCH(QByteArray, newest);
        QFETCH(QString, newestName);
        QFETCH(QString, version);
        QTemporaryDir home;
        const QString projects = home.filePath(u".claude/projects"_qs);
        writeTranscript(projects + u"/-home-dana-old/s0.jsonl"_qs, "{\"version\":\"1.0.0\"}\n",
                        1'700'000'000);
        writeTranscript(projects + u"/-home-dana-new/"_qs + newestName, newest, 1'700'000'500);
        const auto found = detectClaudeCodeVersion(home.path());
        // An unset result compares as an empty string, matching the empty version column.
        QCOMPARE(found.value_or(QString()), version);
    }

    void claudeCodeVersionWithoutProjects()
    {
        QTemporaryDir home;
        // With no projects folder at all, the result is unset.
        QVERIFY(!detectClaudeCodeVersion(home.path()));
    }
};

QTEST_GUILESS_MAIN(TstClaudeCodeVersion)
#include "tst_claudecodeversion.moc"
