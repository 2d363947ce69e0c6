#pragma once

#include "approvals/inputrequest.h"

#include <QHash>
#include <QSet>
#include <QSizeF>

#include <functional>
#include <limits>
#include <optional>

namespace halcyra::approvals {

// A text style of the card, as the view draws it: the system font (or the
// fixed-pitch one) at a pixel size and weight.
struct TextStyle
{
    double pixelSize = 13;
    bool medium = false;
    bool monospace = false;
    // Every line exactly this high (the view's fixed line height); 0: the
    // font's own line height.
    double lineHeight = 0;
};

// Lays out text and answers its bounding size.
class TextMeasurer
{
public:
    static constexpr double kUnbounded = std::numeric_limits<double>::max();
    virtual ~TextMeasurer() = default;
    // Bounding size of `text` wrapped at `maxWidth` (line feeds break lines):
    // its widest line, and its lines times their height.
    virtual QSizeF boundingSize(const QString &text, const TextStyle &style, double maxWidth) const = 0;
    // The height of one line in the style.
    virtual double lineHeight(const TextStyle &style) const = 0;
    // How many rows a command's shown text takes at `width` (commandRows).
    virtual qsizetype commandRows(const QString &shown, const TextStyle &style, double width) const = 0;
};

// The real measurer: QTextLayout with the application's font.
class TextLayoutMeasurer final : public TextMeasurer
{
public:
    QSizeF boundingSize(const QString &text, const TextStyle &style, double maxWidth) const override;
    double lineHeight(const TextStyle &style) const override;
    qsizetype commandRows(const QString &shown, const TextStyle &style, double width) const override;
};

// The panel size for an input-request card, laid out ahead of drawing: the
// card's texts measured as the view draws them, block by block, so the panel
// is as tall as what the card shows (at most the panel's tallest, and the
// screen's visible height less 60; a taller card scrolls).
class CardSizer
{
public:
    // The height of the opened panel's own header above the card, on the
    // notch's nominal housing.
    static constexpr double kPanelHeader = 38;
    // `visibleScreenHeight` answers the main screen's visible height, or
    // nothing without a screen.
    CardSizer(const TextMeasurer &measurer, std::function<std::optional<double>()> visibleScreenHeight);

    // The size remembered for the card (its session and id) and the part of
    // it shown, while its answers stay as they were measured, or a fresh
    // measurement that is then remembered. A card that asks its questions
    // one after another (asksQuestionByQuestion) shows one at a time, each a
    // card of its own size: `part` is the question shown (0-based); any
    // other card has one part, 0.
    QSizeF inputRequestCardSize(const InputRequest &card, int part = 0);
    QSizeF measureInputRequestCard(const InputRequest &card, int part = 0) const;
    // The card view's own size (the panel's less its header), unbounded.
    QSizeF measureCardView(const InputRequest &card, int part = 0) const;
    // Forgets sizes of cards whose ids are no longer cards' ids (keeps the
    // cache bounded).
    void retainOnly(const QSet<QString> &cardIds);
    qsizetype cachedCount() const { return m_cache.size(); }

private:
    const TextMeasurer &m_measurer;
    std::function<std::optional<double>()> m_visibleScreenHeight;
    struct Measured
    {
        InputRequest card; // as it was measured
        QSizeF size;
    };
    struct PartKey
    {
        CardKey card;
        int part = 0;
        friend bool operator==(const PartKey &, const PartKey &) = default;
        friend size_t qHash(const PartKey &key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.card, key.part);
        }
    };
    QHash<PartKey, Measured> m_cache;
};

} // namespace halcyra::approvals
