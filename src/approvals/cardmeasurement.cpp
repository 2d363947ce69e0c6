#include "cardmeasurement.h"

#include "approvals/messagetext.h"
#include "ui/theme/palette.h"

#include <QFont>
#include <QGuiApplication>
#include <QTextLayout>

#include <cmath>

namespace halcyra::approvals {

namespace {

constexpr double kMessageLayoutWidth = 532;
constexpr double kMinWidth = 480;
constexpr double kMaxWidth = 560;
constexpr double kHorizontalPadding = 28;
constexpr double kMaxHeight = 1100;

const TextStyle kMessage{13, false};
const TextStyle kOption{13, true};
const TextStyle kDescription{11, false};
// A command, as the card draws it: 13 points fixed-pitch, lines 17 high.
const TextStyle kCommand{13, false, true, 17};
// "Show all" under a command cut short: its line and the space above it.
constexpr double kShowAllHeight = 17 + 4;

} // namespace

QSizeF TextLayoutMeasurer::boundingSize(const QString &text, const TextStyle &style, double maxWidth) const
{
    if (text.isEmpty())
        return QSizeF(0, 0);
    QFont font = QGuiApplication::font();
    if (style.monospace)
        font.setFamily(ui::theme::monoFamily());
    font.setPixelSize(int(style.pointSize)); // the panel draws in logical pixels, one per point
    font.setWeight(style.medium ? QFont::Medium : QFont::Normal);
    QString laidOut = text;
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(maxWidth >= TextMeasurer::kUnbounded ? QTextOption::NoWrap
                                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0, width = 0;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (maxWidth < TextMeasurer::kUnbounded)
            line.setLineWidth(maxWidth);
        else
            line.setLineWidth(1e7);
        if (lines > 0 && style.linePitch <= 0)
            height += style.lineSpacing();
        line.setPosition(QPointF(0, height));
        height += style.linePitch > 0 ? style.linePitch : line.height();
        width = std::max(width, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    return QSizeF(width, height);
}

CardSizer::CardSizer(const TextMeasurer &measurer, std::function<std::optional<double>()> visibleScreenHeight)
    : m_measurer(measurer), m_visibleScreenHeight(std::move(visibleScreenHeight))
{
}

QSizeF CardSizer::inputRequestCardSize(const InputRequest &card)
{
    const CardKey key = card.key();
    const auto it = m_cache.constFind(key);
    if (it != m_cache.cend())
        return *it;
    const QSizeF size = measureInputRequestCard(card);
    m_cache.insert(key, size);
    return size;
}

void CardSizer::retainOnly(const QSet<QString> &cardIds)
{
    m_cache.removeIf([&](const auto &entry) { return !cardIds.contains(entry.key().id); });
}

QSizeF CardSizer::measureInputRequestCard(const InputRequest &card) const
{
    // A command to approve is laid out whole (within its caps), fixed-pitch,
    // and a plan within its caps; any other message as the card's text.
    const MessageBlock block = messageBlock(card);
    const QString text = block.monospace || block.prose ? block.text : displayMessage(card);
    const TextStyle &messageStyle = block.monospace ? kCommand : kMessage;
    const QList<InputOption> options = card.visibleOptions();
    auto optionLine = [](const InputOption &o) -> QString {
        return QString::number(o.id) + QStringLiteral(". ") + o.label;
    };

    double widest = std::ceil(m_measurer.boundingSize(text, messageStyle, kMessageLayoutWidth).width());
    for (const InputOption &o : options)
        widest = std::max(
            widest,
            std::ceil(m_measurer.boundingSize(optionLine(o), kOption, TextMeasurer::kUnbounded).width()));
    const double cardWidth = std::clamp(widest + kHorizontalPadding, kMinWidth, kMaxWidth);
    const double textWidth = cardWidth - kHorizontalPadding;

    // A command is drawn in rows of its own breaking (styledCommand), each 17 high.
    const double messageHeight =
        block.monospace
            ? double(commandRows(text, int(kCommand.pointSize), textWidth)) * kCommand.linePitch +
                  (block.cut ? kShowAllHeight : 0)
            : std::ceil(m_measurer.boundingSize(text, messageStyle, textWidth).height()) * 1.1 +
                  (block.cut ? kShowAllHeight : 0);

    const double rowWidth = std::max(textWidth - 24, 1.0);
    double optionsHeight = 0;
    for (const InputOption &o : options) {
        const double h = std::ceil(m_measurer.boundingSize(optionLine(o), kOption, rowWidth).height());
        const double lines = std::clamp(std::ceil(h / 17), 1.0, 3.0); // the row shows at most three
        optionsHeight += lines * 17 + 10;
        if (o.description && !o.description->isEmpty())
            optionsHeight +=
                std::ceil(m_measurer.boundingSize(*o.description, kDescription, rowWidth).height()) + 2;
    }

    const double recommendation = recommendationLine(card) ? 24 : 0;
    // The line under the tool label, as the view draws it: the recent tools,
    // or the last tool of a decision prompt (a tool approval's last call is
    // the pending one itself, which the view does not show).
    const bool toolLine =
        !card.recentTools.isEmpty() || (card.isDecisionPrompt() && card.lastToolContext &&
                                        card.lastToolContext->toolName != QLatin1String("AskUserQuestion"));
    const double header = toolLine ? 74 : 56;

    const std::optional<double> screen = m_visibleScreenHeight ? m_visibleScreenHeight() : std::nullopt;
    const double limit = screen ? std::min(*screen - 60, kMaxHeight) : kMaxHeight;
    const double height =
        std::min(limit, messageHeight + optionsHeight + recommendation + header + 18 + 32 + 44);
    return QSizeF(cardWidth, height);
}

} // namespace halcyra::approvals
