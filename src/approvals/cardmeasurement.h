#pragma once

#include "approvals/inputrequest.h"

#include <QHash>
#include <QSet>
#include <QSizeF>

#include <functional>
#include <limits>
#include <optional>

namespace halcyra::approvals {

// A text style of the card: the system font at a size and weight.
struct TextStyle
{
    double pointSize = 13;
    bool medium = false;
    // The fixed-pitch font, every line exactly `linePitch` high (a command).
    bool monospace = false;
    double linePitch = 0;
    // Extra space between lines: 19.5 points from one baseline to the next.
    double lineSpacing() const { return 19.5 - pointSize; }
};

// Lays out text and answers its bounding size.
class TextMeasurer
{
public:
    static constexpr double kUnbounded = std::numeric_limits<double>::max();
    virtual ~TextMeasurer() = default;
    // Bounding size of `text` wrapped at `maxWidth` (line feeds break lines).
    virtual QSizeF boundingSize(const QString &text, const TextStyle &style, double maxWidth) const = 0;
};

// The real measurer: QTextLayout with the application's font.
class TextLayoutMeasurer final : public TextMeasurer
{
public:
    QSizeF boundingSize(const QString &text, const TextStyle &style, double maxWidth) const override;
};

// The panel size for an input-request card, laid out ahead of drawing.
class CardSizer
{
public:
    // `visibleScreenHeight` answers the main screen's visible height, or
    // nothing without a screen.
    CardSizer(const TextMeasurer &measurer, std::function<std::optional<double>()> visibleScreenHeight);

    // The size remembered for the card (its session and id), or a fresh
    // measurement that is then remembered.
    QSizeF inputRequestCardSize(const InputRequest &card);
    QSizeF measureInputRequestCard(const InputRequest &card) const;
    // Forgets sizes of cards whose ids are no longer cards' ids (keeps the
    // cache bounded).
    void retainOnly(const QSet<QString> &cardIds);
    qsizetype cachedCount() const { return m_cache.size(); }

private:
    const TextMeasurer &m_measurer;
    std::function<std::optional<double>()> m_visibleScreenHeight;
    QHash<CardKey, QSizeF> m_cache;
};

} // namespace halcyra::approvals
