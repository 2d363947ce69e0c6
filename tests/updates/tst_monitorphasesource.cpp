/*
 * Checks MonitorPhaseSource::follow, which updates a phase list from one session publication,
 * given the places of the publication before it. For each of four seeds, a random run of 300 steps
 * adds, removes and re-phases sessions and builds each publication from the maps before and after
 * the step. After every step the followed list must equal the phases of the publication's whole
 * session list, in order.
 */
#include "publicationof.h"
#include "randomruns.h"
#include "sessions/sessionstore.h"
#include "updates/idlesources.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>

using namespace halcyra;
using Kind = model::SessionPhase::Kind;
using namespace Qt::StringLiterals;

namespace {

QList<Kind> phasesOf(const QList<model::SessionState> &list)
{
    QList<Kind> phases;
    for (const model::SessionState &s : list)
        phases.append(s.phase.kind());
    return phases;
}

// Values 0 to 3 pick a phase and anything larger gives ended; bounded(5) draws 0 to 4, so each of
// the five is reachable.
model::SessionPhase phaseNumber(quint32 n)
{
    switch (n) {
    case 0:
        return model::SessionPhase::idle();
    case 1:
        return model::SessionPhase::processing();
    case 2:
        return model::SessionPhase::compacting();
    case 3:
        return model::SessionPhase::waitingForInput();
    default:
        return model::SessionPhase::ended();
    }
}

} // namespace

class TstMonitorPhaseSource : public QObject
{
    Q_OBJECT

private slots:
    // Following the sessions a publication names leaves the phases a whole
    // list gives, in its order: after each step of a random run where
    // sessions come, go and change phase, several in one publication.
    void followingMatchesTheWholeList_data() { halcyra::testing::addSeedRows(4); }
    void followingMatchesTheWholeList()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        QMap<QString, model::SessionState> byId;
        QList<Kind> phases;
        // Empty places match the empty map the run starts from.
        std::shared_ptr<const sessions::SessionPlaces> before =
            std::make_shared<const sessions::SessionPlaces>();
        for (int step = 0; step < 300; ++step) {
            // The map before the step, which publicationOf needs to work out what changed.
            const QMap<QString, model::SessionState> old = byId;
            const QSet<QString> touched =
                testing::randomSessionStep(random, byId, [&](model::SessionState &s, const QString &) {
                    s.phase = phaseNumber(random.bounded(5));
                });
            const sessions::SessionPublication p = testing::publicationOf(old, byId, touched);
            updates::MonitorPhaseSource::follow(phases, *before, p);
            QCOMPARE(phases, phasesOf(p.sessions));
            // The next follow must be given the places of the publication the list now matches.
            before = p.places;
        }
    }
};

QTEST_GUILESS_MAIN(TstMonitorPhaseSource)
#include "tst_monitorphasesource.moc"
