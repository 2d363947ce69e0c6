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

// Fixed-pitch text: 7 pixels a character at 13 regular, 8 at 13 medium, 6
// below 13; lines 3 higher than the font's size (16 at 13), or the style's
// own line height.
class FakeMeasurer final : public TextMeasurer
{
public:
    static double advance(const TextStyle &style) { return style.pixelSize < 13 ? 6 : style.medium ? 8 : 7; }
    double lineHeight(const TextStyle &style) const override
    {
        return style.lineHeight > 0 ? style.lineHeight : style.pixelSize + 3;
    }
    QSizeF boundingSize(const QString &text, const TextStyle &style, double maxWidth) const override
    {
        ++calls;
        if (text.isEmpty())
            return {};
        double width = 0;
        int lines = 0;
        for (const QString &paragraph : text.split(u'\n')) {
            const double w = double(paragraph.size()) * advance(style);
            const int n = maxWidth >= kUnbounded ? 1 : std::max(1, int(std::ceil(w / maxWidth)));
            lines += n;
            width = std::max(width, std::min(w, maxWidth));
        }
        return {width, lines * lineHeight(style)};
    }
    qsizetype commandRows(const QString &shown, const TextStyle &style, double width) const override
    {
        return qsizetype(boundingSize(shown, style, width).height() / lineHeight(style));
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
    // 480 wide for short texts, 560 at most, or as wide as the widest option line.
    void widths_data()
    {
        QTest::addColumn<InputRequest>("card");
        QTest::addColumn<double>("width");
        const QStringList yesNo{QStringLiteral("Yes"), QStringLiteral("No")};
        QTest::newRow("short texts: narrowest card")
            << card(QStringLiteral("a"), QStringLiteral("ls"), yesNo) << 480.0;
        QTest::newRow("long message: widest card")
            << card(QStringLiteral("b"), QString(200, u'x'), yesNo) << 560.0;
        // "1) " and 70 characters at 7 pixels.
        QTest::newRow("option line sets the width")
            << card(QStringLiteral("c"), QStringLiteral("m"), {QString(70, u'o')}) << 73 * 7 + 28.0;
    }

    void widths()
    {
        QFETCH(InputRequest, card);
        QFETCH(double, width);
        FakeMeasurer measurer;
        CardSizer sizer(measurer, [] { return std::optional<double>(); });
        QCOMPARE(sizer.measureInputRequestCard(card).width(), width);
    }

    // What the card draws adds its own height, and nothing more: a message's
    // lines (19 each), a description's (14, and 2 above), a recommendation
    // (its line, 6 above and below, and the column's spacing of 4), the line
    // under the options that says how many more the terminal has (14 and 4).
    void heightFollowsWhatIsDrawn()
    {
        FakeMeasurer measurer;
        CardSizer sizer(measurer, [] { return std::optional<double>(); });
        const auto height = [&](const InputRequest &c) { return sizer.measureCardView(c).height(); };
        InputRequest base =
            card(QStringLiteral("a"), QStringLiteral("Pick"), {QStringLiteral("A"), QStringLiteral("B")});
        base.toolApproval.reset();
        const double one = height(base);

        InputRequest twoLines = base;
        twoLines.message = QStringLiteral("Pick\nnow");
        QCOMPARE(height(twoLines), one + 19);

        InputRequest described = base;
        described.options[1].description = QStringLiteral("the second");
        QCOMPARE(height(described), one + 2 + 14);

        InputRequest recommended = base;
        recommended.message = QStringLiteral("Pick\nRecommended: B");
        QCOMPARE(height(recommended), one + 14 + 12 + 4);

        InputRequest more = base;
        more.moreInTerminal = 1;
        QCOMPARE(height(more), one + 14 + 4);

        // A pane of the panel's header above the card.
        QCOMPARE(sizer.measureInputRequestCard(base).height(), one + CardSizer::kPanelHeader);
    }

    // A card keeps the size it was measured with while it stands, whatever
    // text changes; once its answers change where it stands (the dialog's
    // options read after it showed) it is measured again, so that they show.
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

        const QSizeF waiting =
            sizer.inputRequestCardSize(card(QStringLiteral("p"), QStringLiteral("plan"), {}));
        const InputRequest answered =
            card(QStringLiteral("p"), QStringLiteral("plan"),
                 {QStringLiteral("Yes"), QStringLiteral("Yes, manually"), QStringLiteral("No")});
        QCOMPARE(sizer.inputRequestCardSize(answered), sizer.measureInputRequestCard(answered));
        QVERIFY(sizer.inputRequestCardSize(answered).height() > waiting.height());
    }

    // A card that asks its questions one after another is a card of its own
    // size for each (its text and its rows, Submit for several choices),
    // each remembered; a card of one part has the one size, whatever part
    // is asked for.
    void eachQuestionIsAPartOfItsOwnSize()
    {
        FakeMeasurer measurer;
        CardSizer sizer(measurer, [] { return std::optional<double>(); });
        const auto question = [](const QString &text, int choices, bool several) {
            CardQuestion q{text, QString(), several, {}};
            for (int i = 1; i <= choices; ++i) {
                InputOption o;
                o.id = i;
                o.label = QStringLiteral("choice %1").arg(i);
                o.description = QStringLiteral("what choice %1 does").arg(i);
                o.action = InputOption::Action::AllowAndSelect;
                o.key = QString::number(i);
                q.options << o;
            }
            return q;
        };
        InputRequest asks = card(QStringLiteral("q"), QStringLiteral("Which color?\nWhich size?"), {});
        asks.toolApproval->toolName = QStringLiteral("AskUserQuestion");
        asks.questions = {question(QStringLiteral("Which color?"), 2, false),
                          question(QStringLiteral("Which size?"), 4, true)};
        asks.options = questionRows(asks.questions.first());
        QVERIFY(asksQuestionByQuestion(asks));

        const QSizeF first = sizer.inputRequestCardSize(asks, 0);
        const QSizeF next = sizer.inputRequestCardSize(asks, 1);
        QVERIFY(next.height() > first.height()); // three rows more: two choices and Submit
        QCOMPARE(first, sizer.measureInputRequestCard(asks, 0));
        const int calls = measurer.calls;
        QCOMPARE(sizer.inputRequestCardSize(asks, 0), first);
        QCOMPARE(sizer.inputRequestCardSize(asks, 1), next);
        QCOMPARE(measurer.calls, calls);
        QCOMPARE(sizer.cachedCount(), 2);

        const InputRequest one = card(QStringLiteral("b"), QStringLiteral("b"), {QStringLiteral("Yes")});
        QCOMPARE(sizer.inputRequestCardSize(one, 1), sizer.inputRequestCardSize(one, 0));
        QCOMPARE(sizer.cachedCount(), 3);
    }

    // The real measurer wraps at the width and breaks at line feeds; a
    // fixed line height gives every line that height.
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
        QCOMPARE(wide.height(), m.lineHeight(style));
        const QSizeF twoLines = m.boundingSize(QStringLiteral("a\nb"), style, TextMeasurer::kUnbounded);
        QCOMPARE(twoLines.height(), 2 * wide.height());
        QCOMPARE(m.boundingSize(QStringLiteral("a\nb"), TextStyle{13, false, false, 19}, 100).height(), 38.0);
        QCOMPARE(m.boundingSize(QString(), style, 100), QSizeF(0, 0));
    }
};

QTEST_MAIN(TstCardMeasurement)
#include "tst_cardmeasurement.moc"
