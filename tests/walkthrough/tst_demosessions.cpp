// The walkthrough's demonstration sessions in the real session store on its
// own thread: what each step shows, their removal, and the liveness checks
// leaving them alone.
#include "fakeprocesstable.h"
#include "manualclock.h"
#include "sessions/processlivenessmonitor.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "transcripts/conversationparser.h"
#include "walkthrough/demosessions.h"

#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using walkthrough::StoreDemoSessions;

namespace {

// The log's side of the store: which sessions it was told ended.
class RecordingLog final : public sessions::PublicationSink
{
public:
    void persist(const sessions::SessionList &) override {}
    void remove(const QString &sessionId) override
    {
        QMutexLocker lock(&m_mutex);
        m_removed << sessionId;
    }
    QStringList removed() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList sorted = m_removed;
        sorted.sort();
        return sorted;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_removed;
};

// The store as the application runs it, holding one real session ("real",
// no process id, active at the start) besides the demonstrations.
struct StoreRig
{
    QTemporaryDir stateDir;
    testing::ManualClock clock;      // the walkthrough's and the liveness monitor's
    testing::ManualClock storeClock; // used on the store's thread only
    testing::FakeProcessTable processes;
    sessions::SessionFocusCache focusCache{stateDir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{stateDir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{storeClock};
    RecordingLog log;
    sessions::SessionStoreThread store{
        sessions::SessionStoreServices{storeClock, processes, focusCache, summaries, parser}};
    StoreDemoSessions demos{clock, store};

    StoreRig()
    {
        const auto real = model::SessionState::create(QStringLiteral("real"), stateDir.path(), clock.now());
        store.invoke([this, real](sessions::SessionStore &s) {
            s.setPublicationSink(&log);
            s.putSession(real);
        });
    }

    // What the notch would list, one line a session ("standalone" marks those
    // the liveness checks skip), once everything queued before has run.
    QStringList shown()
    {
        QStringList lines;
        QSemaphore done;
        store.invoke([&](sessions::SessionStore &s) {
            for (const model::SessionState &session : s.sortedSessions()) {
                QString line =
                    session.sessionId + u' ' + session.projectName + u' ' + session.phase.description();
                if (const model::PermissionContext *asked = session.phase.permissionContext()) {
                    const model::AnyCodableMap input = asked->toolInput.value_or(model::AnyCodableMap{});
                    for (auto it = input.cbegin(); it != input.cend(); ++it)
                        line += u' ' + it.key() + u'=' + it.value().toString().value_or(QString());
                }
                if (s.isStandalone(session.sessionId))
                    line += QStringLiteral(" standalone");
                lines << line;
            }
            done.release();
        });
        done.acquire();
        lines.sort();
        return lines;
    }
};

using Show = void (StoreDemoSessions::*)();

} // namespace

Q_DECLARE_METATYPE(Show)

class TstDemoSessions : public QObject
{
    Q_OBJECT

private slots:
    // Each step's sessions replace those of the step before, whichever it
    // was; the real session stays as it was.
    void eachStepShowsItsOwn_data()
    {
        QTest::addColumn<Show>("before");
        QTest::addColumn<Show>("step");
        QTest::addColumn<QStringList>("expected");
        const QStringList overview{QStringLiteral("demo-attention fix-auth-bug waitingForInput standalone"),
                                   QStringLiteral("demo-idle update-docs idle standalone"),
                                   QStringLiteral("demo-running api-refactor processing standalone")};
        const QStringList approval{QStringLiteral("demo-approval fix-auth-bug waitingForApproval(Bash) "
                                                  "command=npm run build && npm test standalone")};
        const QStringList cards{
            QStringLiteral(
                "demo-card-a fix-auth-bug waitingForApproval(Edit) file_path=src/auth.ts standalone"),
            QStringLiteral(
                "demo-card-b update-docs waitingForApproval(Bash) command=git push origin main standalone")};
        QTest::newRow("overview first") << Show{} << &StoreDemoSessions::injectDemoSessions << overview;
        QTest::newRow("approval after the overview")
            << &StoreDemoSessions::injectDemoSessions << &StoreDemoSessions::injectDemoApproval << approval;
        QTest::newRow("tool cards after the approval")
            << &StoreDemoSessions::injectDemoApproval << &StoreDemoSessions::injectDemoToolCards << cards;
        QTest::newRow("the overview again after the tool cards")
            << &StoreDemoSessions::injectDemoToolCards << &StoreDemoSessions::injectDemoSessions << overview;
        QTest::newRow("removal") << &StoreDemoSessions::injectDemoToolCards
                                 << &StoreDemoSessions::removeDemoSessions << QStringList{};
    }
    void eachStepShowsItsOwn()
    {
        QFETCH(Show, before);
        QFETCH(Show, step);
        QFETCH(QStringList, expected);
        StoreRig rig;
        if (before)
            (rig.demos.*before)();
        (rig.demos.*step)();
        expected << QStringLiteral("real %1 idle").arg(QFileInfo(rig.stateDir.path()).fileName());
        expected.sort();
        QCOMPARE(rig.shown(), expected);
    }

    // Removal takes every "demo-" session, one left from before included,
    // publishes what stays, and tells the log each one ended so that it
    // never comes back after a restart.
    void removalReachesTheLogAndTheViews()
    {
        StoreRig rig;
        rig.demos.injectDemoToolCards();
        rig.store.invoke([now = rig.clock.now()](sessions::SessionStore &s) {
            s.putSession(model::SessionState::create(QStringLiteral("demo-left"), QStringLiteral("/d"), now));
        });
        QObject receiver;
        QStringList published;
        rig.store.subscribe(&receiver, [&published](const sessions::SessionPublication &publication) {
            published.clear();
            for (const auto &session : publication.sessions)
                published << session.sessionId;
        });
        rig.demos.removeDemoSessions();
        QTRY_COMPARE(published, QStringList{QStringLiteral("real")});
        QCOMPARE(rig.log.removed(), (QStringList{QStringLiteral("demo-card-a"), QStringLiteral("demo-card-b"),
                                                 QStringLiteral("demo-left")}));
    }

    // A step may stay on screen for longer than a session without a process
    // lives: the liveness checks end the quiet real session and leave the
    // demonstrations.
    void livenessChecksLeaveThemAlone()
    {
        StoreRig rig;
        sessions::ProcessLivenessMonitor monitor{rig.clock, rig.processes, rig.store};
        rig.demos.injectDemoApproval();
        monitor.start();
        rig.clock.advance(sessions::PidlessLifetime + sessions::ProcessLivenessMonitor::Interval);
        QTRY_COMPARE(rig.shown().size(), 1);
        QVERIFY(rig.shown().constFirst().startsWith(u"demo-approval "));
    }
};

QTEST_GUILESS_MAIN(TstDemoSessions)
#include "tst_demosessions.moc"
