// A stand-in for the application for the crash test: the real store on its
// thread, publishing into the real write-ahead log, fed a steady stream of
// hook events until the test kills it.
//
//   walcrashchild <wal path> <state dir> <kind>:<session id>:<pid> ...
// kind "live": discovered and kept busy; kind "ended": discovered, written,
// then ended by a hook event. Prints "ready" once all of that is on disk.
//
//   walcrashchild <wal path> <state dir> steady
// Steady traffic that never pauses (an event every 5 ms), with a new session
// every 50 ms; prints "new <id> <monotonic ms>" as each one is handed to the store.

#include "sessions/sessionfocuscache.h"
#include "sessions/sessionpersistence.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "transcripts/conversationparser.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace halcyra;
using model::SessionEvent;

namespace {

model::HookEvent hookEvent(const QString &sessionId, qint64 pid, const QString &event, const QString &status)
{
    model::HookEvent hook;
    hook.sessionId = sessionId;
    hook.cwd = QStringLiteral("/work/") + sessionId;
    hook.setName(event);
    hook.status = status;
    if (pid > 0)
        hook.pid = pid;
    return hook;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;

    platform::ProcProcessTable processes;
    sessions::SessionFocusCache focusCache(args[2] + QStringLiteral("/session-focus-cache.json"));
    sessions::SummaryCache summaries(args[2] + QStringLiteral("/summaries"));
    transcripts::ConversationParser parser;
    sessions::SessionPersistence log(args[1]);
    sessions::SessionStoreThread store(
        sessions::SessionStoreServices{platform::systemClock(), processes, focusCache, summaries, parser});
    store.invoke([&log](sessions::SessionStore &s) { s.setPublicationSink(&log); });

    if (args.value(3) == QLatin1String("steady")) {
        std::puts("ready");
        std::fflush(stdout);
        int tick = 0;
        QStringList started;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (tick % 10 == 0) {
                const QString id = QStringLiteral("steady-%1").arg(tick / 10, 4, 10, QLatin1Char('0'));
                store.post(SessionEvent(model::events::HookReceived{
                    hookEvent(id, 0, QStringLiteral("SessionStart"), QStringLiteral("waiting_for_input"))}));
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("new %s %lld\n", qPrintable(id),
                            static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
                std::fflush(stdout);
                started << id;
            } else {
                const bool prompt = tick % 2 == 0;
                store.post(SessionEvent(model::events::HookReceived{
                    hookEvent(started.at(tick % started.size()), 0,
                              prompt ? QStringLiteral("UserPromptSubmit") : QStringLiteral("Stop"),
                              prompt ? QStringLiteral("processing") : QStringLiteral("waiting_for_input"))}));
            }
            ++tick;
        });
        timer.start(5);
        return app.exec();
    }

    QList<std::pair<QString, qint64>> live;
    QList<std::pair<QString, qint64>> ended;
    for (const QString &arg : args.mid(3)) {
        const QStringList parts = arg.split(QLatin1Char(':'));
        const std::pair<QString, qint64> session{parts.value(1), parts.value(2).toLongLong()};
        store.post(SessionEvent(model::events::SessionDiscovered{
            session.first, QStringLiteral("/work/") + session.first, session.second}));
        (parts.value(0) == QLatin1String("ended") ? ended : live).append(session);
    }
    // Applies everything queued so far and puts the result on disk.
    auto settle = [&] {
        QSemaphore applied;
        store.invoke([&applied](sessions::SessionStore &) { applied.release(); });
        applied.acquire();
        log.flush();
    };
    settle();
    for (const auto &[id, pid] : std::as_const(ended))
        store.post(SessionEvent(model::events::HookReceived{
            hookEvent(id, pid, QStringLiteral("SessionEnd"), QStringLiteral("ended"))}));
    settle();
    std::puts("ready");
    std::fflush(stdout);

    // Bursts of events with pauses between them, so batches keep being written
    // (and the log keeps being compacted) until the kill.
    int tick = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (live.isEmpty() || tick++ % 90 >= 20) // 0.2 s of events, 0.7 s of quiet
            return;
        const auto &[id, pid] = live[tick % live.size()];
        const bool prompt = tick % 2 == 0;
        store.post(SessionEvent(model::events::HookReceived{
            hookEvent(id, pid, prompt ? QStringLiteral("UserPromptSubmit") : QStringLiteral("Stop"),
                      prompt ? QStringLiteral("processing") : QStringLiteral("waiting_for_input"))}));
    });
    timer.start(10);
    return app.exec();
}
