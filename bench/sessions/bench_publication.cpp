// The main thread's whole cost of one hook event as the number of sessions
// grows: the store applies the event and publishes, the publication reaches
// the main thread through a mailbox, and there the session list's rows and
// the approval cards take it, as the application wires them (the cards as
// the root controller hands them over, from the places the publication
// names). Half of N sessions wait on a held Bash request, half on a decision
// prompt over a loaded chat of 20 messages.
//
// card_moves 1: one session moves between working and waiting for input (its
// card comes and goes); 0: only a working session's tool call moves its state.
// named 1: the consumers look only at the sessions the publication names (as
// the application does); 0: they take the whole list each time, for
// comparison. others 1: the main thread's other receivers of each list take
// it too (chat histories, the terminal title sink, the update gate's phases,
// the approval queue, the held-request sound), as the application wires them,
// each looking only at the named sessions. others 2: as 1, but they take the
// whole list each time, for comparison. The goal: 2,000 sessions cost within 2x of 100.
#include "app/sessionruntime.h"
#include "approvals/approvalpresenter.h"
#include "approvals/heldrequestsound.h"
#include "approvals/qml/approvalqueueviewmodel.h"
#include "fakeprocesstable.h"
#include "platform/soundplayer.h"
#include "presenterrig.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "ui/notch/sessionlistmodel.h"
#include "updates/idlesources.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace halcyra;
using namespace halcyra::testing;

namespace {

struct MainThread
{
    explicit MainThread(int n)
    {
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            model::SessionState s;
            if (i % 2 == 1) {
                s = waitingForApproval(id, QStringLiteral("t%1").arg(i), QStringLiteral("Bash"),
                                       "{\"command\":\"npm run build --workspace api\"}", t0(i));
            } else {
                s = waitingForInput(id);
                model::ChatItemList chat;
                for (int m = 0; m < 20; ++m)
                    chat.append(
                        assistant(QStringLiteral("%1-m%2").arg(id).arg(m),
                                  QStringLiteral("Ran the tests of the %1th module; all of them pass.\n"
                                                 "Next I will look at the build scripts.")
                                      .arg(m)));
                rig.histories.loaded << id;
                rig.histories.histories.insert(id, chat);
            }
            s.cwd = QStringLiteral("/home/u/project-%1").arg(i % 40);
            s.projectName = QStringLiteral("project-%1").arg(i % 40);
            store.putSession(s);
        }
        model::SessionState busy = session(QStringLiteral("busy"));
        busy.phase = model::SessionPhase::processing();
        store.putSession(busy);
        store.publishState();
        store.addSubscriber(mailbox);
        QCoreApplication::sendPostedEvents(&context);
    }

    void take(const sessions::SessionPublication &p)
    {
        publication = p; // what the session monitor keeps
        const sessions::SessionChanges &changes = p.changes;
        if (!named || changes.everything || changes.reordered)
            rows.setInstances(p.sessions);
        else
            rows.updateInstances(p.sessions, p.places, changes.ids());
        if (named && changes.keepsPlaces())
            rig.presenter.rebuildCards(p.sessions, p.changedPlaces());
        else
            rig.presenter.rebuildCards(p.sessions);
        if (others) {
            const bool whole =
                !named || others == 2 || !othersTookList || changes.everything || changes.reordered;
            othersTookList = true;
            if (whole)
                histories.updateFromSessions(p.sessions);
            else
                histories.updateSessions(p.sessions, *p.places, changes.ids());
            if (whole)
                titles.setSessions(p.sessions);
            else
                titles.takePublication(p);
            if (whole) {
                phases.clear();
                for (const model::SessionState &s : p.sessions)
                    phases.append(s.phase.kind());
            } else {
                updates::MonitorPhaseSource::follow(phases, *phasePlaces, p);
            }
            phasePlaces = p.places;
            if (whole) {
                queue.setSessions(p.sessions);
                sound.sessionsChanged(p.sessions);
            } else {
                const QSet<QString> ids = changes.ids();
                queue.setSessions(p.sessions, *p.places, ids);
                sound.sessionsChanged(p.sessions, *p.places, ids);
            }
        }
    }

    // One event, through to the main thread.
    void event(const model::HookEvent &e)
    {
        store.process(model::events::HookReceived{e});
        QCoreApplication::sendPostedEvents(&context); // the mailbox's queued delivery
    }

    bool named = true;
    int others = 0;
    bool othersTookList = false; // the other receivers took a whole list
    QTemporaryDir dir;
    PresenterRig rig;
    FakeProcessTable processes;
    sessions::SessionFocusCache focus{dir.filePath(QStringLiteral("focus.json"))};
    sessions::SummaryCache summaries{dir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{rig.clock};
    sessions::SessionStore store{{rig.clock, processes, focus, summaries, parser}};
    QObject context;
    std::shared_ptr<sessions::PublicationMailbox> mailbox = sessions::PublicationMailbox::create(
        &context, [this](const sessions::SessionPublication &p) { take(p); });
    sessions::SessionPublication publication;
    ui::notch::SessionListModel rows;
    transcripts::ChatHistoryManager histories;
    sessions::SessionStoreThread titleStore{{rig.clock, processes, focus, summaries, parser}};
    app::StoreTitleSink titles{titleStore};
    QList<model::SessionPhase::Kind> phases;
    std::shared_ptr<const sessions::SessionPlaces> phasePlaces =
        std::make_shared<const sessions::SessionPlaces>();
    FakeSessionAnswers answers;
    approvals::ApprovalQueueViewModel queue{answers, rig.panel, rig.clock};
    struct Silent final : platform::SoundPlayer
    {
        void play(const QString &) override {}
    } player;
    approvals::HeldRequestSound sound{player, [] { return QStringLiteral("None"); }};
};

model::HookEvent hookOf(const char *session, const char *event, const char *status)
{
    model::HookEvent e;
    e.sessionId = QString::fromLatin1(session);
    e.cwd = QStringLiteral("/home/u/app");
    e.event = QString::fromLatin1(event);
    e.status = QString::fromLatin1(status);
    return e;
}

void perEvent(benchmark::State &state)
{
    qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    MainThread m(int(state.range(0)));
    const bool cardMoves = state.range(1) == 1;
    m.named = state.range(2) == 1;
    m.others = int(state.range(3));
    // A card comes and goes: a turn ends, the next starts.
    const model::HookEvent stop = hookOf("s0", "Stop", "waiting_for_input");
    const model::HookEvent prompt = hookOf("s0", "UserPromptSubmit", "processing");
    // Another session's tool call: its state moves, no card changes.
    model::HookEvent pre = hookOf("busy", "PreToolUse", "running_tool");
    pre.tool = QStringLiteral("Bash");
    pre.toolUseId = QStringLiteral("tb");
    model::HookEvent post = pre;
    post.event = QStringLiteral("PostToolUse");
    post.status = QStringLiteral("processing");
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        if (cardMoves)
            m.event(flip ? prompt : stop);
        else
            m.event(flip ? pre : post);
    }
    state.counters["cards"] = double(m.rig.presenter.cards().size());
    state.counters["rows"] = double(m.rows.rowCount());
}

} // namespace

BENCHMARK(perEvent)
    ->ArgsProduct({{100, 2000}, {1, 0}, {1, 0}, {0}})
    ->ArgNames({"sessions", "card_moves", "named", "others"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(perEvent)
    ->ArgsProduct({{100, 2000}, {1, 0}, {1}, {1, 2}})
    ->ArgNames({"sessions", "card_moves", "named", "others"})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
