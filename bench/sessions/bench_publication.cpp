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
// whole list each time, for comparison. others 3: as 1, and as the application
// wires them besides: the root controller takes each list (its new-card gate
// asking the real focus detector, over a desktop of fakes), the store hands
// each publication to the write-ahead log, whose waiting batch is written
// after each event (the log's own thread's work: in the wall time, and its
// CPU time per event as log_cpu_us; the CPU column is the main thread's), and the
// working session's chat is long (20,000 items, one Task with subagent
// calls), so the chat-history mirror has a chat to follow. The goal: 2,000
// sessions cost within 2x of 100.
#include "../benchmain.h"
#include "app/presentercards.h"
#include "app/sessionruntime.h"
#include "approvals/approvalpresenter.h"
#include "approvals/heldrequestsound.h"
#include "approvals/qml/approvalqueueviewmodel.h"
#include "fakeprocesstable.h"
#include "fakewindowsystem.h"
#include "platform/soundplayer.h"
#include "presenterrig.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionpersistence.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "terminal/frontmosttabresolver.h"
#include "terminal/sessionfocusdetector.h"
#include "terminalfakes.h"
#include "threadcpu.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "ui/notch/notchrootcontroller.h"
#include "ui/notch/sessionlistmodel.h"
#include "updates/idlesources.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace halcyra;
using namespace halcyra::testing;

namespace {

// The root controller's ports over the presenter, the focus detector and
// the chat histories, as NotchRootAssembly gives them.
struct RootFocusOf final : approvals::GateFocus
{
    explicit RootFocusOf(terminal::SessionFocusDetector &detector) : detector(detector) {}
    void isFocused(const model::SessionState &session, QObject *context,
                   std::function<void(bool)> done) override
    {
        detector.isFocused(session, context, std::move(done));
    }
    terminal::SessionFocusDetector &detector;
};
struct LoadedHistories final : ui::notch::RootHistories
{
    bool isLoaded(const QString &) const override { return true; }
    void loadHistory(const QString &, const QString &, QObject *, std::function<void()> done) override
    {
        done();
    }
};
struct QuietActivity final : ui::notch::RootActivity
{
    void showClaudeActivity() override {}
    void hideActivity() override {}
    bool isShown() const override { return false; }
};

// A long chat with one Task whose subagent's calls it hides.
model::ChatItemList longChat(int items)
{
    model::ChatItemList chat;
    model::ToolCallItem task;
    task.name = QStringLiteral("Task");
    task.status = model::ToolStatus::success;
    task.subagentTools << model::SubagentToolCall{
        QStringLiteral("sub-1"), QStringLiteral("Bash"), {}, model::ToolStatus::success, {}};
    chat.append(model::ChatHistoryItem{QStringLiteral("task-1"), task, t0(0)});
    for (int i = 1; i < items; ++i)
        chat.append(assistant(QStringLiteral("busy-m%1").arg(i),
                              QStringLiteral("Line %1 of a long answer about the build.").arg(i)));
    return chat;
}

struct MainThread
{
    explicit MainThread(int n, bool asTheAppDoes = false)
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
        if (asTheAppDoes)
            busy.chatItems = longChat(20000);
        store.putSession(busy);
        if (asTheAppDoes) {
            others = 3;
            log =
                std::make_unique<sessions::SessionPersistence>(dir.filePath(QStringLiteral("sessions.wal")));
            store.setPublicationSink(log.get());
            root = std::make_unique<ui::notch::NotchRootController>(ui::notch::NotchRootController::Ports{
                rig.clock, [] {}, rig.panel, rootCards, rootHistories, activity});
        }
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
        if (root) {
            if (changes.keepsPlaces()) {
                const QList<qsizetype> changedPlaces = p.changedPlaces();
                root->sessionsChanged(p.sessions, &changedPlaces);
            } else {
                root->sessionsChanged(p.sessions);
            }
        } else if (named && changes.keepsPlaces()) {
            rig.presenter.rebuildCards(p.sessions, p.changedPlaces());
        } else {
            rig.presenter.rebuildCards(p.sessions);
        }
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
        // The mailbox's queued delivery, taken at once as a frame takes it
        // (events this close would otherwise wait for the frame's end): each
        // event's list is taken, so that the figure is one delivery's cost.
        QCoreApplication::sendPostedEvents(&context);
        mailbox->deliver();
        if (root)
            QCoreApplication::sendPostedEvents(root.get()); // focus answers that came back
        if (log)
            log->flush();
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
    // The application's wiring besides (others 3).
    FakeWindowSystem windows;
    FakeAccessibilityReader accessibility;
    FakeCommandRunners runners;
    FakeTabResolver tabs{runners};
    terminal::FrontmostTabResolver resolver{tabs, windows, accessibility};
    terminal::SessionFocusDetector detector{resolver, windows, processes, rig.clock};
    RootFocusOf rootFocus{detector};
    approvals::QueueCards queueCards{rig.presenter, rig.keys};
    approvals::CardGate gate{{rig.panel, queueCards, rootFocus, {}, [] {}, [] {}}};
    app::PresenterCards rootCards{rig.presenter, gate,
                                  [](const approvals::InputRequest &) { return QSizeF(400, 200); }};
    LoadedHistories rootHistories;
    QuietActivity activity;
    std::unique_ptr<ui::notch::NotchRootController> root;
    std::unique_ptr<sessions::SessionPersistence> log;
};

model::HookEvent hookOf(const char *session, const char *event, const char *status)
{
    model::HookEvent e;
    e.sessionId = QString::fromLatin1(session);
    e.cwd = QStringLiteral("/home/u/app");
    e.setName(QString::fromLatin1(event));
    e.status = QString::fromLatin1(status);
    return e;
}

void perEvent(benchmark::State &state)
{
    qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    MainThread m(int(state.range(0)), state.range(3) == 3);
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
    post.setName(QStringLiteral("PostToolUse"));
    post.status = QStringLiteral("processing");
    bool flip = false;
    if (m.log)
        m.log->flush(); // the first list, written before the events
    const qint64 logCpu = bench::threadCpuNs("session-persistence");
    for (auto _ : state) {
        flip = !flip;
        if (cardMoves)
            m.event(flip ? prompt : stop);
        else
            m.event(flip ? pre : post);
    }
    if (m.log) {
        state.counters["log_cpu_us"] =
            double(bench::threadCpuNs("session-persistence") - logCpu) / 1e3 / double(state.iterations());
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
    ->ArgsProduct({{100, 2000}, {1, 0}, {1}, {1, 2, 3}})
    ->ArgNames({"sessions", "card_moves", "named", "others"})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return halcyra::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
