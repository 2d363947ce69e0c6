// A card that asks Claude Code's questions one after another, drawn: each
// question is a card of its own size, measured again as it comes, with every
// choice and Submit inside it, and the highlighted row always in view. On a
// 1440x900 screen and on one at twice the scale (720x450 points), the two
// screens of this test's own desktop. Pictures: HALCYRA_SCREENSHOT_DIR.
#include "approvals/cardmeasurement.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "presenterrig.h"
#include "viewinspection.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halcyra_ApprovalsPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ToolResultsPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using namespace Qt::StringLiterals;

namespace {

// Claude Code's recorded question of two parts ("Which color?", then "Which
// size?"; tests/data/claudecode/two-questions-answered-by-hook), its first
// part given `first` choices and its next `next`, the next taking several
// choices (and so a Submit row) when `several`.
model::SessionState questionOfTwoParts(int first, int next, bool several)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/claudecode/two-questions-answered-by-hook/hooks.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recording");
    QJsonObject payload;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object().value(u"payload").toObject();
        if (record.value(u"hook_event_name").toString() == u"PermissionRequest") {
            payload = record;
            break;
        }
    }
    QJsonObject input = payload.value(u"tool_input").toObject();
    QJsonArray questions = input.value(u"questions").toArray();
    if (questions.size() != 2)
        qFatal("not the recorded question");
    static const QList<std::pair<QString, QString>> colors{
        {u"red"_s, u"Warm"_s},      {u"blue"_s, u"Cool"_s},   {u"green"_s, u"Calm and natural"_s},
        {u"yellow"_s, u"Bright"_s}, {u"purple"_s, u"Deep"_s}, {u"orange"_s, u"Lively"_s}};
    static const QList<std::pair<QString, QString>> sizes{
        {u"small"_s, u"Little"_s},
        {u"large"_s, u"Big"_s},
        {u"medium"_s, u"In between, for a screen that is neither small nor large"_s},
        {u"huge"_s, u"Far bigger than large"_s},
        {u"tiny"_s, u"Smaller than small"_s},
        {u"wide"_s, u"As wide as the screen"_s},
        {u"tall"_s, u"As tall as the screen"_s},
        {u"square"_s, u"As tall as it is wide"_s},
        {u"fitted"_s, u"Whatever the content needs"_s}};
    const auto choices = [](const QList<std::pair<QString, QString>> &pool, int count) {
        QJsonArray options;
        for (int i = 0; i < count; ++i)
            options.append(QJsonObject{{u"label"_s, pool[i].first}, {u"description"_s, pool[i].second}});
        return options;
    };
    QJsonObject color = questions[0].toObject();
    color.insert(u"options"_s, choices(colors, first));
    QJsonObject size = questions[1].toObject();
    size.insert(u"options"_s, choices(sizes, next));
    size.insert(u"multiSelect"_s, several);
    input.insert(u"questions"_s, QJsonArray{color, size});

    model::SessionState s = session(u"s1"_s);
    s.cwd = payload.value(u"cwd").toString();
    s.phase = model::SessionPhase::waitingForApproval(model::PermissionContext{
        u"toolu_1"_s, u"AskUserQuestion"_s, model::anyCodableMapFromJson(input), t0(1), {}});
    return s;
}

QQuickItem *childNamed(QQuickItem *item, const QString &name)
{
    const QList<QQuickItem *> found = itemsNamed(item, name);
    return found.isEmpty() ? nullptr : found.first();
}

// The option rows on screen ("1) red" ...), in order.
QList<QQuickItem *> optionRows(QQuickItem *root)
{
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\) "));
    QList<QQuickItem *> rows = textsShowing(root, QStringLiteral(") "));
    rows.removeIf([](QQuickItem *t) {
        return !t->isVisible() || !numbered.match(t->property("text").toString()).hasMatch();
    });
    return rows;
}

QRectF onScene(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Where the answers' list shows a row whole: its own rectangle, less the
// fades at the edges it goes on past.
QRectF clearOfFades(QQuickItem *root)
{
    QQuickItem *answers = childNamed(root, u"cardAnswers"_s);
    QRectF shown = onScene(answers);
    for (QQuickItem *fade : itemsNamed(root, u"fadeAbove"_s))
        if (fade->isVisible() && fade->parentItem()->property("flickable").value<QQuickItem *>() == answers)
            shown.setTop(shown.top() + fade->height());
    for (QQuickItem *fade : itemsNamed(root, u"fadeBelow"_s))
        if (fade->isVisible() && fade->parentItem()->property("flickable").value<QQuickItem *>() == answers)
            shown.setBottom(shown.bottom() - fade->height());
    return shown;
}

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

} // namespace

class TstQuestionParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(screenNamed(u"1440x900"_s));
        QCOMPARE(screenNamed(u"x2"_s)->devicePixelRatio(), 2.0);
    }

    // The first question's card, then the next question's, each measured for
    // what it asks: every choice and Submit inside the card, none under a
    // fade; Down to the last row (Submit, for several choices) keeps it in
    // view. A question with more choices than the screen has room for (the
    // card at its tallest) scrolls its answers to the row highlighted.
    void nextPartIsACardOfItsOwnSize_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("several");
        QTest::addColumn<QString>("screen");
        for (const QString &screen : {u"1440x900"_s, u"x2"_s}) {
            const QByteArray at = screen.toLatin1();
            QTest::newRow(QByteArray("2 then 4, " + at).constData()) << 2 << 4 << false << screen;
            QTest::newRow(QByteArray("4 then 2, " + at).constData()) << 4 << 2 << false << screen;
            QTest::newRow(QByteArray("3 then 5 with Submit, " + at).constData()) << 3 << 4 << true << screen;
        }
        QTest::newRow("3 then 10 with Submit, taller than the card, x2") << 3 << 9 << true << u"x2"_s;
    }
    void nextPartIsACardOfItsOwnSize()
    {
        QFETCH(int, first);
        QFETCH(int, next);
        QFETCH(bool, several);
        QFETCH(QString, screen);
        QScreen *shownOn = screenNamed(screen);
        QVERIFY(shownOn);
        PresenterRig r;
        FakeSessionAnswers answers;
        InputRequestViewModel vm(r.presenter, r.keys, answers, r.panel, r.clock, r.settings);
        r.presenter.rebuildCards({questionOfTwoParts(first, next, several)});
        QVERIFY(r.presenter.currentCard());

        // One sizer for the card's life, on the screen's visible height, as
        // the root view keeps it; the panel follows the part shown.
        TextLayoutMeasurer measurer;
        CardSizer sizer(measurer,
                        [shownOn] { return std::optional<double>(shownOn->availableGeometry().height()); });
        const auto area = [&] {
            const InputRequest card = *r.presenter.currentCard();
            const QSizeF panel = sizer.inputRequestCardSize(card, vm.partShown(card));
            return QSize(int(panel.width()), int(panel.height() - CardSizer::kPanelHeader));
        };
        QQuickView view;
        view.engine()->addImportPath(u"qrc:/qt/qml"_s);
        view.setColor(Qt::black);
        view.setScreen(shownOn);
        view.setInitialProperties({{u"viewModel"_s, QVariant::fromValue(&vm)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl(u"qrc:/qt/qml/Halcyra/Approvals/InputRequestView.qml"_s));
        view.setGeometry(QRect(shownOn->geometry().topLeft(), area()));
        QObject::connect(&vm, &InputRequestViewModel::partChanged, &view, [&] { view.resize(area()); });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.devicePixelRatio(), shownOn->devicePixelRatio());
        QQuickItem *root = view.rootObject();
        QTRY_VERIFY(root->property("cardReady").toBool());
        QCOMPARE(vm.content(), InputRequestViewModel::Content::Options);
        QQuickItem *message = childNamed(root, u"cardMessage"_s);
        for (QQuickItem *item = message; item; item = item->parentItem())
            QTRY_COMPARE(item->opacity(), 1.0);
        QQuickItem *answerList = childNamed(root, u"cardAnswers"_s);
        const QString name = u"question-parts-"_s + QString::fromLatin1(QTest::currentDataTag())
                                                        .replace(u", "_s, u"-"_s)
                                                        .replace(u' ', u'-')
                                                        .remove(u',');

        // Every row of the part inside the card and clear of the fades, or
        // (taller than the card) the answers scrolling.
        const auto checkPart = [&](const QString &question, int rows, bool fits) {
            QTRY_COMPARE(message->property("text").toString(), question);
            QTRY_COMPARE(QSizeF(root->size()).toSize(), area());
            const QList<QQuickItem *> shown = optionRows(root);
            QCOMPARE(shown.size(), rows);
            QCOMPARE(answerList->property("contentHeight").toDouble() <= answerList->height() + 0.5, fits);
            if (!fits)
                return;
            // The card as tall as what it draws: its question whole above
            // the answers (not scrolled under a fade), no room left over.
            QQuickItem *text = childNamed(root, u"cardScroller"_s);
            QVERIFY(text->property("contentHeight").toDouble() <= text->height() + 0.5);
            const double drawn = childNamed(root, u"cardHeader"_s)->height() +
                                 text->property("contentHeight").toDouble() +
                                 answerList->property("contentHeight").toDouble() +
                                 childNamed(root, u"keyHint"_s)->height() + 4;
            QVERIFY2(qAbs(drawn - view.height()) <= 1.0,
                     qPrintable(u"drawn %1 in %2"_s.arg(drawn).arg(view.height())));
            const QRectF window(QPointF(0, 0), QSizeF(view.size()));
            for (QQuickItem *row : shown)
                QVERIFY2(window.contains(onScene(row)) && clearOfFades(root).contains(onScene(row)),
                         qPrintable(row->property("text").toString()));
        };
        checkPart(u"Which color?"_s, first, true);
        saveShot(view, name + u"-first"_s);

        r.giveAndRead();
        QVERIFY(r.press(platform::KeyId::Other, u"1"_s)); // red: on to the next question
        QCOMPARE(vm.questionStep(), 1);
        QVERIFY(answers.calls.isEmpty());
        const int rows = next + (several ? 1 : 0);
        checkPart(u"Which size?"_s, rows, next < 9);
        saveShot(view, name + u"-next"_s);

        // Down to the last row: highlighted and whole on screen, clear of
        // the fades; Submit when it takes several choices.
        for (int i = 0; i < rows - 1; ++i)
            QVERIFY(r.press(platform::KeyId::Down));
        QCOMPARE(vm.highlightedIndex(), rows - 1);
        QQuickItem *last = optionRows(root).last();
        if (several)
            QVERIFY(last->property("text").toString().endsWith(u"Submit"_s));
        QTRY_VERIFY2(
            clearOfFades(root).contains(onScene(last)),
            qPrintable(u"%1 outside %2"_s.arg(onScene(last).bottom()).arg(clearOfFades(root).bottom())));
        QVERIFY(QRectF(QPointF(0, 0), QSizeF(view.size())).contains(onScene(last)));
        saveShot(view, name + u"-last"_s);
        // And back to the first, which the list brings back into view.
        for (int i = 0; i < rows - 1; ++i)
            QVERIFY(r.press(platform::KeyId::Up));
        QTRY_VERIFY(clearOfFades(root).contains(onScene(optionRows(root).first())));
    }
};

// A desktop of two screens: 1440x900 at the usual scale, and the same
// screen at twice the scale (720x450 points), set before the application
// reads its screens.
int main(int argc, char *argv[])
{
    QTemporaryFile screens;
    if (!screens.open())
        return 2;
    screens.write(R"({"screens": [
        {"name": "1440x900", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96},
        {"name": "x2", "x": 1440, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96}]})");
    screens.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    qputenv("QT_SCREEN_SCALE_FACTORS", "1440x900=1;x2=2");
    QGuiApplication app(argc, argv);
    TstQuestionParts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_questionparts.moc"
