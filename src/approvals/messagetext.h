#pragma once

#include "approvals/inputrequest.h"

#include <QList>
#include <QString>

namespace halcyra::approvals {

// One styled piece of a card's message. Colours are white at `opacity`, or
// the shared status amber.
struct TextRun
{
    QString text;
    bool bold = false;
    bool amber = false;
    double opacity = 1.0;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// How a card's message is drawn. Agent text is never interpreted as markup:
// a plain block is shown as plain text, and a styled block's rich text
// escapes every character of the agent's text.
struct MessageBlock
{
    bool styled = false;    // a Bash command in coloured runs (monospaced)
    QList<TextRun> runs;    // styled only
    QString text;           // plain only
    double opacity = 1.0;   // plain only
    double lineSpacing = 0; // extra points between lines (plain only)

    // The runs as Qt "styled text" markup, every run's text escaped.
    QString richText() const;
};

MessageBlock messageBlock(const InputRequest &card);
QList<TextRun> highlightedBashCommand(const QString &text);
double messageOpacity(const InputRequest &card);
QString removingOptionLines(const QString &text);

} // namespace halcyra::approvals
