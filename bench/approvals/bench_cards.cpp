// What a card costs the main thread.
//
// BM_CardBuild: one held request (or a decision prompt on the last assistant
// message) whose text is one line of a million characters, 100,000 short
// lines or a million characters of Markdown, per tool (a held question has
// an option per line): the card built from the session, its message as the view
// is handed it, and its size laid out with the application's font, as the
// panel does before it shows the card.
//
// BM_CompactCommand: the one-line summary of such a Bash command (its first
// and last lines, or the ends of its one line), which reads only what it shows.
//
// BM_PublicationCost: N sessions wait (half on a held Bash request, half on a
// decision prompt over a loaded chat of 20 messages); either one session moves
// between working and waiting for input (a card comes and goes), or only a
// working session's state moves; the presenter and the card on screen take
// each published list. The goal: 2,000 sessions cost within 2x of 100.
#include "../benchmain.h"
#include "approvals/cardmeasurement.h"
#include "approvals/messagetext.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "model/tooldisplay.h"
#include "presenterrig.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

// Markdown: a million characters of an ordinary answer, a numbered list in
// every part of it.
enum class Shape { OneLine, ShortLines, Markdown };

QString bigText(Shape shape)
{
    if (shape == Shape::OneLine)
        return QString(1'000'000, u'A');
    if (shape == Shape::Markdown) {
        QString text;
        for (int i = 0; text.size() < 1'000'000; ++i)
            text += QStringLiteral(
                        "## Part %1\n\nWhat it does.\n\n1. read the file\n2. parse it\n3. write it\n\n")
                        .arg(i);
        return text + QStringLiteral("That is all.");
    }
    QString text;
    for (int i = 0; i < 100'000; ++i)
        text += QStringLiteral("step ") + QString::number(i) + u'\n';
    return text;
}

model::SessionState requestOf(const QString &tool, const QString &text)
{
    QJsonObject input;
    if (tool == u"AskUserQuestion") {
        // As many options as the text has lines.
        QJsonArray options;
        for (const QString &line : text.split(u'\n'))
            options.append(QJsonObject{{QStringLiteral("label"), line}});
        input.insert(QStringLiteral("questions"),
                     QJsonArray{QJsonObject{{QStringLiteral("question"), QStringLiteral("Which?")},
                                            {QStringLiteral("options"), options}}});
    } else if (tool == u"Bash")
        input.insert(QStringLiteral("command"),
                     QString(QStringLiteral("echo '") + text + QStringLiteral("' | base64 -d")));
    else if (tool == u"WebFetch")
        input.insert(QStringLiteral("url"), QString(QStringLiteral("https://example.com/") + text));
    else
        input.insert(QStringLiteral("pattern"), text);
    model::SessionState s = session(QStringLiteral("s1"));
    s.phase = model::SessionPhase::waitingForApproval(
        model::PermissionContext{QStringLiteral("t1"), tool, model::anyCodableMapFromJson(input), t0()});
    return s;
}

void BM_CardBuild(benchmark::State &state, const QString &tool, Shape shape)
{
    const QString text = bigText(shape);
    const model::SessionState s = requestOf(tool, text);
    const model::ChatItemList chat{assistant(QStringLiteral("a1"), text)};
    TextLayoutMeasurer measurer;
    CardSizer sizer(measurer, [] { return std::optional<double>(1000); });
    qsizetype shown = 0;
    qsizetype options = 0;
    for (auto _ : state) {
        const InputRequest card =
            tool == u"prompt" ? makeDecisionPromptRequest(waitingForInput(QStringLiteral("s1")), chat, t0())
                              : makeToolApprovalRequest(s, *s.phase.permissionContext());
        const MessageBlock block = messageBlock(card);
        const QSizeF size = sizer.measureInputRequestCard(card);
        // A command as the view is handed it: coloured and broken into the card's rows.
        shown = block.monospace ? styledCommand(block.text, 13, size.width() - 28).size() : block.text.size();
        options = card.visibleOptions().size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["shown_chars"] = double(shown);
    state.counters["options"] = double(options);
}

void BM_CompactCommand(benchmark::State &state, Shape shape)
{
    const QString command = bigText(shape);
    qsizetype shown = 0;
    for (auto _ : state) {
        const QString summary = model::compactCommand(command);
        shown = summary.size();
        benchmark::DoNotOptimize(summary);
    }
    state.counters["shown_chars"] = double(shown);
}

// N waiting sessions; session 0 moves between working and waiting.
struct Publications
{
    explicit Publications(int n)
    {
        for (int i = 0; i < n; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            if (i % 2 == 1) {
                sessions << waitingForApproval(id, QStringLiteral("t%1").arg(i), QStringLiteral("Bash"),
                                               "{\"command\":\"npm run build --workspace api\"}", t0(i));
                continue;
            }
            model::SessionState s = waitingForInput(id);
            model::ChatItemList chat;
            for (int m = 0; m < 20; ++m)
                chat.append(assistant(QStringLiteral("%1-m%2").arg(id).arg(m),
                                      QStringLiteral("Ran the tests of the %1th module; all of them pass.\n"
                                                     "Next I will look at the build scripts.")
                                          .arg(m)));
            rig.histories.loaded << id;
            rig.histories.histories.insert(id, chat);
            sessions << s;
        }
        working = sessions;
        working[0].phase = model::SessionPhase::processing();
        // A tool call of another session: its state moves, no card changes.
        sessions << session(QStringLiteral("busy"));
        sessions.last().phase = model::SessionPhase::processing();
        working << sessions.last();
        busyAgain = working;
        busyAgain.last().lastActivity = t0(99);
        vm.appear();
    }
    PresenterRig rig;
    FakeSessionAnswers answers;
    InputRequestViewModel vm{rig.presenter, rig.keys, answers, rig.panel, rig.clock, rig.settings};
    QList<model::SessionState> sessions;
    QList<model::SessionState> working;
    QList<model::SessionState> busyAgain;
};

void BM_PublicationCost(benchmark::State &state)
{
    Publications p(int(state.range(0)));
    const bool cardMoves = state.range(1) == 1;
    const QList<model::SessionState> &a = cardMoves ? p.sessions : p.working;
    const QList<model::SessionState> &b = cardMoves ? p.working : p.busyAgain;
    p.rig.presenter.rebuildCards(a);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        p.rig.presenter.rebuildCards(flip ? b : a);
    }
    state.counters["cards"] = double(p.rig.presenter.cards().size());
}

} // namespace

BENCHMARK_CAPTURE(BM_CardBuild, Bash_one_line, QStringLiteral("Bash"), Shape::OneLine)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, Bash_short_lines, QStringLiteral("Bash"), Shape::ShortLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, WebFetch_one_line, QStringLiteral("WebFetch"), Shape::OneLine)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, WebFetch_short_lines, QStringLiteral("WebFetch"), Shape::ShortLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, Grep_one_line, QStringLiteral("Grep"), Shape::OneLine)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, Grep_short_lines, QStringLiteral("Grep"), Shape::ShortLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, prompt_one_line, QStringLiteral("prompt"), Shape::OneLine)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, prompt_short_lines, QStringLiteral("prompt"), Shape::ShortLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CardBuild, prompt_markdown, QStringLiteral("prompt"), Shape::Markdown)
    ->Unit(benchmark::kMillisecond);
// A held question with 100,000 options (one per short line).
BENCHMARK_CAPTURE(BM_CardBuild, question_short_lines, QStringLiteral("AskUserQuestion"), Shape::ShortLines)
    ->Unit(benchmark::kMillisecond);
// Second argument: 1 when a card comes and goes with each list (a turn ends
// and the next starts), 0 when only another session's state moves.
BENCHMARK_CAPTURE(BM_CompactCommand, one_line, Shape::OneLine)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CompactCommand, short_lines, Shape::ShortLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublicationCost)
    ->ArgsProduct({{100, 2000}, {1, 0}})
    ->ArgNames({"sessions", "card_moves"})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return halcyra::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
