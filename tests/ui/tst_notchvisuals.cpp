#include "manualanimationdriver.h"
#include "sessions.h"
#include "ui/notch/frameclock.h"
#include "ui/notch/sessionrow.h"
#include "ui/notch/softglow.h"
#include "ui/notch/visualmetrics.h"

#include "model/excerpt.h"
#include "model/sessionidentity.h"
#include "model/text.h"
#include "transcripts/conversationparser.h"

#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace halcyra;
using namespace halcyra::ui::notch;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using halcyra::testing::ManualAnimationDriver;
using halcyra::testing::session;

class TestNotchVisuals : public QObject
{
    Q_OBJECT

private slots:
    void dotCounts()
    {
        QList<model::SessionState> list;
        for (const QString &phase :
             {u"idle"_s, u"processing"_s, u"compacting"_s, u"input"_s, u"approval"_s, u"ended"_s})
            list.append(session(phase, phase));
        const DotCounts counts = DotCounts::of(list);
        QCOMPARE(counts, (DotCounts{2, 2, 1}));
        QVERIFY(DotCounts::of({}).isEmpty());
        QVERIFY(DotCounts::of({session(u"e"_s, u"ended"_s)}).isEmpty());
    }

    void dotLabelAndWidth_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("width");
        QTest::newRow("9") << qint64(9) << u"9"_s << 18;
        QTest::newRow("10") << qint64(10) << u"10"_s << 28;
        QTest::newRow("99") << qint64(99) << u"99"_s << 28;
        QTest::newRow("100") << qint64(100) << u"99+"_s << 32;
        QTest::newRow("150") << qint64(150) << u"99+"_s << 32;
    }
    void dotLabelAndWidth()
    {
        QFETCH(qint64, count);
        QTEST(dotLabel(count), "label");
        QTEST(dotWidth(count), "width");
    }

    void sideWidth_data()
    {
        QTest::addColumn<qint64>("attention");
        QTest::addColumn<qint64>("running");
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<bool>("health");
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<int>("width");
        QTest::newRow("one running: the minimum")
            << qint64(0) << qint64(1) << qint64(0) << false << false << 44;
        QTest::newRow("5 / 12 / 150 with a health problem")
            << qint64(150) << qint64(12) << qint64(5) << true << false << 108;
        QTest::newRow("signing in") << qint64(150) << qint64(12) << qint64(5) << true << true << 30;
        QTest::newRow("nothing") << qint64(0) << qint64(0) << qint64(0) << false << false << 44;
    }
    void sideWidth()
    {
        QFETCH(qint64, attention);
        QFETCH(qint64, running);
        QFETCH(qint64, completed);
        QFETCH(bool, health);
        QFETCH(bool, signIn);
        QTEST(closedSideWidth({attention, running, completed}, health, signIn), "width");
    }

    void throbFollowsTheClock_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("throb");
        QTest::newRow("start of a cycle") << 1000.0 << 0.0;
        QTest::newRow("half way: full") << 1001.0 << 1.0;
        QTest::newRow("a quarter") << 1000.5 << 0.5;
        QTest::newRow("end of a cycle") << 1002.0 << 0.0;
    }
    void throbFollowsTheClock()
    {
        QFETCH(double, seconds);
        QFETCH(double, throb);
        QVERIFY(qAbs(dotThrob(seconds) - throb) < 1e-9);
    }

    void notchShapePoints()
    {
        const auto path = notchShapePath(QRectF(0, 0, 200, 32), 6, 14);
        QList<QPointF> ends;
        for (const ShapeSegment &s : path)
            ends.append(s.to);
        QCOMPARE(ends,
                 (QList<QPointF>{
                     {0, 0}, {6, 6}, {6, 18}, {20, 32}, {180, 32}, {194, 18}, {194, 6}, {200, 0}, {0, 0}}));
        QCOMPARE(path[1].control, QPointF(6, 0));
        QCOMPARE(path[3].control, QPointF(6, 32));
        QCOMPARE(path[7].control, QPointF(194, 0));
        // No radii: the plain rectangle.
        for (const ShapeSegment &s : notchShapePath(QRectF(0, 0, 50, 20), 0, 0))
            QVERIFY(s.to.x() == 0 || s.to.x() == 50);
    }

    void tokenFormat_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << qint64(999) << u"999"_s;
        QTest::newRow("1,000") << qint64(1000) << u"1.0k"_s;
        QTest::newRow("200,000") << qint64(200000) << u"200.0k"_s;
        QTest::newRow("999,999") << qint64(999999) << u"1000.0k"_s;
        QTest::newRow("1,000,000") << qint64(1000000) << u"1.0M"_s;
    }
    void tokenFormat()
    {
        QFETCH(qint64, tokens);
        QTEST(formatTokenCount(tokens), "text");
    }

    void heatmap()
    {
        QVERIFY(qAbs(heatmapCellFraction(0) - 0.502583) < 1e-6);
        QVERIFY(qAbs(heatmapCellFraction(1) - 0.030060) < 1e-6);
        QVERIFY(qAbs(heatmapCellFraction(19) - 0.610234) < 1e-6);
        QCOMPARE(heatmapIntensity({0, 0, 7}), 0.0);
        QCOMPARE(heatmapIntensity({1, 0, 0}), 0.25);
        QCOMPARE(heatmapIntensity({3, 5, 0}), 1.0);
        float brightest = 0;
        for (int step = 0; step < 2000; ++step) {
            for (int cell = 0; cell < 20; ++cell) {
                QCOMPARE(heatmapCellBrightness(cell, 0.0, step * 0.01), 0.0f);
                brightest = std::max(brightest, heatmapCellBrightness(cell, 0.25, step * 0.01));
            }
        }
        QVERIFY(brightest > 0.2f && brightest <= 0.25f);
    }

    void authDots()
    {
        QVERIFY(qAbs(authLoadingDotOpacity(0, 10.0) - 0.2) < 1e-9); // 1.2 t = 12
        QVERIFY(qAbs(authLoadingDotOpacity(1, 10.0) - 0.65) < 1e-9);
        QVERIFY(qAbs(authLoadingDotOpacity(2, 10.0) - 0.65) < 1e-9);
        const double half = 10.0 + 0.5 / 1.2;
        QVERIFY(qAbs(authLoadingDotOpacity(0, half) - 0.8) < 1e-9);
        QVERIFY(qAbs(authLoadingDotOpacity(1, half) - 0.35) < 1e-9);
    }

    // What a row shows for a session.
    void row_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("tone");
        QTest::addColumn<bool>("needsUser");
        QTest::addColumn<int>("accent");
        QTest::addColumn<QString>("detail");
        using Tone = SessionRowView::Tone;
        using Accent = SessionRowView::Accent;
        QTest::newRow("approval") << u"approval"_s << u"Approve: Bash"_s << int(Tone::Amber) << true
                                  << int(Accent::Amber) << u"last words"_s;
        QTest::newRow("input") << u"input"_s << u"Waiting for your input"_s << int(Tone::Amber) << true
                               << int(Accent::Amber) << u"last words"_s;
        QTest::newRow("processing") << u"processing"_s << u"Processing…"_s << int(Tone::Dim) << false
                                    << int(Accent::Green) << QString();
        QTest::newRow("compacting") << u"compacting"_s << u"Compacting context…"_s << int(Tone::Dim) << false
                                    << int(Accent::Green) << QString();
        QTest::newRow("idle") << u"idle"_s << u"Idle"_s << int(Tone::Faint) << false << int(Accent::None)
                              << QString();
    }
    void row()
    {
        QFETCH(QString, phase);
        model::SessionState s = session(u"a"_s, phase);
        s.conversationInfo->lastMessage = u"last words"_s;
        const SessionRowView row = SessionRowView::of(s);
        QTEST(row.statusText, "status");
        QTEST(int(row.statusTone), "tone");
        QTEST(row.needsUser, "needsUser");
        QTEST(int(row.accent), "accent");
        QTEST(row.detail.value_or(QString()), "detail");
        QCOMPARE(row.titleDimmed, phase == u"idle");
    }

    void rowTitle_data()
    {
        QTest::addColumn<QString>("summary"); // "-" for absent
        QTest::addColumn<QString>("tabTitle");
        QTest::addColumn<QString>("firstMessage");
        QTest::addColumn<QString>("title");
        QTest::newRow("summary first") << u"sum"_s << u"tab"_s << u"first"_s << u"sum"_s;
        QTest::newRow("empty summary kept") << QString(u""_s) << u"tab"_s << u"first"_s << QString();
        QTest::newRow("tab title") << u"-"_s << u"tab"_s << u"first"_s << u"tab"_s;
        QTest::newRow("first message") << u"-"_s << u"-"_s << u"first"_s << u"first"_s;
        QTest::newRow("project name") << u"-"_s << u"-"_s << u"-"_s << u"a"_s;
        // What the user or Claude Code wrote is Markdown: a title is text.
        QTest::newRow("first message as text")
            << u"-"_s << u"-"_s << u"# Release checklist for `old-ui`"_s << u"Release checklist for old-ui"_s;
        QTest::newRow("summary as text")
            << u"Fix the **plain** parser"_s << u"tab"_s << u"first"_s << u"Fix the plain parser"_s;
        QTest::newRow("a terminal's title as it is") << u"-"_s << u"**tab**"_s << u"first"_s << u"**tab**"_s;
    }

    // A waiting session's row previews the last thing said as text; a tool
    // call's summary (a command) stays as it runs.
    void rowDetailAsText_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("lastMessage");
        QTest::addColumn<QString>("detail");
        QTest::newRow("Claude Code's answer")
            << u"assistant"_s << u"# Release checklist - **plain** build of `old-ui`"_s
            << u"Release checklist - plain build of old-ui"_s;
        QTest::newRow("the user's prompt")
            << u"user"_s << u"merge `main` into *this*"_s << u"merge main into this"_s;
        QTest::newRow("a command") << u"tool"_s << u"echo `date` **"_s << u"echo `date` **"_s;
    }
    void rowDetailAsText()
    {
        QFETCH(QString, role);
        QFETCH(QString, lastMessage);
        model::SessionState s = session(u"a"_s, u"input"_s);
        s.conversationInfo->lastMessage = lastMessage;
        s.conversationInfo->lastMessageRole = role;
        QTEST(SessionRowView::of(s).detail.value_or(QString()), "detail");
        // Made plain with the session, as the store does: the same text.
        model::keepPlainLastMessage(s);
        QTEST(SessionRowView::of(s).detail.value_or(QString()), "detail");
    }

    // Claude Code's own last answers, as the recorded transcripts' digest
    // has them (headings, lists, a table, code spans): the row shows the
    // text it showed when it made the plain text itself, whether the session
    // kept it or not, and a message that changed after it was kept is shown
    // as it is now.
    void rowDetailOfRecordedAnswers_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char *fixture :
             {"p1_print_accept_edits", "p2_print_default_denied", "p5_print_tool_errors", "t3_tui_subagent"})
            QTest::newRow(fixture) << QString::fromLatin1(fixture);
    }
    void rowDetailOfRecordedAnswers()
    {
        QFETCH(QString, fixture);
        const QString folder = QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") + fixture;
        QDirIterator files(folder, {u"*.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
        QString transcript;
        while (files.hasNext()) {
            const QString path = files.next();
            if (!path.contains(u"/subagents/"))
                transcript = path;
        }
        QFile file(transcript);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(transcript));
        const QByteArray text = file.readAll();
        const model::ConversationInfo info = transcripts::ConversationParser::parseContent(
            simdjson::padded_string(text.constData(), size_t(text.size())));
        QVERIFY(info.lastMessage);
        QCOMPARE(info.lastMessageRole, u"assistant"_s);
        const QString &answer = *info.lastMessage;
        QVERIFY(answer.contains(u'`') || answer.contains(u"**") || answer.contains(u'#'));

        model::SessionState s = session(u"a"_s, u"input"_s);
        s.conversationInfo = info;
        const QString before = model::excerpt(model::plainMarkdown(answer), model::kDescriptionExcerpt);
        QCOMPARE(SessionRowView::of(s).detail, before);
        model::keepPlainLastMessage(s);
        QCOMPARE(SessionRowView::of(s).detail, before);
        for (const QString &mark : {u"**"_s, u"`"_s, u"## "_s, u"|---"_s})
            QVERIFY2(!before.contains(mark), qPrintable(before));

        model::SessionState later = s;
        later.conversationInfo->lastMessage = u"Now **this** one."_s;
        QCOMPARE(SessionRowView::of(later).detail, u"Now this one."_s);
        later.conversationInfo->lastMessageRole = u"tool"_s;
        QCOMPARE(SessionRowView::of(later).detail, u"Now **this** one."_s);
    }
    void rowTitle()
    {
        QFETCH(QString, summary);
        QFETCH(QString, tabTitle);
        QFETCH(QString, firstMessage);
        model::SessionState s = session(u"a"_s, u"processing"_s);
        s.projectName = u"a"_s;
        const auto opt = [](const QString &v) { return v == u"-" ? std::nullopt : std::optional(v); };
        s.conversationInfo->summary = opt(summary);
        s.runtimeTabTitle = opt(tabTitle);
        s.conversationInfo->firstUserMessage = opt(firstMessage);
        QTEST(SessionRowView::of(s).title, "title");
    }

    // The context meter and its texts.
    void rowMeter_data()
    {
        QTest::addColumn<bool>("hasTerminal");
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("input");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("meter");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("accessibility");
        QTest::addColumn<QString>("tooltipContext");
        using M = SessionRowView::Meter;
        QTest::newRow("no hook") << false << QString() << qint64(-1) << u"processing"_s << int(M::Dashed)
                                 << 0.07 << u"hook not installed"_s << QString();
        QTest::newRow("no usage") << true << QString() << qint64(-1) << u"processing"_s << int(M::None)
                                  << 0.07 << QString() << QString();
        QTest::newRow("unknown model")
            << true << u"mystery-1"_s << qint64(45200) << u"processing"_s << int(M::Stub) << 0.07
            << u"45200 tokens, model unknown"_s << u"45.2k \u00B7 model unknown"_s;
        QTest::newRow("known window")
            << true << u"claude-sonnet-4-5"_s << qint64(45200) << u"idle"_s << int(M::Bar) << 0.04
            << u"context 23 percent"_s << u"45.2k / 200.0k"_s;
        QTest::newRow("full") << true << u"claude-sonnet-4-5"_s << qint64(250000) << u"idle"_s << int(M::Bar)
                              << 0.11 << u"context 100 percent"_s << u"250.0k / 200.0k"_s;
        QTest::newRow("zero tokens") << true << u"claude-sonnet-4-5"_s << qint64(0) << u"processing"_s
                                     << int(M::None) << 0.07 << u"context 0 percent"_s << u"0 / 200.0k"_s;
    }
    void rowMeter()
    {
        QFETCH(bool, hasTerminal);
        QFETCH(QString, model);
        QFETCH(qint64, input);
        QFETCH(QString, phase);
        model::SessionState s = session(u"a"_s, phase);
        if (!hasTerminal)
            s.tty.reset();
        if (input >= 0) {
            s.conversationInfo->lastAssistantUsage = model::TokenUsage{input, 10, 0, 0};
            s.conversationInfo->lastAssistantModel = model;
        }
        const SessionRowView row = SessionRowView::of(s);
        QTEST(int(row.meter), "meter");
        QTEST(row.meterOpacity, "opacity");
        QTEST(row.accessibilityValue, "accessibility");
        QTEST(row.tooltipContext, "tooltipContext");
        QCOMPARE(row.hookMissing, !hasTerminal);
        QCOMPARE(row.hasTooltip, input >= 0);
    }

    // A spring given by response and damping fraction, in SpringAnimation's
    // terms (velocity and position stepped every 16 ms).
    void springs_data()
    {
        QTest::addColumn<double>("response");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("spring");
        QTest::addColumn<double>("damping");
        QTest::newRow("opening 0.42 / 0.8") << 0.42 << 0.8 << 3.581 << 0.383;
        QTest::newRow("closing 0.45 / 1.0") << 0.45 << 1.0 << 3.119 << 0.447;
        QTest::newRow("no response") << 0.0 << 0.8 << 0.0 << 0.0;
    }
    void springs()
    {
        QFETCH(double, response);
        QFETCH(double, fraction);
        const QuickSpring s = quickSpring(response, fraction);
        QFETCH(double, spring);
        QFETCH(double, damping);
        QVERIFY2(qAbs(s.spring - spring) < 0.005, qPrintable(QString::number(s.spring)));
        QVERIFY2(qAbs(s.damping - damping) < 0.005, qPrintable(QString::number(s.damping)));
    }

    // A glow is opaque over its shape and fades with the distance from it,
    // to nothing at the item's edge.
    void glowFadesFromItsShape()
    {
        const QImage glow = SoftGlow::render(QSize(58, 58), QColor(255, 179, 0), 20, 9);
        auto alpha = [&](int x, int y) { return qAlpha(glow.pixel(x, y)); };
        QCOMPARE(alpha(29, 29), 255); // the shape's centre
        QCOMPARE(alpha(20, 29), 255); // inside its left edge (20..38)
        QVERIFY(alpha(15, 29) < 255 && alpha(15, 29) > alpha(8, 29));
        QVERIFY(alpha(8, 29) > alpha(1, 29));
        QVERIFY(alpha(0, 29) < 10);             // the item's edge
        QVERIFY(alpha(21, 21) < alpha(29, 21)); // the rounded corner
        QCOMPARE(alpha(29, 10), alpha(29, 47)); // symmetric
        const QRgb centre = glow.pixel(29, 29);
        QCOMPARE(QColor(centre), QColor(255, 179, 0));
    }

    // The clock of moving views: set to now when started, then ticking on
    // the animation driver at most once per interval, and silent when stopped.
    void frameClockTicksOnlyWhileRunning()
    {
        ManualAnimationDriver driver;
        FrameClock clock;
        QSignalSpy ticks(&clock, &FrameClock::msChanged);
        driver.frames(60ms);
        QCOMPARE(ticks.count(), 0);
        const double before = double(QDateTime::currentMSecsSinceEpoch());
        clock.setInterval(50);
        clock.setRunning(true);
        QCOMPARE(ticks.count(), 1);
        QVERIFY(clock.ms() >= before);
        const qint64 started = driver.elapsed();
        driver.frames(260ms);
        const qint64 ran = driver.elapsed() - started;
        clock.setRunning(false);
        const int whileRunning = ticks.count();
        QVERIFY2(whileRunning >= 3 && whileRunning <= 1 + ran / 50 + 1,
                 qPrintable(QString::number(whileRunning)));
        driver.frames(120ms);
        QCOMPARE(ticks.count(), whileRunning);
    }

    // A running clock is a pause to Qt's animation timer, not an animation
    // of its own: while nothing else moves the driver stops, so the process
    // is not woken at each of its 16 ms frames, and the clock still ticks,
    // a beat at a time; something that moves starts the driver again and
    // the clock ticks on its frames; once that stops, the driver stops too.
    void clockLetsTheDriverSleep()
    {
        ManualAnimationDriver driver(ManualAnimationDriver::Sleeping::allowed);
        FrameClock clock;
        QSignalSpy ticks(&clock, &FrameClock::msChanged);
        clock.setRunning(true);
        QTRY_VERIFY(ticks.count() >= 4);
        QVERIFY(!driver.isRunning());

        QVariantAnimation moving;
        moving.setStartValue(0.0);
        moving.setEndValue(1.0);
        moving.setDuration(60'000);
        moving.start();
        QTRY_VERIFY(driver.isRunning());
        const int before = ticks.count();
        driver.frames(300ms);
        QVERIFY2(ticks.count() >= before + 6, qPrintable(QString::number(ticks.count() - before)));
        moving.stop();
        driver.frame(); // the driver's next frame finds only the beat's pause
        QVERIFY(!driver.isRunning());
        const int after = ticks.count();
        QTRY_VERIFY(ticks.count() > after + 2);
        clock.setRunning(false);
    }

    // Every clock ticks on the one frame clock's beats: a clock started half
    // a beat after another ticks on the same frames as it (not on frames of
    // its own, which would double the frames drawn), and a slower one (the
    // busy wheel's 125 ms) on some of those frames, one in each 125 ms of the
    // animations' clock. The frames are the test's own (60 a second), so each
    // tick is known by its frame's number and time, whatever the machine's load.
    void clocksTickOnTheSameFrames()
    {
        ManualAnimationDriver driver;
        struct Tick
        {
            qint64 frame;
            qint64 ms;
        };
        QList<Tick> throbTicks;
        QList<Tick> otherTicks;
        QList<Tick> wheelTicks;
        FrameClock throb;
        FrameClock other;
        FrameClock wheel;
        wheel.setInterval(125);
        const auto record = [&](QList<Tick> &ticks) {
            return [&] { ticks << Tick{driver.frameNumber(), driver.elapsed()}; };
        };
        connect(&throb, &FrameClock::msChanged, this, record(throbTicks));
        connect(&other, &FrameClock::msChanged, this, record(otherTicks));
        connect(&wheel, &FrameClock::msChanged, this, record(wheelTicks));
        throb.setRunning(true);
        while (throbTicks.size() < 3 && driver.frameNumber() < 1000)
            driver.frame();
        QCOMPARE(throbTicks.size(), 3);
        driver.frame(); // half a beat: the beat is two frames or more
        QVERIFY(throbTicks.last().frame != driver.frameNumber());
        other.setRunning(true);
        wheel.setRunning(true);
        driver.frames(2000ms);
        throb.setRunning(false);
        other.setRunning(false);
        wheel.setRunning(false);
        // The ticks after each clock's start (its first tick is the start's own).
        const auto onThrobFrame = [&](const Tick &tick) {
            return std::any_of(throbTicks.cbegin(), throbTicks.cend(),
                               [&](const Tick &t) { return t.frame == tick.frame; });
        };
        QVERIFY2(otherTicks.size() > 20, qPrintable(QString::number(otherTicks.size())));
        for (qsizetype i = 1; i < otherTicks.size(); ++i)
            QVERIFY2(onThrobFrame(otherTicks[i]), qPrintable(u"tick %1 of the second clock"_s.arg(i)));
        for (qsizetype i = 1; i < wheelTicks.size(); ++i)
            QVERIFY2(onThrobFrame(wheelTicks[i]), qPrintable(u"step %1 of the wheel"_s.arg(i)));
        // Eight steps a second: one step in each 125 ms, none left out.
        const qint64 steps = wheelTicks.size() - 2;
        const qint64 spanMs = wheelTicks.last().ms - wheelTicks[1].ms;
        QVERIFY2(steps <= spanMs / 125 + 1 && steps >= spanMs / 125 - 1,
                 qPrintable(u"%1 steps in %2 ms"_s.arg(steps).arg(spanMs)));
    }

    // Tickers that stop, start or go while the frame clock beats: during a
    // beat one stops itself, one deletes a ticker before it and one after it
    // in the beat's list and one starts another; between beats a running
    // ticker is deleted. The beat reaches none of them once stopped or gone
    // (a run under a memory checker sees any that it does), and the ticker
    // left keeps ticking.
    void tickersGoDuringAndBetweenBeats()
    {
        int left = 0;
        FrameTicker survivor(33, [&] { ++left; });
        QList<QString> reached;
        std::unique_ptr<FrameTicker> before;
        std::unique_ptr<FrameTicker> after;
        std::unique_ptr<FrameTicker> started;
        std::unique_ptr<FrameTicker> between;
        FrameTicker *stopper = nullptr;
        before = std::make_unique<FrameTicker>(33, [&] { reached << u"before"_s; });
        FrameTicker deleter(33, [&] {
            reached << u"deleter"_s;
            if (before || after) {
                before.reset();
                after.reset();
                started = std::make_unique<FrameTicker>(33, [&] { reached << u"started"_s; });
                started->start();
            }
        });
        after = std::make_unique<FrameTicker>(33, [&] { reached << u"after"_s; });
        FrameTicker selfStopping(33, [&] {
            reached << u"stopper"_s;
            stopper->stop();
        });
        stopper = &selfStopping;
        between = std::make_unique<FrameTicker>(33, [&] { reached << u"between"_s; });
        for (FrameTicker *ticker :
             {&survivor, before.get(), &deleter, after.get(), &selfStopping, between.get()})
            ticker->start();
        QTRY_VERIFY(reached.contains(u"started"_s));
        // The first beat reached the ticker before the deleter, never the one after it.
        QVERIFY(reached.contains(u"before"_s));
        QVERIFY(!reached.contains(u"after"_s));
        QCOMPARE(reached.count(u"stopper"_s), 1);
        between.reset();
        const int ticks = left;
        QTRY_VERIFY(left > ticks + 2);
        deleter.stop();
        started.reset();
        QCOMPARE(reached.count(u"stopper"_s), 1);
    }

    void meterGradient_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("stop");
        QTest::newRow("wide: solid then 28 pt fade") << 56.0 << 0.5;
        QTest::newRow("28 pt: fades all the way") << 28.0 << 0.0;
        QTest::newRow("narrow") << 10.0 << 0.0;
    }
    void meterGradient()
    {
        QFETCH(double, width);
        QTEST(meterGradientStop(width), "stop");
    }
};

QTEST_GUILESS_MAIN(TestNotchVisuals)
#include "tst_notchvisuals.moc"
