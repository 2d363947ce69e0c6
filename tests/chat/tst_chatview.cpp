// The chat screen rendered: every item kind, each bar, the loading and empty
// states and the pill; scrolling away from the newest end pauses the list.
// Set HALCYRA_SCREENSHOT_DIR to keep pictures.
#include "chatfakes.h"
#include "manualanimationdriver.h"
#include "manualclock.h"
#include "sessionbuilders.h"
#include "viewinspection.h"

#include "chat/qml/chatscreenmodel.h"
#include "ui/panel/frameclock.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>

#include <cmath>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Halcyra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)

using namespace halcyra;
using namespace Qt::StringLiterals;
using model::ToolStatus;

namespace {

const QString kId = u"s1"_s;

// One of every kind, oldest first.
model::ChatItemList everyKind()
{
    model::ChatItemList list;
    list.append(testing::chatItem(u"u1"_s, model::UserChatText{u"Why does the **build** fail?"_s}));
    list.append(testing::chatItem(
        u"t1"_s, model::ThinkingChatText{u"The user asks about the build; I should look at the "
                                         "CMake files first and then run the failing target."_s}));
    list.append(testing::chatItem(
        u"a1"_s, model::AssistantChatText{u"Let me check `CMakeLists.txt`:\n\n- the *targets*\n- the "
                                          "flags\n\n```cmake\nadd_library(x STATIC a.cpp)\n```"_s}));
    model::ToolCallItem read =
        testing::toolCall(u"Read"_s, ToolStatus::success, {{u"file_path"_s, u"/p/CMakeLists.txt"_s}});
    read.structuredResult = model::ToolResultData(
        model::ReadResult{u"/p/CMakeLists.txt"_s, u"project(x)\nadd_library(x)"_s, 2, 1, 2});
    list.append(testing::chatItem(u"r1"_s, read));
    model::ToolCallItem task =
        testing::toolCall(u"Task"_s, ToolStatus::running, {{u"description"_s, u"Find the flags"_s}});
    for (int i = 0; i < 4; ++i)
        task.subagentTools.append({u"sub"_s + QString::number(i),
                                   i % 2 ? u"Grep"_s : u"Read"_s,
                                   {{u"pattern"_s, u"Werror"_s}},
                                   i == 3 ? ToolStatus::running : ToolStatus::success,
                                   {}});
    list.append(testing::chatItem(u"k1"_s, task));
    list.append(testing::chatItem(u"b1"_s, testing::toolCall(u"Bash"_s, ToolStatus::running,
                                                             {{u"description"_s, u"Run the build"_s}})));
    list.append(testing::chatItem(u"i1"_s, model::InterruptedChatMark{}));
    list.append(testing::chatItem(u"u2"_s, model::UserChatText{u"go on"_s}));
    return list;
}

// A waiting phase's request is held, as the store has it, unless `held` is false.
model::SessionState session(model::SessionPhase phase, bool held = true)
{
    model::SessionState s = model::SessionState::create(kId, u"/work/halcyra"_s, QDateTime());
    if (const model::PermissionContext *context = phase.permissionContext(); context && held)
        s.heldPermissions.append(*context);
    s.phase = std::move(phase);
    s.isInTmux = true;
    s.tty = u"pts/3"_s;
    s.tmuxSocket = u"/tmp/tmux-1000/default"_s;
    s.conversationInfo->summary = u"Fix the failing build"_s;
    return s;
}

model::SessionPhase waiting(const QString &tool)
{
    return testing::approvalPhase(u"tu1"_s, tool, R"({"command":"cmake --build build"})");
}

struct Shown
{
    testing::FakeChatServices services;
    testing::FakeChatNavigation navigation;
    testing::ManualClock clock;
    std::unique_ptr<chat::ChatScreenModel> screen;
    std::unique_ptr<QQuickView> view;

    // `madeAtSize`: the chat is made at its size, rather than sized by the view after.
    Shown(std::optional<model::ChatItemList> history, model::SessionPhase phase, int height = 560,
          bool held = true, bool madeAtSize = false)
    {
        if (history) {
            services.histories.insert(kId, *history);
            services.loaded << kId;
        }
        const model::SessionState s = session(std::move(phase), held);
        services.sessions.insert(kId, s);
        screen = std::make_unique<chat::ChatScreenModel>(s, services, navigation, clock);
        view = std::make_unique<QQuickView>();
        view->setColor(Qt::black);
        view->setResizeMode(madeAtSize ? QQuickView::SizeViewToRootObject : QQuickView::SizeRootObjectToView);
        view->resize(480, height);
        view->engine()->addImportPath(u"qrc:/qt/qml"_s); // as the panel window does
        QVariantMap properties{{u"screen"_s, QVariant::fromValue(screen.get())}};
        if (madeAtSize) {
            properties.insert(u"width"_s, 480);
            properties.insert(u"height"_s, height);
        }
        view->setInitialProperties(properties);
        view->setSource(QUrl(u"qrc:/qt/qml/Halcyra/Chat/ChatView.qml"_s));
        if (view->status() != QQuickView::Ready)
            qFatal("ChatView.qml did not load");
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qFatal("no window");
        QTest::qWait(400); // entrances
    }
    QStringList texts() const { return testing::shownTexts(view->rootObject()); }
    QQuickItem *find(const char *name) const
    {
        return view->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
};

// About `bytes` of ordinary Markdown in numbered steps, each with a heading
// "Step N", a paragraph, a nested list, a quote and a piece of code.
QString longMarkdown(qsizetype bytes)
{
    QString out;
    for (int i = 0; out.size() < bytes; ++i)
        out +=
            u"## Step %1\n\nThe parser reads **every** line, see `parse()` in *src/parser.cpp* and the notes "
            "for more details about what changed in this step.\n\n- first item\n  - nested item\n- second "
            "item\n\n> quoted words\n\n```cpp\nint main() { return %1; }\n```\n\n"_s.arg(i);
    return out;
}

// The Markdown runs below `item` that show `needle`.
QList<QQuickItem *> runsShowing(QQuickItem *item, const QString &needle)
{
    QList<QQuickItem *> out;
    for (QQuickItem *run : testing::itemsNamed(item, u"markdownRun"_s)) {
        if (run->property("text").toString().contains(needle))
            out << run;
    }
    return out;
}

int blocksMade(QQuickItem *item)
{
    int count = QString::fromLatin1(item->metaObject()->className()).startsWith(u"MarkdownBlock"_s);
    for (QQuickItem *child : item->childItems())
        count += blocksMade(child);
    return count;
}

// The Markdown runs drawn wholly inside the list's view, top to bottom.
QList<QQuickItem *> runsInView(QQuickItem *list)
{
    QList<QQuickItem *> out;
    const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    for (QQuickItem *run : testing::itemsNamed(list, u"markdownRun"_s)) {
        const QRectF at = run->mapRectToScene(QRectF(0, 0, run->width(), run->height()));
        if (run->isVisible() && run->height() > 0 && view.contains(at))
            out << run;
    }
    return out;
}

} // namespace

class TestChatView : public QObject
{
    Q_OBJECT

private slots:
    // Made at its size or sized after, the list shows its rows.
    void madeAtItsSizeShowsItsRows()
    {
        Shown s(everyKind(), model::SessionPhase::idle(), 560, true, true);
        QTRY_VERIFY(s.texts().contains(u"Interrupted"_s));
    }

    void everyItemKind()
    {
        Shown s(everyKind(), model::SessionPhase::processing(), 900);
        const QStringList texts = s.texts();
        for (const QString &expected :
             {u"Fix the failing build"_s, u"Interrupted"_s, u"Bash"_s, u"Run the build"_s, u"Task"_s,
              u"Find the flags (4 tools)"_s, u"+2 more tool uses"_s, u"Read"_s,
              u"Read CMakeLists.txt (2 lines)"_s, u"Message Claude…"_s})
            QVERIFY2(texts.contains(expected), qPrintable(expected + u" not in "_s + texts.join(u" | "_s)));
        QVERIFY(std::any_of(texts.cbegin(), texts.cend(), [](const QString &t) {
            return t.startsWith(u"Processing.") || t.startsWith(u"Working.");
        }));
        testing::saveShot(*s.view, u"chat-every-kind"_s);

        // A tap on the finished Read shows its result view.
        auto *list = s.find("messageList");
        QVERIFY(list);
        const int readRow = 4; // newest first: u2 i1 b1 k1 r1
        s.screen->messages()->toggleExpanded(readRow);
        QTRY_VERIFY(s.texts().join(u'\n').contains(u"project(x)"_s));
        QTest::qWait(300); // its entrance, for the picture
        testing::saveShot(*s.view, u"chat-read-expanded"_s);
    }

    // A running Bash row that goes on to finish, fail or be denied while the
    // chat shows it lays out without a QML warning (a binding loop on its
    // width was printed at each change), and its subtitle says what happened.
    void toolRowFollowsItsCall()
    {
        model::ChatItemList items{testing::chatItem(u"u1"_s, model::UserChatText{u"build it"_s})};
        model::ToolCallItem bash =
            testing::toolCall(u"Bash"_s, ToolStatus::running,
                              {{u"command"_s, u"make"_s}, {u"description"_s, u"Run the build"_s}});
        items.append(testing::chatItem(u"b1"_s, bash));
        Shown s(items, model::SessionPhase::processing());
        QTRY_VERIFY(s.texts().contains(u"Run the build"_s));
        const struct
        {
            ToolStatus status;
            std::optional<QString> result;
            QString subtitle;
        } steps[] = {
            {ToolStatus::waitingForApproval, std::nullopt, u"Waiting for approval\u2026"_s},
            {ToolStatus::running, std::nullopt, u"Run the build"_s},
            {ToolStatus::error, u"Exit code 3\nmake: *** [all] Error 3"_s, u"Failed \u00B7 exit code 3"_s},
            {ToolStatus::error, std::nullopt, u"Not run"_s},
            {ToolStatus::error, u"Permission denied by hook"_s, u"Not run \u00B7 permission denied"_s},
            {ToolStatus::success, u"done"_s, u"Completed"_s},
        };
        for (const auto &step : steps) {
            bash.status = step.status;
            bash.result = step.result;
            s.services.publishHistory(kId,
                                      model::ChatItemList{items.first(), testing::chatItem(u"b1"_s, bash)});
            QTRY_VERIFY2(s.texts().contains(step.subtitle), qPrintable(s.texts().join(u" | "_s)));
            QTest::qWait(50); // a frame or two at each state
        }
    }

    // A compaction is a quiet line whose summary opens on a tap, never a
    // message the user typed.
    void compactionIsAQuietLine()
    {
        const QString summary = u"This session is being continued from a previous conversation that ran "
                                "out of context. The summary below covers the earlier portion.\n\n"
                                "## Summary\n\n1. The user asked for a build fix."_s;
        model::ChatItemList items{
            testing::chatItem(u"u1"_s, model::UserChatText{u"fix the build"_s}),
            testing::chatItem(u"c1"_s, model::CompactedChatMark{summary}),
            testing::chatItem(u"u2"_s, model::UserChatText{u"go on"_s}),
        };
        Shown s(items, model::SessionPhase::idle());
        QTRY_VERIFY(s.texts().contains(u"Conversation compacted"_s));
        for (QQuickItem *bubble : testing::itemsNamed(s.view->rootObject(), u"userBubble"_s))
            QVERIFY(!testing::shownTexts(bubble).join(u' ').contains(u"being continued"_s));
        QVERIFY(!s.texts().join(u'\n').contains(u"The user asked for a build fix"_s));
        testing::saveShot(*s.view, u"chat-compacted"_s);

        s.screen->messages()->toggleExpanded(1); // newest first: u2 c1 u1
        QTRY_VERIFY(s.texts().join(u'\n').contains(u"The user asked for a build fix"_s));
        testing::saveShot(*s.view, u"chat-compacted-open"_s);
    }

    void bars_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("shot");
        QTest::newRow("approval") << 0
                                  << QStringList{u"Bash"_s, u"command: cmake --build build"_s, u"Deny"_s,
                                                 u"Allow"_s}
                                  << u"chat-approval-bar"_s;
        QTest::newRow("prompt") << 1
                                << QStringList{u"Question"_s, u"Claude Code needs your input"_s, u"Answer"_s,
                                               u"Terminal"_s}
                                << u"chat-prompt-bar"_s;
        QTest::newRow("input") << 2 << QStringList{u"Message Claude…"_s} << u"chat-input-bar"_s;
        QTest::newRow("request nothing holds")
            << 3 << QStringList{u"Bash"_s, u"The request waits in the terminal"_s, u"Terminal"_s}
            << u"chat-terminal-bar"_s;
        // Claude Code's own dialog asks it, in a tmux pane: its card answers there.
        QTest::newRow("asked in Claude Code's dialog")
            << 4 << QStringList{u"Bash"_s, u"The request waits in the terminal"_s, u"Answer"_s, u"Terminal"_s}
            << u"chat-dialog-bar"_s;
    }
    void bars()
    {
        QFETCH(int, phase);
        QFETCH(QStringList, texts);
        QFETCH(QString, shot);
        model::PermissionContext asked = *waiting(u"Bash"_s).permissionContext();
        asked.inTerminalDialog = true;
        const model::SessionPhase phases[] = {waiting(u"Bash"_s), waiting(u"AskUserQuestion"_s),
                                              model::SessionPhase::idle(), waiting(u"Bash"_s),
                                              model::SessionPhase::waitingForApproval(asked)};
        Shown s(everyKind(), phases[phase], 420, phase < 3);
        s.clock.advance(chat::ChatScreenModel::ApprovalGuard); // read for a moment
        const QStringList shown = s.texts();
        for (const QString &t : std::as_const(texts))
            QVERIFY2(shown.contains(t), qPrintable(t + u" not in "_s + shown.join(u" | "_s)));
        testing::saveShot(*s.view, shot);
        if (phase == 0) {
            auto *allow = s.find("allowButton");
            QVERIFY(allow);
            QTest::mouseClick(s.view.get(), Qt::LeftButton, {},
                              allow->mapToScene(QPointF(allow->width() / 2, allow->height() / 2)).toPoint());
            QCOMPARE(s.services.answers.size(), 1);
            QVERIFY(s.services.answers.first().isAllow());
        }
        if (phase == 1 || phase == 4) {
            // The question held here, or the request of the dialog, is answered on its card.
            auto *answer = s.find("answerButton");
            QVERIFY(answer && answer->isVisible());
            QTest::mouseClick(
                s.view.get(), Qt::LeftButton, {},
                answer->mapToScene(QPointF(answer->width() / 2, answer->height() / 2)).toPoint());
            QCOMPARE(s.navigation.cards, QStringList{kId + u" tu1"_s});
            QVERIFY(s.services.answers.isEmpty());
        }
        if (phase == 3) {
            QVERIFY(!s.find("allowButton"));
            QVERIFY(!shown.contains(u"Allow"_s));
        }
    }

    // Another session's request shows above the input bar, which keeps the
    // draft; its Allow answers that session.
    void anotherSessionsRequestAboveTheInput()
    {
        Shown s(everyKind(), model::SessionPhase::idle(), 420);
        s.screen->setInputText(u"half a thought"_s);
        model::SessionState other = model::SessionState::create(u"s2"_s, u"/work/other"_s, QDateTime());
        other.phase = testing::approvalPhase(u"t2"_s, u"Bash"_s, R"({"command":"npm test"})");
        other.heldPermissions = {*other.phase.permissionContext()};
        s.services.publishSession(other);
        QTRY_VERIFY(s.find("allowButton") && s.find("allowButton")->opacity() == 1);
        const QStringList shown = s.texts();
        QVERIFY2(shown.contains(u"Bash · other"_s), qPrintable(shown.join(u" | "_s)));
        auto *field = s.find("inputField");
        QVERIFY(field && field->isVisible());
        QCOMPARE(field->property("text").toString(), u"half a thought"_s);
        auto *allow = s.find("allowButton");
        const QRectF bar = allow->mapRectToScene(QRectF(0, 0, allow->width(), allow->height()));
        QVERIFY(bar.bottom() <= field->mapRectToScene(QRectF(0, 0, field->width(), field->height())).top());
        testing::saveShot(*s.view, u"chat-other-approval"_s);
        s.clock.advance(chat::ChatScreenModel::ApprovalGuard); // read for a moment
        QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, bar.center().toPoint());
        QCOMPARE(s.services.answers, QList{model::PermissionReply::allow(u"s2"_s, u"t2"_s)});
        QCOMPARE(s.screen->inputText(), u"half a thought"_s);
    }

    // A user's own prompt shows its text, a file mention first included;
    // in the assistant's Markdown a line opening with "@" stays a directive.
    void promptsShowTheirText_data()
    {
        QTest::addColumn<bool>("user");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("hidden");
        QTest::newRow("mention then words") << true << u"@src/main.cpp explain this"_s
                                            << QStringList{u"@src/main.cpp explain this"_s} << QString();
        QTest::newRow("mention on its own line")
            << true << u"@README.md\nwhat is this?"_s << QStringList{u"@README.md"_s, u"what is this?"_s}
            << QString();
        QTest::newRow("assistant directive")
            << false << u"@Comment(aside)\n\nThe answer."_s << QStringList{u"The answer."_s} << u"Comment"_s;
    }
    void promptsShowTheirText()
    {
        QFETCH(bool, user);
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(QString, hidden);
        model::ChatItemList list;
        if (user)
            list.append(testing::chatItem(u"u1"_s, model::UserChatText{text}));
        else
            list.append(testing::chatItem(u"a1"_s, model::AssistantChatText{text}));
        Shown s(list, model::SessionPhase::idle(), 300);
        const QString all = s.texts().join(u'\n');
        for (const QString &expected : std::as_const(shown))
            QVERIFY2(all.contains(expected), qPrintable(expected + u" not in "_s + all));
        if (!hidden.isEmpty())
            QVERIFY2(!all.contains(hidden), qPrintable(all));
        if (user) {
            const auto bubbles = testing::itemsNamed(s.view->rootObject(), u"userBubble"_s);
            QCOMPARE(bubbles.size(), 1);
            QVERIFY(bubbles.first()->height() > 30);
        }
        testing::saveShot(*s.view, u"chat-prompt-"_s +
                                       QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    // The working spinner moves its highlight one tick at a time, as the
    // desktop's busy wheel does: the wheel only ever stands at a whole tick
    // (a multiple of 45 degrees) and goes on to the next one, so the chat is
    // drawn again eight times a turn rather than on every frame. It is
    // stepped in the GUI thread, never by an animator on the render loop,
    // and on the frames of the one frame clock (beside an attention dot's
    // throb it draws no frames of its own).
    void spinnerStepsOneTickAtATime()
    {
        // The animations' frames are the test's own: a step and a tick are
        // on the same frame when their frame numbers are, whatever the load.
        testing::ManualAnimationDriver driver;
        ui::panel::FrameClock throb;
        QList<qint64> throbTicks;
        connect(&throb, &ui::panel::FrameClock::msChanged, this, [&] { throbTicks << driver.frameNumber(); });
        throb.setRunning(true);
        QList<qint64> steps;
        Shown s(everyKind(), model::SessionPhase::processing(), 600);
        auto *indicator = s.find("processingIndicator");
        QVERIFY(indicator);
        const auto objects = s.view->rootObject()->findChildren<QObject *>();
        QVERIFY(std::none_of(objects.cbegin(), objects.cend(),
                             [](QObject *o) { return o->inherits("QQuickAnimator"); }));
        auto *wheel = indicator->findChild<QQuickItem *>(u"processingWheel"_s);
        QVERIFY(wheel);
        QList<qreal> angles{wheel->rotation()};
        connect(wheel, &QQuickItem::rotationChanged, this, [&] {
            angles << wheel->rotation();
            steps << driver.frameNumber();
        });
        while (angles.size() <= 9 && driver.frameNumber() < 2000) // past a whole turn
            driver.frame();
        QVERIFY2(angles.size() > 9, qPrintable(QString::number(angles.size())));
        disconnect(wheel, &QQuickItem::rotationChanged, this, nullptr);
        throb.setRunning(false);
        for (const qint64 step : std::as_const(steps))
            QVERIFY2(throbTicks.contains(step), "the wheel stepped between two frames of the frame clock");
        testing::saveShot(*s.view, u"chat-processing"_s);
        for (qsizetype i = 0; i < angles.size(); ++i) {
            const qreal ticks = angles[i] / 45;
            QVERIFY2(qFuzzyCompare(ticks, std::round(ticks)) || qFuzzyIsNull(ticks),
                     qPrintable(u"the wheel stands at "_s + QString::number(angles[i])));
            QVERIFY(angles[i] >= 0 && angles[i] < 360);
            if (i > 0)
                QCOMPARE(std::fmod(angles[i - 1] + 45, 360.0), angles[i]);
        }
    }

    void loadingAndEmpty()
    {
        Shown s(std::nullopt, model::SessionPhase::idle(), 300);
        QVERIFY(s.texts().contains(u"Loading messages…"_s));
        testing::saveShot(*s.view, u"chat-loading"_s);
        s.services.pendingLoad();
        QTRY_VERIFY(s.texts().contains(u"No messages yet"_s));
        QVERIFY(!s.texts().contains(u"Loading messages…"_s));
        testing::saveShot(*s.view, u"chat-empty"_s);
    }

    // Scrolling up more than 50 from the newest end pauses; arrivals then
    // raise the pill; its tap scrolls back down and hides it.
    // A long message at the newest end opens on its end with only the rows
    // near the screen made, and scrolls up through it steadily: the rows it
    // makes on the way take their place above what is shown, never moving it.
    void longMessageMakesWhatIsNear_data()
    {
        QTest::addColumn<bool>("fromUser");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("opening"); // the view grows from nothing, as the panel opens
        QTest::newRow("assistant") << false << 16'000 << false;
        QTest::newRow("user") << true << 16'000 << false;
        QTest::newRow("past what one message shows") << false << 70'000 << false;
        QTest::newRow("while the panel opens") << false << 70'000 << true;
    }
    void longMessageMakesWhatIsNear()
    {
        QFETCH(bool, fromUser);
        QFETCH(int, bytes);
        QFETCH(bool, opening);
        const QString text = longMarkdown(bytes);
        const int steps = int(text.count(u"## Step"_s));
        model::ChatItemList history;
        for (int i = 0; i < 5; ++i)
            history.append(testing::chatItem(u"a"_s + QString::number(i),
                                             model::AssistantChatText{u"Reply "_s + QString::number(i)}));
        if (fromUser)
            history.append(testing::chatItem(u"long"_s, model::UserChatText{text}));
        else
            history.append(testing::chatItem(u"long"_s, model::AssistantChatText{text}));
        Shown s(history, model::SessionPhase::idle(), opening ? 40 : 560);
        auto *list = s.find("messageList");
        QVERIFY(list);
        for (int height = 40; opening && height < 560; height += 40) {
            s.view->resize(480, height + 40);
            QTest::qWait(16);
        }

        // Its end is on screen (its last code, or how much more there is),
        // and only what is near it is made.
        const QString last = text.size() > 65'536 ? u" more characters"_s : u"return %1;"_s.arg(steps - 1);
        QTRY_COMPARE(testing::textsShowing(list, last).size(), 1);
        QQuickItem *end = testing::textsShowing(list, last).first();
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QVERIFY(view.contains(end->mapRectToScene(QRectF(0, 0, 10, end->height()))));
        const int madeAtFirst = blocksMade(list);
        QVERIFY2(madeAtFirst < 60, qPrintable(QString::number(madeAtFirst)));
        testing::saveShot(*s.view,
                          u"chat-long-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));

        // Up to its top, 250 at a time: what was on screen moves by the step.
        for (int i = 0; i < 400 && runsShowing(list, u"Step 0"_s).isEmpty(); ++i) {
            const QList<QQuickItem *> shown = runsInView(list);
            QVERIFY(!shown.isEmpty());
            QQuickItem *anchor = shown.first();
            const qreal before = anchor->mapToScene({}).y();
            list->setProperty("contentY", list->property("contentY").toReal() - 250);
            QTRY_VERIFY2(
                qAbs(anchor->mapToScene({}).y() - (before + 250)) < 0.5,
                qPrintable(u"step %1 moved by %2"_s.arg(i).arg(anchor->mapToScene({}).y() - before)));
        }
        QVERIFY(!runsShowing(list, u"Step 0"_s).isEmpty());
        QVERIFY(blocksMade(list) > madeAtFirst);
    }

    // The newest message, 60 KB of each shape, is parsed off the GUI thread:
    // it stands at a guessed height until its rows come, then the chat
    // stands at its end, drawn as Markdown (a table's rows show nothing,
    // broken table lines are text).
    void longMessageOfEachShapeOpensAtItsEnd_data()
    {
        QTest::addColumn<QString>("text");
        const auto repeated = [](const QString &unit) {
            QString out;
            while (out.size() < 60'000)
                out += unit;
            return out;
        };
        const QString end = u"\n\nEnd of the reply."_s;
        QTest::newRow("broken table lines") << repeated(u"| a | b |\n|-\n"_s) + end;
        QString table = u"| name | value |\n|---|---|\n"_s;
        for (int i = 0; table.size() < 60'000; ++i)
            table += u"| item %1 | %1 |\n"_s.arg(i);
        QTest::newRow("a real table") << table + end;
        QTest::newRow("nested lists") << repeated(u"- an item\n  - a nested item\n    1. deeper\n"_s) + end;
        QTest::newRow("plain text") << repeated(u"Words of a reply, as written.\n\n"_s) + end;
    }
    void longMessageOfEachShapeOpensAtItsEnd()
    {
        QFETCH(QString, text);
        model::ChatItemList history;
        for (int i = 0; i < 5; ++i)
            history.append(testing::chatItem(u"a"_s + QString::number(i),
                                             model::AssistantChatText{u"Reply "_s + QString::number(i)}));
        history.append(testing::chatItem(u"long"_s, model::AssistantChatText{text}));
        Shown s(history, model::SessionPhase::idle());
        auto *list = s.find("messageList");
        QVERIFY(list);
        QTRY_COMPARE(runsShowing(list, u"End of the reply."_s).size(), 1);
        QQuickItem *end = runsShowing(list, u"End of the reply."_s).first();
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QTRY_VERIFY(view.contains(end->mapRectToScene(QRectF(0, 0, 10, end->height()))));
        QVERIFY(list->property("nearNewest").toBool());
        QVERIFY(testing::textsShowing(list, u"| name | value |"_s).isEmpty());
        testing::saveShot(*s.view, u"chat-shape-"_s +
                                       QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    // Dragged down through a long message, the rows under the pointer stay
    // under it while the parts above are made.
    void longMessageFollowsADrag()
    {
        model::ChatItemList history;
        history.append(testing::chatItem(u"a0"_s, model::AssistantChatText{u"Reply"_s}));
        history.append(testing::chatItem(u"long"_s, model::AssistantChatText{longMarkdown(16'000)}));
        Shown s(history, model::SessionPhase::idle());
        auto *list = s.find("messageList");
        QVERIFY(list);
        const int madeAtFirst = blocksMade(list);
        const QPoint centre(int(list->mapToScene({list->width() / 2, 0}).x()), 120);
        for (int drag = 0; drag < 8; ++drag) {
            QTest::mousePress(s.view.get(), Qt::LeftButton, {}, centre);
            QPoint at = centre;
            QQuickItem *anchor = nullptr;
            qreal offset = 0;
            for (int step = 0; step < 30; ++step) {
                at += QPoint(0, 10);
                QTest::mouseMove(s.view.get(), at, 16);
                QVERIFY(QTest::qWaitForWindowExposed(s.view.get()));
                // The list stops at its oldest end: from there on it rightly no
                // longer follows (a release on a busy machine may have flicked it
                // there sooner than the steps alone would).
                if (list->property("atYBeginning").toBool())
                    break;
                if (!list->property("dragging").toBool())
                    continue;
                if (!anchor) { // the first run on screen once the list follows the pointer
                    const QList<QQuickItem *> shown = runsInView(list);
                    QVERIFY(!shown.isEmpty());
                    anchor = shown.first();
                    offset = anchor->mapToScene({}).y() - at.y();
                    continue;
                }
                // Within a pixel: the list re-estimating its extent above as it
                // makes blocks may move it by a fraction, never by a step. Or
                // the move took it to its oldest end, where it stops following.
                QTRY_VERIFY2(qAbs(anchor->mapToScene({}).y() - at.y() - offset) < 1.0 ||
                                 list->property("atYBeginning").toBool(),
                             qPrintable(u"drag %1, step %2: off by %3"_s.arg(drag).arg(step).arg(
                                 anchor->mapToScene({}).y() - at.y() - offset)));
                if (list->property("atYBeginning").toBool())
                    break;
            }
            QTest::qWait(120); // still, so the release does not flick
            QTest::mouseRelease(s.view.get(), Qt::LeftButton, {}, at);
            QTRY_VERIFY(!list->property("moving").toBool());
        }
        QVERIFY(blocksMade(list) > madeAtFirst);
    }

    void scrollingAwayShowsThePill()
    {
        model::ChatItemList many;
        for (int i = 0; i < 60; ++i)
            many.append(
                testing::chatItem(u"m"_s + QString::number(i),
                                  model::AssistantChatText{u"Message number "_s + QString::number(i)}));
        Shown s(many, model::SessionPhase::idle(), 420);
        auto *list = s.find("messageList");
        QVERIFY(list);
        QVERIFY(!s.screen->isAutoscrollPaused());
        const qreal newest = list->property("contentY").toReal();
        list->setProperty("contentY", newest - 40);
        QVERIFY(!s.screen->isAutoscrollPaused());
        list->setProperty("contentY", newest - 200);
        QVERIFY(s.screen->isAutoscrollPaused());

        model::ChatItemList more = many;
        more.append(testing::chatItem(u"x1"_s, model::UserChatText{u"one more"_s}));
        more.append(testing::chatItem(u"x2"_s, model::AssistantChatText{u"and another"_s}));
        s.services.publishHistory(kId, more);
        QTRY_VERIFY(s.texts().contains(u"2 new messages"_s));
        auto *pill = s.find("newMessagesPill");
        QVERIFY(pill);
        // Clicked once it has come to rest: it springs up from under the list.
        const auto *anchors = pill->property("anchors").value<QObject *>();
        QVERIFY(anchors);
        QTRY_VERIFY(pill->opacity() == 1.0 && qAbs(anchors->property("bottomMargin").toReal() - 16) < 0.5);
        testing::saveShot(*s.view, u"chat-pill"_s);
        QTest::mouseClick(s.view.get(), Qt::LeftButton, {},
                          pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
        QTRY_VERIFY(!s.screen->isPillShown());
        QTRY_VERIFY(list->property("distanceFromNewest").toReal() < 1);
    }
};

QTEST_MAIN(TestChatView)
#include "tst_chatview.moc"
