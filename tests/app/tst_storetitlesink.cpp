#include "app/sessionruntime.h"
#include "manualclock.h"
#include "publicationof.h"
#include "randomruns.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace halcyra;
using namespace Qt::StringLiterals;

using halcyra::testing::publicationOf;
using halcyra::testing::randomSessionStep;

namespace {

using Titles = QList<std::pair<QString, QString>>; // id, tty ("-" without a focus)

Titles titlesOf(const QList<terminal::SessionTitleSink::Session> &sessions)
{
    Titles titles;
    for (const auto &s : sessions)
        titles.append({s.sessionId, s.enrichedFocus ? s.enrichedFocus->tty : u"-"_s});
    return titles;
}

} // namespace

class TstStoreTitleSink : public QObject
{
    Q_OBJECT

private slots:
    // Taking only the named sessions of each publication leaves the same
    // list, in the same order, as copying every list whole: after each step
    // of a random run where sessions come, go and change their focus, now and
    // then with a publication that says everything or reorders.
    void namedSessionsMatchTheWholeList_data() { halcyra::testing::addSeedRows(4); }
    void namedSessionsMatchTheWholeList()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        testing::ManualClock clock;
        platform::ProcProcessTable processes;
        sessions::SessionFocusCache focus{dir.filePath(u"focus.json"_s)};
        sessions::SummaryCache summaries{dir.filePath(u"summaries"_s)};
        transcripts::ConversationParser parser{clock};
        sessions::SessionStoreThread store{{clock, processes, focus, summaries, parser}};
        app::StoreTitleSink named(store), whole(store);

        QMap<QString, model::SessionState> byId;
        for (int step = 0; step < 200; ++step) {
            const QMap<QString, model::SessionState> before = byId;
            const QSet<QString> touched =
                randomSessionStep(random, byId, [&](model::SessionState &s, const QString &id) {
                    if (random.bounded(3) == 0) {
                        s.enrichedFocus = std::nullopt;
                        return;
                    }
                    model::EnrichedFocus f;
                    f.sessionId = id;
                    f.tty = u"/dev/pts/%1"_s.arg(step);
                    s.enrichedFocus = f;
                });
            sessions::SessionPublication p = publicationOf(before, byId, touched);
            const int odd = int(random.bounded(15));
            p.changes.everything = odd == 0;
            p.changes.reordered = odd == 1;
            named.takePublication(p);
            whole.setSessions(p.sessions);
            QCOMPARE(titlesOf(named.sessionsForTitles()), titlesOf(whole.sessionsForTitles()));
        }
    }
};

QTEST_GUILESS_MAIN(TstStoreTitleSink)
#include "tst_storetitlesink.moc"
