// What the store's thread keeps of a long session once the session has ended:
// the real store on its thread reading a transcript of the recorded shape, the
// process's resident heap read from /proc before and after.
#include "livestore.h"
#include "temporaryhome.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;

namespace {

// Anonymous resident memory of this process (heap and thread arenas), in MB.
double residentAnonMB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.simplified().split(' ').value(1).toDouble() / 1024;
    }
    return -1;
}

// The recorded session with tool calls, thinking and attachments, repeated
// with fresh record and tool-use ids until it is at least `bytes` long.
QByteArray recordedTranscript(qsizetype bytes)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/t1_tui_approve/-home-dev-project/"
                                                "876a1d78-60e8-406c-92de-08e1184a8eab.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray recorded = file.readAll();
    QByteArray text;
    for (int round = 0; text.size() < bytes; ++round) {
        const QByteArray tag = 'r' + QByteArray::number(round) + '-';
        QByteArray copy = recorded;
        copy.replace("\"toolu_", QByteArray("\"toolu_" + tag));
        copy.replace("\"uuid\": \"", QByteArray("\"uuid\": \"" + tag));
        text += copy;
    }
    return text;
}

} // namespace

class TestStoreMemory : public QObject
{
    Q_OBJECT

private:
    // Runs `work` on the store's thread and waits for it.
    static void onStore(testing::LiveStore &live, std::function<void(sessions::SessionStore &)> work)
    {
        QSemaphore done;
        live.store.invoke([&](sessions::SessionStore &store) {
            work(store);
            done.release();
        });
        done.acquire();
    }

    // Sessions over `transcript` come, their histories load, they end and
    // the store's trim runs.
    static void sessionComesAndGoes(testing::LiveStore &live, const QStringList &ids,
                                    const QByteArray &transcript)
    {
        for (const QString &id : ids) {
            const QString path = transcripts::sessionTranscriptPath(live.stateDir.path(), id);
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(transcript), transcript.size());
            file.close();
            live.discover(id, std::nullopt);
            live.store.post(model::SessionEvent(model::events::LoadHistory{id, live.stateDir.path()}));
        }
        qsizetype items = 0;
        onStore(live, [&](sessions::SessionStore &store) {
            for (const auto &session : store.sortedSessions())
                items += session.chatItems.size();
        });
        QVERIFY(items > 0);
        for (const QString &id : ids)
            live.store.post(model::SessionEvent(model::events::SessionEnded{id}));
        onStore(live, [&](sessions::SessionStore &) {
            live.storeClock.advance(sessions::SessionStore::MemoryTrimDelay);
        });
        QCOMPARE(live.ids(), QStringList());
        for (const QString &id : ids)
            QFile::remove(transcripts::sessionTranscriptPath(live.stateDir.path(), id));
    }

private slots:
    void initTestCase() { testing::temporaryHome(); }

    // Reading a long transcript takes tens of megabytes on the store's
    // thread for a moment; once the session has ended and the store has
    // trimmed, that thread's heap is handed back, not kept for reuse.
    void longSessionLeavesNoHeapBehind_data()
    {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<int>("megabytes");
        // Ends after an earlier session's trim had run trim again.
        QTest::newRow("one of 48 MB") << 1 << 48;
        // Each transcript is read into one buffer freed when the read ends:
        // after the first, the later ones are not left to the thread's heap
        // for good.
        QTest::newRow("three of 20 MB") << 3 << 20;
    }

    void longSessionLeavesNoHeapBehind()
    {
        QFETCH(int, sessions);
        QFETCH(int, megabytes);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP_ABSENT("a sanitizer's allocator keeps memory its own way");
#endif
        testing::LiveStore live;
        // A first session, as the app has had before: the store's thread has
        // its heap, the parser its buffers.
        sessionComesAndGoes(live, {u"11111111-1111-4111-8111-111111111111"_s}, recordedTranscript(1 << 20));
        if (QTest::currentTestFailed())
            return;
        const double before = residentAnonMB();
        const QByteArray transcript = recordedTranscript(qsizetype(megabytes) << 20);
        const double withText = residentAnonMB();
        QStringList ids;
        for (int i = 0; i < sessions; ++i)
            ids << QStringLiteral("22222222-2222-4222-8222-%1").arg(i, 12, 10, QLatin1Char('0'));
        sessionComesAndGoes(live, ids, transcript);
        if (QTest::currentTestFailed())
            return;
        const double after = residentAnonMB() - (withText - before); // without the test's own copy
        qInfo("resident anonymous memory: %.1f MB before, %.1f MB after the long sessions", before, after);
        QVERIFY2(after - before < 4, qPrintable(QStringLiteral("%1 MB kept").arg(after - before)));
    }
};

QTEST_GUILESS_MAIN(TestStoreMemory)
#include "tst_storememory.moc"
