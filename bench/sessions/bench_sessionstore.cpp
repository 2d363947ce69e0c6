// Apply-and-publish of hook events: the cost of one event must not depend on
// how long the sessions' chats are. The publication is held by a receiver, as
// the main thread holds the last list it was given; the second benchmark also
// hands it to the chat history manager, as the application does. The third
// gives each published list to the session list's rows, as the main thread
// does first with every publication (one session moves each time).
#include "../benchmain.h"
#include "fakeprocesstable.h"
#include "manualclock.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "ui/notch/sessionlistmodel.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace halcyra;

namespace {

model::ChatHistoryItem chatItem(int i, const QDateTime &at)
{
    if (i % 3 == 0) {
        model::ToolCallItem call;
        call.name = QStringLiteral("Bash");
        call.input.insert(QStringLiteral("command"), QStringLiteral("echo %1").arg(i));
        call.status = model::ToolStatus::success;
        call.result = QStringLiteral("output of %1").arg(i);
        return {QStringLiteral("toolu_%1").arg(i), call, at};
    }
    return {QStringLiteral("msg-%1-text-0").arg(i),
            model::AssistantChatText{QStringLiteral("Some assistant text %1").arg(i)}, at};
}

void runEvents(benchmark::State &state, bool mirrorHistories)
{
    const int sessionCount = int(state.range(0));
    const int itemCount = int(state.range(1));
    qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");

    QTemporaryDir dir;
    testing::ManualClock clock;
    testing::FakeProcessTable processes;
    sessions::SessionFocusCache focus(dir.filePath(QStringLiteral("focus.json")));
    sessions::SummaryCache summaries(dir.filePath(QStringLiteral("summaries")));
    transcripts::ConversationParser parser(clock);
    sessions::SessionStore store({clock, processes, focus, summaries, parser});
    sessions::SessionList held;
    QObject::connect(&store, &sessions::SessionStore::sessionsPublished,
                     [&held](const sessions::SessionList &list) { held = list; });
    transcripts::ChatHistoryManager histories;
    if (mirrorHistories)
        QObject::connect(&store, &sessions::SessionStore::sessionsPublished, &histories,
                         &transcripts::ChatHistoryManager::updateFromSessions);

    QStringList ids;
    for (int s = 0; s < sessionCount; ++s) {
        const QString id = QStringLiteral("session-%1").arg(s);
        ids.append(id);
        model::SessionState session =
            model::SessionState::create(id, QStringLiteral("/home/u/project-%1").arg(s), clock.now());
        session.chatItems.reserve(itemCount);
        for (int i = 0; i < itemCount; ++i) {
            session.chatItems.append(chatItem(i, clock.now()));
            if (i % 3 == 0)
                session.toolTracker.seenIds.insert(QStringLiteral("toolu_%1").arg(i));
        }
        store.putSession(std::move(session));
    }
    store.publishState();

    // A steady mix that leaves the number of items unchanged: a prompt, a
    // permission request and the tool's end on an item the chat holds (or a
    // new placeholder in an empty chat), a stop.
    qint64 n = 0;
    for (auto _ : state) {
        const QString &sessionId = ids.at(int(n / 4 % sessionCount)); // four events per session in turn
        const QString toolUseId =
            itemCount > 0 ? QStringLiteral("toolu_%1").arg((n / 4 / sessionCount % (itemCount / 3)) * 3)
                          : QStringLiteral("fresh");
        model::HookEvent e;
        e.sessionId = sessionId;
        e.cwd = QStringLiteral("/home/u/project");
        e.tool = QStringLiteral("Bash");
        e.toolUseId = toolUseId;
        switch (n % 4) {
        case 0:
            e.setName(QStringLiteral("PreToolUse"));
            e.status = QStringLiteral("running_tool");
            break;
        case 1:
            e.setName(QStringLiteral("PermissionRequest"));
            e.status = QStringLiteral("waiting_for_approval");
            break;
        case 2:
            e.setName(QStringLiteral("PostToolUse"));
            e.status = QStringLiteral("processing");
            break;
        default:
            e.setName(QStringLiteral("Stop"));
            e.status = QStringLiteral("waiting_for_input");
            e.tool.reset();
            e.toolUseId.reset();
            break;
        }
        store.process(model::events::HookReceived{e});
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sessions"] = sessionCount;
    state.counters["items"] = itemCount;
}

void applyAndPublish(benchmark::State &state)
{
    runEvents(state, false);
}

void applyPublishAndMirror(benchmark::State &state)
{
    runEvents(state, true);
}

void listRows(benchmark::State &state)
{
    const int sessionCount = int(state.range(0));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    sessions::SessionList list;
    for (int s = 0; s < sessionCount; ++s) {
        model::SessionState session = model::SessionState::create(
            QStringLiteral("session-%1").arg(s), QStringLiteral("/home/u/project-%1").arg(s % 40), now);
        session.pid = 1000 + s;
        session.phase =
            s % 3 == 0 ? model::SessionPhase::waitingForInput() : model::SessionPhase::processing();
        list.append(session);
    }
    sessions::SessionList moved = list;
    moved[0].phase = model::SessionPhase::processing();
    moved[0].lastActivity = now.addSecs(1);
    ui::notch::SessionListModel rows;
    rows.setInstances(list);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        rows.setInstances(flip ? moved : list);
    }
    state.counters["sessions"] = sessionCount;
}

} // namespace

void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"sessions", "items"})
        ->Args({1, 0})
        ->Args({1, 2000})
        ->Args({100, 0})
        ->Args({100, 2000})
        ->Args({2000, 0})
        ->Unit(benchmark::kMicrosecond);
}
BENCHMARK(applyAndPublish)->Apply(sizes);
BENCHMARK(applyPublishAndMirror)->Apply(sizes);
BENCHMARK(listRows)->ArgNames({"sessions"})->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return halcyra::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
