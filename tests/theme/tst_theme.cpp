// The session status colours are defined once, in the palette: QML reads the
// same values through the Theme singleton, the four statuses stay apart, and
// the panel's status dots draw them.
#include "model/sessionstatus.h"
#include "ui/theme/palette.h"
#include "viewinspection.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links the statically built QML plugins into the test, so that the "import Halcyra.Theme" and
// "import Halcyra.Notch" lines in the inline QML below can resolve.
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)

using namespace halcyra;
using model::SessionStatus;
using namespace Qt::StringLiterals;

namespace {

// Builds an object from inline QML. When creation fails it returns null and logs the component's
// errors, so the caller's QVERIFY fails with the reason already printed. Every caller declares its
// engine before the returned pointer, so the object is destroyed before the engine it came from.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml)
{
    // The resource prefix under which the imported modules are looked up; without it the imports
    // in the inline QML do not resolve and creation fails.
    engine.addImportPath(u"qrc:/qt/qml"_s);
    QQmlComponent component(&engine);
    // An empty URL gives the document no file of its own, so its imports resolve only through the
    // import path added above.
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errors();
    return object;
}

// The shapes shown: rectangles and the attention dot's picture.
QList<QQuickItem *> shownShapes(QQuickItem *item)
{
    // Walks depth first and keeps document order, so parents come before their children.
    QList<QQuickItem *> out;
    for (QQuickItem *child : item->childItems()) {
        // An invisible item is skipped together with its whole subtree, because the `continue`
        // comes before the recursion. A hidden shape inside a hidden parent is therefore never
        // counted.
        if (!child->isVisible())
            continue;
        // The class names are checked through the meta-object. Visible items of any other class
        // are not kept, but they are still searched for shapes below them.
        if (child->inherits("QQuickRectangle") || child->inherits("halcyra::ui::notch::AttentionCapsule"))
            out << child;
        out << shownShapes(child);
    }
    return out;
}

} // namespace

// Each status dot is checked against the palette by its drawn colour, not by a property name, so a
// view that hard-codes its own colour fails here.
class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    // The contrast of the palette's colours on the panel's black: what a
    // user reads to decide by is at least 4.5:1, as body text needs.
    void contrastPairs_data()
    {
        using namespace halcyra::ui::theme;
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("ratio"); // exact when `exact`, else the least
        QTest::addColumn<bool>("exact");
        // The contrast scale runs from 1 to 21. An exact 21 for white, and an exact 1 for black,
        // also pins panelBackground() to pure black.
        QTest::newRow("white on black") << QColor(Qt::white) << panelBackground() << 21.0 << true;
        QTest::newRow("black on black") << QColor(Qt::black) << panelBackground() << 1.0 << true;
        QTest::newRow("white at 40 % (the faint texts measured)")
            << white(0.4) << panelBackground() << 3.66 << true;
        QTest::newRow("secondary text") << secondaryText() << panelBackground() << 4.5 << false;
        QTest::newRow("the secondary text on a highlighted row")
            << secondaryText() << QColor::fromRgbF(0.08f, 0.08f, 0.08f) << 4.5 << false;
        QTest::newRow("attention amber")
            << statusColor(SessionStatus::attention) << panelBackground() << 4.5 << false;
        QTest::newRow("command flags and notes") << white(0.5) << panelBackground() << 4.5 << false;
        QTest::newRow("command escapes") << red() << panelBackground() << 4.5 << false;
        QTest::newRow("command paths") << amber() << panelBackground() << 4.5 << false;
        QTest::newRow("diff context") << diffContext() << panelBackground() << 4.5 << false;
        // Each text the panel shows to decide by, with the colour its view draws it in.
        const auto over = [](const QColor &tint) { // a tint drawn on the panel's black
            return QColor::fromRgbF(tint.redF() * tint.alphaF(), tint.greenF() * tint.alphaF(),
                                    tint.blueF() * tint.alphaF());
        };
        QTest::newRow("a failed call's reason in the chat")
            << failureText() << panelBackground() << 4.5 << false;
        QTest::newRow("a preview's \"… (N more lines)\"") << faintText() << panelBackground() << 4.5 << false;
        QTest::newRow("the same on a card row") << faintText() << over(cardGrey()) << 4.5 << false;
        QTest::newRow("a change not applied: added rows") << diffAdded() << panelBackground() << 4.5 << false;
        QTest::newRow("a change not applied: removed rows")
            << diffRemoved() << panelBackground() << 4.5 << false;
        QTest::newRow("a change not applied: context rows")
            << diffContext() << over(cardGrey()) << 4.5 << false;
        QTest::newRow("a card header's context (branch) and counter")
            << faintText() << panelBackground() << 4.5 << false;
        QTest::newRow("diff line numbers on an added row")
            << secondaryText() << over(diffAddedTint()) << 4.5 << false;
        QTest::newRow("diff line numbers on a removed row")
            << secondaryText() << over(diffRemovedTint()) << 4.5 << false;
        QTest::newRow("\"Conversation compacted\"") << faintText() << panelBackground() << 4.5 << false;
        QTest::newRow("a waiting session's detail on its list row")
            << attentionText() << panelBackground() << 4.5 << false;
        // The walkthrough draws on its own near-black (the overlay's 3 % grey).
        const QColor overlay = QColor::fromRgbF(0.03f, 0.03f, 0.03f);
        QTest::newRow("the walkthrough's lead-in and subtitles")
            << secondaryText() << overlay << 4.5 << false;
    }

    void contrastPairs()
    {
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        QFETCH(double, ratio);
        QFETCH(bool, exact);
        // Exact rows allow 0.01 of rounding (3.66 stands for a value between 3.65 and 3.67). All
        // other rows only need to reach the floor.
        const double got = ui::theme::contrastRatio(foreground, background);
        if (exact)
            QVERIFY2(qAbs(got - ratio) < 0.01, qPrintable(QString::number(got)));
        else
            QVERIFY2(got >= ratio, qPrintable(QString::number(got)));
    }

    // The texts of the session list that say something, read from the views
    // themselves: the colour each is drawn in, faded by its items'
    // opacities, at 4.5:1 at least on the panel's black.
    void listTextsAreReadable_data()
    {
        // Each row carries a whole QML document plus the exact string whose drawn colour is
        // measured in it.
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QString>("text");
        const QByteArray header = "import QtQuick\nimport Halcyra.Notch\nItem { width: 400; height: 40\n"
                                  "CompletedHeader {} }";
        // Sets every property a SessionRow takes and splices in only the status text and its tone.
        // The strings are joined as QByteArray, so the "…" in a status stays UTF-8 bytes.
        const auto row = [](const char *status, const char *tone) -> QByteArray {
            return QByteArray("import QtQuick\nimport Halcyra.Notch\nItem { width: 400; height: 60\n"
                              "SessionRow { width: 400; index: 0; rowId: \"a\"; title: \"Write the notes\"; "
                              "titleDimmed: false; statusText: \"") +
                   status + "\"; statusTone: SessionRowLook.StatusTone." + tone +
                   "; detail: \"\"; accent: SessionRowLook.Accent.Green; needsUser: false; "
                   "hookMissing: false; meter: SessionRowLook.Meter.None; meterFraction: 0; "
                   "meterOpacity: 0; hasTooltip: false; tooltipModel: \"\"; tooltipContext: \"\"; "
                   "tooltipCacheRead: \"\"; accessibilityValue: \"\" } }";
        };
        // The header is given no properties, so the count it shows is 0.
        QTest::newRow("the completed group's count") << header << u"0"_s;
        QTest::newRow("\"COMPLETED\"") << header << u"COMPLETED"_s;
        QTest::newRow("\"Processing…\" on a working row") << row("Processing…", "Dim") << u"Processing…"_s;
        QTest::newRow("\"Compacting context…\" on a working row")
            << row("Compacting context…", "Dim") << u"Compacting context…"_s;
    }
    void listTextsAreReadable()
    {
        QFETCH(QByteArray, qml);
        QFETCH(QString, text);
        QQmlEngine engine;
        const auto view = create(engine, qml);
        QVERIFY(view);
        QQuickItem *shown = nullptr;
        // Of the items testing::textsShowing returns, only one whose text property equals the
        // string exactly is kept. If several match, the last one wins, because each match
        // overwrites `shown`.
        for (QQuickItem *item : testing::textsShowing(qobject_cast<QQuickItem *>(view.get()), text))
            if (item->property("text").toString() == text)
                shown = item;
        QVERIFY(shown);
        const double ratio = testing::contrastOnBlack(shown);
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

    void qmlSeesThePaletteStatusColours_data()
    {
        QTest::addColumn<SessionStatus>("status");
        QTest::addColumn<QString>("property");
        QTest::newRow("attention") << SessionStatus::attention << u"statusAttention"_s;
        QTest::newRow("working") << SessionStatus::working << u"statusWorking"_s;
        QTest::newRow("idle") << SessionStatus::idle << u"statusIdle"_s;
        QTest::newRow("ended") << SessionStatus::ended << u"statusEnded"_s;
    }

    void qmlSeesThePaletteStatusColours()
    {
        QFETCH(SessionStatus, status);
        QFETCH(QString, property);
        QQmlEngine engine;
        // The property name is spliced into the QML. A name that Theme lacks fails creation, so
        // the probe is null and the QVERIFY below stops the row.
        const auto probe =
            create(engine, "import QtQuick\nimport Halcyra.Theme\nQtObject { property color seen: Theme." +
                               property.toLatin1() + " }");
        QVERIFY(probe);
        const QColor seen = probe->property("seen").value<QColor>();
        QVERIFY(seen.isValid());
        // Both colours are compared as #AARRGGBB strings, so a difference in alpha alone fails,
        // and a failure prints readable hex.
        QCOMPARE(seen.name(QColor::HexArgb), ui::theme::statusColor(status).name(QColor::HexArgb));
    }

    // A glance must tell the four apart: no two statuses share a colour.
    void statusesHaveDistinctColours()
    {
        const QList<SessionStatus> all{SessionStatus::attention, SessionStatus::working, SessionStatus::idle,
                                       SessionStatus::ended};
        // QRgb includes alpha, so two colours that differ only in opacity still count as distinct.
        // The set's size matches the list's only when no two of the four statuses collide.
        QSet<QRgb> seen;
        for (SessionStatus status : all)
            seen.insert(ui::theme::statusColor(status).rgba());
        QCOMPARE(seen.size(), all.size());
    }

    // The header's counters draw the palette's colours, not their own.
    void statusDotsDrawThePalette_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<SessionStatus>("status");
        QTest::newRow("attention") << u"attention"_s << SessionStatus::attention;
        // The view names this category "running"; the palette calls the same status `working`.
        QTest::newRow("running") << u"running"_s << SessionStatus::working;
    }

    void statusDotsDrawThePalette()
    {
        QFETCH(QString, category);
        QFETCH(SessionStatus, status);
        QQmlEngine engine;
        const auto dot =
            create(engine, "import QtQuick\nimport Halcyra.Notch\nStatusDot { count: 3; category: \"" +
                               category.toLatin1() + "\" }");
        QVERIFY(dot);
        // A null item here (a failed cast) would be dereferenced, so this relies on the QVERIFY
        // above having stopped a failed creation.
        const QList<QQuickItem *> shapes = shownShapes(qobject_cast<QQuickItem *>(dot.get()));
        // Exactly one visible shape must be drawn, so the colour compared is the dot itself and
        // not a leftover background rectangle.
        QCOMPARE(shapes.size(), 1);
        QCOMPARE(shapes.first()->property("color").value<QColor>().name(QColor::HexArgb),
                 ui::theme::statusColor(status).name(QColor::HexArgb));
    }
};

// QTEST_MAIN sets up a GUI application object, which the Quick items created in these tests need.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
