// Transcript syncs as the application runs them: the real store thread and
// parser over real transcript files, 20 sessions, one of them the active one
// whose transcript is 1, 16 or 64 MB long. Times are the store thread's CPU
// time per event (a hook event and the sync it schedules).
//
//   appendAndSync:   4 KB appended to the active transcript, then a hook event
//                    and its sync; must be flat in the file's size.
//   unchangedSync:   a hook event and its sync of an unchanged transcript;
//                    must cost no more than hookWithoutSync.
//   hookWithoutSync: the same hook event with transcript syncs switched off.
//   startupLoad:     20 sessions restored from their transcripts; the
//                    "publications" counter must be at most one per session.
#include "storerig.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace halcyra;
using bench::StoreRig;

namespace {

const QString kCwd = QStringLiteral("/home/dev/project");
constexpr int kSessions = 20;
constexpr qint64 kOtherTranscriptBytes = 256 << 10;

QString sessionId(int i)
{
    return QStringLiteral("0000000%1-0000-4000-8000-000000000000").arg(i, 2, 10, QLatin1Char('0'));
}

// Twenty sessions created by hook events, their transcripts read; the first
// one's transcript is `activeBytes` long.
struct Sessions
{
    StoreRig rig;
    bench::TranscriptWriter writer{QStringLiteral("active")};
    QString activePath;

    explicit Sessions(qint64 activeBytes)
    {
        bench::benchHome();
        for (int i = 0; i < kSessions; ++i) {
            bench::TranscriptWriter other(QStringLiteral("s%1").arg(i));
            const QByteArray text = i == 0 ? writer.turns(activeBytes) : other.turns(kOtherTranscriptBytes);
            const QString path = bench::writeTranscript(kCwd, sessionId(i), text);
            if (i == 0)
                activePath = path;
            rig.store.post(model::events::HookReceived{bench::hookEvent(
                sessionId(i), kCwd, QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
        }
        rig.runDueSyncs(); // the first read of every transcript
        rig.settle();
    }

    void post(const QString &event, const QString &status, const QString &toolUseId = {})
    {
        rig.store.post(
            model::events::HookReceived{bench::hookEvent(sessionId(0), kCwd, event, status, toolUseId)});
    }
};

void appendAndSync(benchmark::State &state)
{
    Sessions s(state.range(0) << 20);
    qint64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray chunk = s.writer.turn();
        bench::writeTranscript(kCwd, sessionId(0), chunk, true);
        state.ResumeTiming();
        const qint64 before = s.rig.storeCpuNs();
        s.post(QStringLiteral("PostToolUse"), QStringLiteral("processing"),
               QStringLiteral("toolu_x%1").arg(n++));
        s.rig.runDueSyncs();
        state.SetIterationTime(double(s.rig.storeCpuNs() - before) / 1e9);
    }
    state.counters["append_bytes"] = double(s.writer.turn().size());
    state.counters["transcript_MB"] = double(QFileInfo(s.activePath).size()) / (1 << 20);
}

void hookAndSyncOfUnchangedFile(benchmark::State &state, bool sync)
{
    Sessions s(state.range(0) << 20);
    if (!sync)
        qputenv("HALCYRA_DISABLE_JSONL_SYNC", "1");
    for (auto _ : state) {
        const qint64 before = s.rig.storeCpuNs();
        s.post(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"));
        s.rig.runDueSyncs();
        state.SetIterationTime(double(s.rig.storeCpuNs() - before) / 1e9);
    }
    qunsetenv("HALCYRA_DISABLE_JSONL_SYNC");
}

void unchangedSync(benchmark::State &state)
{
    hookAndSyncOfUnchangedFile(state, true);
}

void hookWithoutSync(benchmark::State &state)
{
    hookAndSyncOfUnchangedFile(state, false);
}

void startupLoad(benchmark::State &state)
{
    bench::benchHome();
    const QString cwd = QStringLiteral("/home/dev/restored");
    for (int i = 0; i < kSessions; ++i) {
        bench::TranscriptWriter writer(QStringLiteral("r%1").arg(i));
        bench::writeTranscript(cwd, sessionId(i), writer.turns(state.range(0) << 20));
    }
    qint64 publications = 0;
    for (auto _ : state) {
        StoreRig rig;
        const qint64 before = rig.storeCpuNs();
        for (int i = 0; i < kSessions; ++i)
            rig.store.post(model::events::SessionDiscovered{sessionId(i), cwd, std::nullopt});
        rig.runDueSyncs();
        state.SetIterationTime(double(rig.storeCpuNs() - before) / 1e9);
        publications = rig.publications.load();
    }
    state.counters["publications"] = double(publications);
    state.counters["sessions"] = kSessions;
}

} // namespace

BENCHMARK(appendAndSync)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(unchangedSync)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(hookWithoutSync)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(startupLoad)
    ->ArgName("MB_each")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
