#pragma once

#include <QString>
#include <QStringView>

namespace halcyra::model {

// How much of a text from outside (a command, a URL, a pattern, a message) a
// view may lay out: characters per line and lines. Laying out one unbroken
// line costs more than linear time, so whatever a card, row or label shows
// goes through `excerpt` first; what it answers with never does.
struct ExcerptLimits
{
    qsizetype charactersPerLine = 0;
    qsizetype lines = 0;
};

// A card's message: the command, URL, pattern, question or last message.
inline constexpr ExcerptLimits kMessageExcerpt{300, 40};
// An option's description.
inline constexpr ExcerptLimits kDescriptionExcerpt{300, 4};
// A one-line label: an option, a rule, a title, a summary.
inline constexpr ExcerptLimits kLabelExcerpt{120, 1};

// The text as far as the limits reach: at most `lines` lines of at most
// `charactersPerLine` characters (code points; a cut never splits a
// character a reader sees as one). A line cut short ends in "…"; when
// anything was left out, "… N more characters" follows (on the last line
// when that line was cut, else on a line of its own, or after a blank for a
// one-line limit). N counts the characters left out, line breaks not counted.
// The text itself when it fits.
QString excerpt(QStringView text, ExcerptLimits limits);

} // namespace halcyra::model
