/*
 * Builds the Label values that result views show and turns them into maps for QML, plus the footer
 * texts for lines and files left out.
 */
#include "toolresults/label.h"

namespace halcyra::toolresults {

QVariantMap Label::toVariant() const
{
    // An invalid symbolColor falls back to the text colour, so the symbol matches its text unless
    // it was given its own colour.
    return {
        {QStringLiteral("text"), text},
        {QStringLiteral("size"), size},
        {QStringLiteral("mono"), mono},
        {QStringLiteral("medium"), medium},
        {QStringLiteral("color"), color},
        {QStringLiteral("maxLines"), maxLines},
        {QStringLiteral("singleLine"), singleLine},
        {QStringLiteral("strike"), strike},
        {QStringLiteral("symbol"), symbol},
        {QStringLiteral("symbolSize"), symbolSize},
        {QStringLiteral("symbolColor"), symbolColor.isValid() ? symbolColor : color},
        {QStringLiteral("symbolFrame"), symbolFrame},
    };
}

Label text(const QString &text, int size, QColor colour, int maxLines)
{
    Label l;
    l.text = text;
    l.size = size;
    l.color = colour;
    l.maxLines = maxLines;
    return l;
}

Label mono(const QString &text, int size, QColor colour, int maxLines)
{
    // mono starts from text, so both share every other default.
    Label l = toolresults::text(text, size, colour, maxLines);
    l.mono = true;
    return l;
}

Label medium(Label label)
{
    label.medium = true;
    return label;
}

QVariant toVariant(const std::optional<Label> &label)
{
    return label ? QVariant(label->toVariant()) : QVariant();
}

QString moreLinesText(qint64 count)
{
    // Only a count of exactly 1 takes the singular; 0 and every other count read "… (N more
    // lines)".
    return count == 1 ? QStringLiteral("… (1 more line)") : QStringLiteral("… (%1 more lines)").arg(count);
}

QString moreFilesText(qint64 count)
{
    return count == 1 ? QStringLiteral("… and 1 more file")
                      : QStringLiteral("… and %1 more files").arg(count);
}

} // namespace halcyra::toolresults
