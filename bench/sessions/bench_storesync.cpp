// Transcript syncs as the application runs them: the real store thread and
// parser over real transcript files, 20 sessions, one of them the active one
// whose transcript is 1, 16 or 64 MB long. Times are the store thread's CPU
// time per event (a hook event and the sync it schedules).
//
//   appendAndSync:   a turn (about 4 KB) appended to the active transcript, with
//                    the hook events Claude Code sends for it (PreToolUse and
//                    PostToolUse of its call) and the sync they schedule; every
//                    eighth turn is a subagent (Agent) call whose agent writes
//                    its own transcript and, once it has finished, the task
//                    notification in the session's transcript. The transcript
//                    holds a subagent call every 64 turns, each with its
//                    agent's transcript and notification, as the recorded
//                    sessions do. Must be flat in the file's size.
//   unchangedSync:   a hook event and its sync of an unchanged transcript;
//                    must cost no more than hookWithoutSync.
//   hookWithoutSync: the same hook event with transcript syncs switched off.
//   startupLoad:     20 sessions restored from their transcripts; the
//                    "publications" counter must be at most one per session.
#include "../benchmain.h"
#include "storerig.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace halcyra;
using bench::StoreRig;

namespace {

using namespace Qt::StringLiterals;

const QString kCwd = QStringLiteral("/home/dev/project");
constexpr int kSessions = 20;
constexpr qint64 kOtherTranscriptBytes = 256 << 10;

QString sessionId(int i)
{
    return QStringLiteral("0000000%1-0000-4000-8000-000000000000").arg(i, 2, 10, QLatin1Char('0'));
}

QByteArray jsonLine(const QJsonObject &record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// Subagent (Agent) calls as Claude Code 2.1 writes them: the call, its result
// at once (the agent runs in the background, "async_launched", naming its
// agent id), and the agent's own transcript in the session's "subagents"
// folder, with tool calls and their results.
class AgentWriter
{
public:
    static constexpr int TurnsPerAgentInHistory = 64;
    static constexpr int AgentTools = 6;

    AgentWriter(QString sessionId, QString prefix)
        : m_sessionId(std::move(sessionId)), m_prefix(std::move(prefix))
    {
    }

    int written() const { return m_agents; }
    QString callId(int n) const { return QStringLiteral("toolu_%1_agent%2").arg(m_prefix).arg(n); }
    QString agentId(int n) const
    {
        return QStringLiteral("a%1%2").arg(m_prefix).arg(n, 8, 16, QLatin1Char('0'));
    }

    // The call and its launch result in the session's transcript; the agent's
    // transcript is written beside it.
    QByteArray call()
    {
        const int n = m_agents++;
        const QString id = callId(n), agent = agentId(n);
        const QJsonObject input{{u"description"_s, u"Inspect project files"_s},
                                {u"prompt"_s, u"List the files in the project directory and report."_s},
                                {u"subagent_type"_s, u"general-purpose"_s}};
        const QString launched = u"Async agent launched successfully.\nagentId: "_s + agent +
                                 u"\nThe agent is working in the background."_s;
        QByteArray text =
            jsonLine(
                {{u"type"_s, u"assistant"_s},
                 {u"uuid"_s, QString(id + u"-a"_s)},
                 {u"timestamp"_s, u"2026-01-01T10:00:00.000Z"_s},
                 {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s},
                                            {u"model"_s, u"claude-sonnet-4-5"_s},
                                            {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"tool_use"_s},
                                                                                  {u"id"_s, id},
                                                                                  {u"name"_s, u"Agent"_s},
                                                                                  {u"input"_s, input}}}}}}}) +
            jsonLine({{u"type"_s, u"user"_s},
                      {u"uuid"_s, QString(id + u"-r"_s)},
                      {u"timestamp"_s, u"2026-01-01T10:00:00.100Z"_s},
                      {u"message"_s,
                       QJsonObject{{u"role"_s, u"user"_s},
                                   {u"content"_s,
                                    QJsonArray{QJsonObject{
                                        {u"type"_s, u"tool_result"_s},
                                        {u"tool_use_id"_s, id},
                                        {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s},
                                                                              {u"text"_s, launched}}}}}}}}},
                      {u"toolUseResult"_s, QJsonObject{{u"isAsync"_s, true},
                                                       {u"status"_s, u"async_launched"_s},
                                                       {u"agentId"_s, agent},
                                                       {u"description"_s, u"Inspect project files"_s},
                                                       {u"prompt"_s, input.value(u"prompt"_s)}}}});
        writeAgent(agent, n);
        return text;
    }

    // The line Claude Code adds to the session's transcript when agent `n`
    // has finished (a user message the main agent is woken with).
    QByteArray notification(int n) const
    {
        const QString id = callId(n), agent = agentId(n);
        const QString content = u"<task-notification>\n<task-id>"_s + agent + u"</task-id>\n<tool-use-id>"_s +
                                id + u"</tool-use-id>\n<output-file>/tmp/claude-0/-home-dev-project/"_s +
                                m_sessionId + u"/tasks/"_s + agent +
                                u".output</output-file>\n<status>completed</status>\n"_s
                                u"<summary>Agent \"Inspect project files\" finished</summary>\n"_s
                                u"<result>The project directory contains `out.txt`.</result>\n"_s
                                u"<usage><subagent_tokens>11783</subagent_tokens><tool_uses>6</tool_uses>"_s
                                u"<duration_ms>6899</duration_ms></usage>\n</task-notification>"_s;
        return jsonLine({{u"type"_s, u"user"_s},
                         {u"uuid"_s, QString(id + u"-n"_s)},
                         {u"timestamp"_s, u"2026-01-01T10:00:07.000Z"_s},
                         {u"message"_s, QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, content}}},
                         {u"origin"_s, QJsonObject{{u"kind"_s, u"task-notification"_s}}},
                         {u"promptSource"_s, u"system"_s}});
    }

private:
    void writeAgent(const QString &agent, int n) const
    {
        QByteArray text;
        for (int t = 0; t < AgentTools; ++t) {
            const QString id = QStringLiteral("toolu_%1_sub%2_%3").arg(m_prefix).arg(n).arg(t);
            const QJsonObject common{{u"isSidechain"_s, true},
                                     {u"agentId"_s, agent},
                                     {u"sessionId"_s, m_sessionId},
                                     {u"timestamp"_s, u"2026-01-01T10:00:01.000Z"_s}};
            QJsonObject use = common, result = common;
            use.insert(u"type"_s, u"assistant"_s);
            use.insert(u"uuid"_s, QString(id + u"-a"_s));
            use.insert(u"message"_s,
                       QJsonObject{{u"role"_s, u"assistant"_s},
                                   {u"content"_s,
                                    QJsonArray{QJsonObject{
                                        {u"type"_s, u"tool_use"_s},
                                        {u"id"_s, id},
                                        {u"name"_s, u"Bash"_s},
                                        {u"input"_s, QJsonObject{{u"command"_s, u"ls -la"_s},
                                                                 {u"description"_s, u"List files"_s}}}}}}});
            result.insert(u"type"_s, u"user"_s);
            result.insert(u"uuid"_s, QString(id + u"-r"_s));
            result.insert(u"message"_s,
                          QJsonObject{{u"role"_s, u"user"_s},
                                      {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"tool_result"_s},
                                                                            {u"tool_use_id"_s, id},
                                                                            {u"content"_s, u"total 8"_s},
                                                                            {u"is_error"_s, false}}}}});
            text += jsonLine(use) + jsonLine(result);
        }
        const QString path =
            transcripts::transcriptPath(kCwd, m_sessionId + u"/subagents/agent-"_s + agent + u".jsonl"_s);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    QString m_sessionId;
    QString m_prefix;
    int m_agents = 0;
};

// Turns until the text is at least `bytes` long, a subagent call every
// AgentWriter::TurnsPerAgentInHistory turns.
QByteArray history(bench::TranscriptWriter &writer, AgentWriter &agents, qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes + 8192);
    for (int turn = 1; text.size() < bytes; ++turn) {
        text += writer.turn();
        if (turn % AgentWriter::TurnsPerAgentInHistory == 0) {
            text += agents.call();
            text += agents.notification(agents.written() - 1);
        }
    }
    return text;
}

// Twenty sessions created by hook events, their transcripts read; the first
// one's transcript is `activeBytes` long.
struct Sessions
{
    StoreRig rig;
    bench::TranscriptWriter writer{QStringLiteral("active")};
    AgentWriter agents{sessionId(0), QStringLiteral("active")};
    QString activePath;

    explicit Sessions(qint64 activeBytes)
    {
        bench::benchHome();
        for (int i = 0; i < kSessions; ++i) {
            bench::TranscriptWriter other(QStringLiteral("s%1").arg(i));
            const QByteArray text =
                i == 0 ? history(writer, agents, activeBytes) : other.turns(kOtherTranscriptBytes);
            const QString path = bench::writeTranscript(kCwd, sessionId(i), text);
            if (i == 0)
                activePath = path;
            rig.store.post(model::events::HookReceived{bench::hookEvent(
                sessionId(i), kCwd, QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"))});
        }
        rig.runDueSyncs(); // the first read of every transcript
        rig.settle();
    }

    void post(const QString &event, const QString &status, const QString &toolUseId = {},
              const QString &tool = QStringLiteral("Bash"))
    {
        model::HookEvent e = bench::hookEvent(sessionId(0), kCwd, event, status, toolUseId);
        if (!toolUseId.isEmpty()) {
            e.tool = tool;
            e.toolInput = model::AnyCodableMap{};
            e.toolInput->insert(QStringLiteral("description"), model::AnyCodable(QStringLiteral("Inspect")));
        }
        rig.store.post(model::events::HookReceived{std::move(e)});
    }
};

void appendAndSync(benchmark::State &state)
{
    Sessions s(state.range(0) << 20);
    qint64 n = 0;
    for (auto _ : state) {
        // What Claude Code sends for one call: PreToolUse, the call and its
        // result in the transcript, PostToolUse.
        const bool agentCall = n++ % 8 == 7;
        state.PauseTiming();
        const int turn = s.writer.turnsWritten();
        const QString id =
            agentCall ? s.agents.callId(s.agents.written()) : QStringLiteral("toolu_active_%1").arg(turn);
        const QString tool = agentCall ? QStringLiteral("Agent") : QStringLiteral("Bash");
        const QByteArray chunk = agentCall ? s.agents.call() : s.writer.turn();
        state.ResumeTiming();
        const qint64 before = s.rig.storeCpuNs();
        s.post(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), id, tool);
        s.rig.runDueSyncs();
        state.PauseTiming();
        bench::writeTranscript(kCwd, sessionId(0), chunk, true);
        state.ResumeTiming();
        s.post(QStringLiteral("PostToolUse"), QStringLiteral("processing"), id, tool);
        s.rig.runDueSyncs();
        if (agentCall) {
            // The agent's own calls, then the end of the turn.
            for (int t = 0; t < 2; ++t) {
                const QString sub =
                    QStringLiteral("toolu_active_sub%1_%2").arg(s.agents.written() - 1).arg(t);
                s.post(QStringLiteral("PreToolUse"), QStringLiteral("running_tool"), sub);
                s.post(QStringLiteral("PostToolUse"), QStringLiteral("processing"), sub);
            }
            // The agent has finished: Claude Code tells the main agent.
            state.PauseTiming();
            bench::writeTranscript(kCwd, sessionId(0), s.agents.notification(s.agents.written() - 1), true);
            state.ResumeTiming();
            s.post(QStringLiteral("Stop"), QStringLiteral("waiting_for_input"));
            s.post(QStringLiteral("UserPromptSubmit"), QStringLiteral("processing"));
            s.rig.runDueSyncs();
        }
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
    return halcyra::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
