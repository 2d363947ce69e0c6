#include "approvals/cardmeasurement.h"
#include "cards.h"

#include <QGuiApplication>
#include <QTest>

#include <cmath>

Q_DECLARE_METATYPE(halcyra::approvals::InputRequest)
Q_DECLARE_METATYPE(std::optional<double>)

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

// Fixed-pitch text: 7 points a character at 13 regular, 8 at 13 medium, 6 at
// 11; lines 16 (13) or 14 (11) high plus the style's line spacing between them.
class FakeMeasurer final : public TextMeasurer
{
public:
    QSizeF boundingSize(const QString &text, const TextStyle &style, double maxWidth) const override
    {
        ++calls;
        if (text.isEmpty())
            return {};
        const double advance = style.pointSize == 11 ? 6 : style.medium ? 8 : 7;
        const double lineHeight = style.pointSize == 11 ? 14 : 16;
        double width = 0;
        int lines = 0;
        for (const QString &paragraph : text.split(u'\n')) {
            const double w = paragraph.size() * advance;
            const int n = maxWidth >= kUnbounded ? 1 : std::max(1, int(std::ceil(w / maxWidth)));
            lines += n;
            width = std::max(width, std::min(w, maxWidth));
        }
        return {width, lines * lineHeight + (lines - 1) * style.lineSpacing()};
    }
    mutable int calls = 0;
};

InputRequest card(const QString &id, const QString &message, const QStringList &optionLabels)
{
    InputRequest c;
    c.id = id;
    c.message = message;
    c.toolApproval = model::PermissionContext{id, QStringLiteral("Bash"), std::nullopt, t0()};
    for (const QString &l : optionLabels) {
        InputOption o;
        o.id = int(c.options.size()) + 1;
        o.label = l;
        c.options << o;
    }
    return c;
}

} // namespace

class TstCardMeasurement : public QObject
{
    Q_OBJECT

private slots:
    void sizes_data()
    {
        QTest::addColumn<InputRequest>("card");
        QTest::addColumn<QSizeF>("size");

        const QStringList yesNo{QStringLiteral("Yes"), QStringLiteral("No")};
        // message 1 line: 16 * 1.1; two rows of 27; header 56; fixed 94.
        QTest::newRow("short texts: narrowest card")
            << card(QStringLiteral("a"), QStringLiteral("Bash: ls"), yesNo)
            << QSizeF(480, 16 * 1.1 + 54 + 56 + 94);
        // 200 characters wrap at 532 into 3 lines: 3 * 16 + 2 * 6.5.
        QTest::newRow("long message: widest card")
            << card(QStringLiteral("b"), QString(200, u'x'), yesNo) << QSizeF(560, 61 * 1.1 + 54 + 56 + 94);
        // "1. " and 60 characters at 8 points set the width; the row is 24
        // narrower, so the line wraps: 2 lines, 39 high, 3 rows of 17 + 10.
        QTest::newRow("option line sets the width")
            << card(QStringLiteral("c"), QStringLiteral("m"), {QString(60, u'o')})
            << QSizeF(63 * 8 + 28, 16 * 1.1 + 61 + 56 + 94);
        InputRequest terminalOnly =
            card(QStringLiteral("d"), QStringLiteral("Claude is waiting for your input"), {});
        terminalOnly.toolApproval.reset();
        InputOption go;
        go.id = 1;
        go.label = QStringLiteral("Go to terminal");
        go.action = InputOption::Action::GoToTerminal;
        terminalOnly.options << go;
        QTest::newRow("only go to terminal: no option rows")
            << terminalOnly << QSizeF(480, 16 * 1.1 + 56 + 94);

        InputRequest rich =
            card(QStringLiteral("e"), QStringLiteral("Pick\nRecommended: A"), {QStringLiteral("A")});
        rich.toolApproval.reset();
        rich.options[0].description = QStringLiteral("first");
        rich.recentTools << ToolContext{QStringLiteral("Read"), QString(), true};
        // display text "Pick"; a row of 27 + description 14 + 2; recommendation 24; header 74.
        QTest::newRow("description, recommendation, recent tools")
            << rich << QSizeF(480, 16 * 1.1 + 27 + 16 + 24 + 74 + 94);
        InputRequest withLastTool = card(QStringLiteral("f"), QStringLiteral("m"), {});
        withLastTool.lastToolContext = ToolContext{QStringLiteral("Edit"), QString(), true};
        // A tool approval's last call is the pending one: the view draws no line for it.
        QTest::newRow("tool approval with a last tool") << withLastTool << QSizeF(480, 16 * 1.1 + 56 + 94);
        withLastTool.toolApproval.reset();
        QTest::newRow("prompt with a last tool") << withLastTool << QSizeF(480, 16 * 1.1 + 74 + 94);
        withLastTool.lastToolContext->toolName = QStringLiteral("AskUserQuestion");
        QTest::newRow("last tool was a question") << withLastTool << QSizeF(480, 16 * 1.1 + 56 + 94);
    }

    void sizes()
    {
        QFETCH(InputRequest, card);
        QFETCH(QSizeF, size);
        FakeMeasurer measurer;
        CardSizer sizer(measurer, [] { return std::optional<double>(); });
        const QSizeF got = sizer.measureInputRequestCard(card);
        QCOMPARE(got.width(), size.width());
        QVERIFY2(qFuzzyCompare(got.height(), size.height()),
                 qPrintable(QStringLiteral("%1 != %2").arg(got.height()).arg(size.height())));
    }

    void heightLimits_data()
    {
        QTest::addColumn<std::optional<double>>("screen");
        QTest::addColumn<double>("height");
        QTest::newRow("no screen") << std::optional<double>() << 1100.0;
        QTest::newRow("visible height 700") << std::optional<double>(700) << 640.0;
        QTest::newRow("tall screen") << std::optional<double>(2000) << 1100.0;
    }

    void heightLimits()
    {
        QFETCH(std::optional<double>, screen);
        QFETCH(double, height);
        FakeMeasurer measurer;
        CardSizer sizer(measurer, [screen] { return screen; });
        QCOMPARE(sizer
                     .measureInputRequestCard(
                         card(QStringLiteral("x"), QString(30, u'\n'), QStringList(60, QStringLiteral("o"))))
                     .height(),
                 height);
    }

    void cachedPerCardAndPruned()
    {
        FakeMeasurer measurer;
        CardSizer sizer(measurer, [] { return std::optional<double>(); });
        const QSizeF first =
            sizer.inputRequestCardSize(card(QStringLiteral("a"), QStringLiteral("short"), {}));
        const int calls = measurer.calls;
        QCOMPARE(sizer.inputRequestCardSize(card(QStringLiteral("a"), QString(500, u'x'), {})), first);
        QCOMPARE(measurer.calls, calls);
        sizer.inputRequestCardSize(card(QStringLiteral("b"), QStringLiteral("b"), {}));
        sizer.retainOnly({QStringLiteral("b")});
        QCOMPARE(sizer.cachedCount(), 1);
        QVERIFY(sizer.inputRequestCardSize(card(QStringLiteral("a"), QString(500, u'x'), {})).width() >
                first.width());

        // Another session's card under the same id is measured for itself.
        InputRequest other = card(QStringLiteral("b"), QString(500, u'x'), {});
        other.sessionId = QStringLiteral("other");
        QVERIFY(sizer.inputRequestCardSize(other).width() >
                sizer.inputRequestCardSize(card(QStringLiteral("b"), QStringLiteral("b"), {})).width());
    }

    // The real measurer wraps at the width and breaks at line feeds.
    void textLayoutMeasurer()
    {
        TextLayoutMeasurer m;
        const TextStyle style{13, false};
        const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog ").repeated(4);
        const QSizeF wide = m.boundingSize(text, style, TextMeasurer::kUnbounded);
        const QSizeF narrow = m.boundingSize(text, style, 120);
        QVERIFY(wide.width() > 300);
        QVERIFY(narrow.width() <= 120);
        QVERIFY(narrow.height() > 3 * wide.height());
        const QSizeF twoLines = m.boundingSize(QStringLiteral("a\nb"), style, TextMeasurer::kUnbounded);
        QVERIFY(twoLines.height() >= 2 * wide.height() + style.lineSpacing() - 1);
        QCOMPARE(m.boundingSize(QString(), style, 100), QSizeF(0, 0));
    }
};

QTEST_MAIN(TstCardMeasurement)
#include "tst_cardmeasurement.moc"
