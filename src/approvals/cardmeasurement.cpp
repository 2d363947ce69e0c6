#include "cardmeasurement.h"

#include "approvals/cardchange.h"
#include "approvals/messagetext.h"
#include "model/tooldisplay.h"
#include "ui/panel/notchgeometry.h"
#include "ui/theme/palette.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextLayout>

#include <cmath>

namespace halcyra::approvals {

namespace {

namespace theme = ui::theme;

constexpr double kMinWidth = 480;
constexpr double kMaxWidth = 560;
// The panel's content is 12 in from each side, the option column 2 in from the content's.
constexpr double kHorizontalPadding = 28;
constexpr double kMaxHeight = 1100;

// The view's texts (InputRequestView.qml), by what they show.
const TextStyle kHeaderName{theme::labelSize, true};
const TextStyle kToolLabel{theme::smallSize, true};
const TextStyle kRiskMark{8, true};
const TextStyle kRecentTool{theme::smallSize, false, true};
const TextStyle kLastToolName{theme::bodySmallSize, true, true};
const TextStyle kLastToolSummary{theme::bodySmallSize};
const TextStyle kProse{theme::bodySize, false, false, 19};  // 13 and 6 between lines
const TextStyle kPlan{theme::bodySize, false, false, 17};   // a plan's runs: 13 and 4 between lines
const TextStyle kCommand{theme::bodySize, false, true, 17}; // fixed-pitch rows 17 high
const TextStyle kOption{theme::bodySize, false};            // an option's label
const TextStyle kHighlightedOption{theme::bodySize, true};  // the highlighted (default) one
const TextStyle kOptionMarker{theme::bodySmallSize, true};  // "▸"
const TextStyle kStar{theme::smallSize};                    // "★"
const TextStyle kSmall{theme::bodySmallSize};               // descriptions, the recommendation, "N more"
const TextStyle kKeyHint{theme::captionSize};
const TextStyle kButton{theme::bodySmallSize, true};           // "Go to terminal"
const TextStyle kDiffRow{theme::bodySmallSize, false, true};   // a change's rows
const TextStyle kDiffNote{theme::smallSize, false, true};      // its "..." and "more lines" rows
const TextStyle kDiffHeader{theme::bodySmallSize, true, true}; // a new file's name

// The option column's spacing, its padding above and below, the gap above
// the options, the spacing between option rows.
constexpr double kColumnSpacing = 4;
constexpr double kColumnPadding = 4;
constexpr double kGapAboveOptions = 14;
constexpr double kOptionSpacing = 2;
// "Show all" under a command cut short.
constexpr double kShowAllHeight = 17;
constexpr double kTerminalLeadSpacing = 10; // between a terminal-only card's text and its plan
// The key hint's margin below it.
constexpr double kKeyHintMargin = 4;
// Rows of the option list: at most three lines of label, four of description.
constexpr int kLabelLines = 3;
constexpr int kDescriptionLines = 4;

} // namespace

QSizeF TextLayoutMeasurer::boundingSize(const QString &text, const TextStyle &style, double maxWidth) const
{
    if (text.isEmpty())
        return QSizeF(0, 0);
    QFont font = QGuiApplication::font();
    if (style.monospace)
        font.setFamily(theme::monoFamily());
    font.setPixelSize(int(style.pixelSize)); // the panel draws in logical pixels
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
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxWidth < TextMeasurer::kUnbounded ? maxWidth : 1e7);
        line.setPosition(QPointF(0, height));
        height += style.lineHeight > 0 ? style.lineHeight : line.height();
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(width, height);
}

double TextLayoutMeasurer::lineHeight(const TextStyle &style) const
{
    if (style.lineHeight > 0)
        return style.lineHeight;
    return boundingSize(QStringLiteral("X"), style, kUnbounded).height();
}

qsizetype TextLayoutMeasurer::commandRows(const QString &shown, const TextStyle &style, double width) const
{
    return approvals::commandRows(shown, int(style.pixelSize), width);
}

CardSizer::CardSizer(const TextMeasurer &measurer, std::function<std::optional<double>()> visibleScreenHeight)
    : m_measurer(measurer), m_visibleScreenHeight(std::move(visibleScreenHeight))
{
}

QSizeF CardSizer::inputRequestCardSize(const InputRequest &card, int part)
{
    // A card keeps its size while it stands; once its answers change (the
    // dialog read after it showed) it is measured again, and so is each
    // question it goes on to, so that its text and every answer show.
    const PartKey key{card.key(), asksQuestionByQuestion(card) ? part : 0};
    const auto it = m_cache.constFind(key);
    if (it != m_cache.cend() && sameAnswers(it->card, card))
        return it->size;
    const QSizeF size = measureInputRequestCard(card, key.part);
    m_cache.insert(key, Measured{card, size});
    return size;
}

void CardSizer::retainOnly(const QSet<QString> &cardIds)
{
    m_cache.removeIf([&](const auto &entry) { return !cardIds.contains(entry.key().card.id); });
}

QSizeF CardSizer::measureInputRequestCard(const InputRequest &card, int part) const
{
    const QSizeF view = measureCardView(card, part);
    // Never taller than the panel's window draws, nor than the screen shows;
    // a taller card scrolls, with a fade where it goes on.
    const std::optional<double> screen = m_visibleScreenHeight ? m_visibleScreenHeight() : std::nullopt;
    double limit = std::min(kMaxHeight, ui::panel::NotchGeometry::kTallestOpened);
    if (screen)
        limit = std::min(limit, *screen - 60);
    return QSizeF(view.width(), std::min(limit, kPanelHeader + view.height()));
}

QSizeF CardSizer::measureCardView(const InputRequest &card, int part) const
{
    const TextMeasurer &m = m_measurer;
    // A card asking its questions one after another shows the one asked:
    // its text, its choices (and Submit, for several), none of them the
    // default where several are taken, each ticked or not.
    const CardQuestion *question =
        asksQuestionByQuestion(card)
            ? &card.questions.at(std::clamp<qsizetype>(part, 0, card.questions.size() - 1))
            : nullptr;
    const MessageBlock block = question ? questionBlock(*question) : messageBlock(card);
    const TextStyle &messageStyle = block.monospace ? kCommand : block.prose ? kPlan : kProse;
    const QList<InputOption> options = question ? questionRows(*question) : card.visibleOptions();
    const int defaultIndex = question ? (question->multiSelect ? -1 : 0) : card.defaultOptionIndex;
    const int highlighted = question ? 0 : card.defaultOptionIndex; // where the highlight starts
    const bool ticked = question && question->multiSelect;
    auto optionLine = [ticked](const InputOption &o) -> QString {
        const bool box = ticked && o.key != QLatin1String("submit");
        return QString::number(o.id) + QStringLiteral(") ") + (box ? QStringLiteral("☐ ") : QString()) +
               o.label;
    };

    // Width: the widest of the message and the option lines, within the card's bounds.
    double widest = std::ceil(m.boundingSize(block.text, messageStyle, kCardMessageWidth).width());
    for (const InputOption &o : options)
        widest = std::max(
            widest, std::ceil(m.boundingSize(optionLine(o), kOption, TextMeasurer::kUnbounded).width()));
    const double cardWidth = std::clamp(widest + kHorizontalPadding, kMinWidth, kMaxWidth);
    const double columnWidth = cardWidth - kHorizontalPadding;

    const double header = m.lineHeight(kHeaderName) + 12;
    if (!card.isActionable()) {
        // The terminal-only content: the message, 16 in from each side (a
        // plan as the option column lays it out, after the card's own words
        // and with "Show all" under it when cut), and the button under it,
        // centred with at least 8 above and below; at least 100 high.
        double text = 0;
        if (block.prose) {
            if (!block.lead.isEmpty())
                text += m.boundingSize(block.lead, kProse, columnWidth).height() + kTerminalLeadSpacing;
            text += m.boundingSize(block.text, kPlan, columnWidth).height() +
                    (block.cut ? kColumnSpacing + kShowAllHeight : 0);
        } else {
            text = m.boundingSize(card.message, kProse, std::max(cardWidth - 24 - 32, 1.0)).height();
        }
        const double content = std::max(100.0, 8 + text + 16 + m.lineHeight(kButton) + 12 + 8);
        return QSizeF(cardWidth, std::ceil(header + content));
    }

    // The option column, top to bottom, as the view lays it out: each
    // shown block and the spacing between them.
    QList<double> blocks;
    const bool risky =
        card.isToolApproval() && model::isHighRiskCommand(card.toolName(), card.toolApproval->toolInput);
    blocks << std::max(m.lineHeight(kToolLabel), risky ? m.lineHeight(kRiskMark) + 2 : 0.0);
    if (!card.recentTools.isEmpty())
        blocks << m.lineHeight(kRecentTool);
    else if (card.isDecisionPrompt() && card.lastToolContext &&
             card.lastToolContext->toolName != QLatin1String("AskUserQuestion"))
        blocks << std::max(m.lineHeight(kLastToolName), m.lineHeight(kLastToolSummary));
    if (!block.text.isEmpty()) {
        blocks << (block.monospace
                       ? double(m.commandRows(block.text, kCommand, columnWidth)) * kCommand.lineHeight
                       : m.boundingSize(block.text, messageStyle, columnWidth).height());
    }
    if (block.cut)
        blocks << kShowAllHeight;
    const CardChange change = cardChange(card);
    if (change.diff) {
        const toolresults::LineDiffView &d = *change.diff;
        const double row = m.lineHeight(kDiffRow) + 4;
        const double note = m.lineHeight(kDiffNote) + 6;
        blocks << double(d.rows.size()) * row + (d.upperEllipsis ? note : 0) + (d.lowerEllipsis ? note : 0);
    }
    if (change.newFile) {
        const toolresults::FileCodeView &f = *change.newFile;
        blocks << m.lineHeight(kDiffHeader) + 12 + double(f.lines.size()) * (m.lineHeight(kDiffRow) + 4) +
                      (f.footer ? m.lineHeight(kDiffNote) + 6 : 0);
    }
    blocks << kGapAboveOptions;
    if (const std::optional<QString> recommendation = recommendationLine(card)) {
        // "★" in the marker's place, the line where the labels start.
        const double text = m.boundingSize(*recommendation, kSmall, std::max(columnWidth - 30, 1.0)).height();
        blocks << std::max(text, m.lineHeight(kStar)) + 12;
    }
    if (!options.isEmpty()) {
        const double starWidth =
            std::ceil(m.boundingSize(QStringLiteral("★"), kStar, TextMeasurer::kUnbounded).width());
        double rows = 0;
        for (qsizetype i = 0; i < options.size(); ++i) {
            const InputOption &o = options[i];
            const bool isDefault = i == defaultIndex;
            const double textWidth = std::max(columnWidth - 36 - (isDefault ? starWidth : 0), 1.0);
            const TextStyle &labelStyle = i == highlighted ? kHighlightedOption : kOption;
            const double labelLine = m.lineHeight(labelStyle);
            const double labelLines = std::min<double>(
                kLabelLines,
                std::round(m.boundingSize(optionLine(o), labelStyle, textWidth).height() / labelLine));
            double text = labelLines * labelLine;
            if (o.description && !o.description->isEmpty()) {
                const double line = m.lineHeight(kSmall);
                const double lines = std::min<double>(
                    kDescriptionLines,
                    std::round(m.boundingSize(*o.description, kSmall, textWidth).height() / line));
                text += 2 + lines * line;
            }
            rows += std::max({text, m.lineHeight(kOptionMarker), isDefault ? m.lineHeight(kStar) : 0.0}) + 10;
        }
        blocks << rows + double(options.size() - 1) * kOptionSpacing;
    }
    if (card.moreInTerminal > 0)
        blocks << m.lineHeight(kSmall);

    double column = 0;
    for (const double b : blocks)
        column += b;
    column += double(blocks.size() - 1) * kColumnSpacing + 2 * kColumnPadding;
    const double keyHint = m.lineHeight(kKeyHint) + kKeyHintMargin;
    return QSizeF(cardWidth, std::ceil(header + column + keyHint));
}

} // namespace halcyra::approvals
