#pragma once

#include "ui/theme/palette.h"

#include <QColor>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace halcyra::toolresults {

// One text element of a result view, with everything the view needs to draw
// it: type, colour, line limit and an optional leading symbol. QML draws it as
// plain text (never markup), so texts from a result are shown as they are.
struct Label
{
    QString text;
    int size = ui::theme::bodySmallSize;
    bool mono = false;
    bool medium = false;
    QColor color = ui::theme::white(0.6);
    int maxLines = 0;        // 0: no limit; else cut at the end with an ellipsis
    bool singleLine = false; // one line cut off at its end
    bool strike = false;
    QString symbol; // drawn before the text, empty for none
    int symbolSize = ui::theme::smallSize;
    QColor symbolColor;  // invalid: the text's colour
    int symbolFrame = 0; // width of the column the symbol is centred in; 0: its own width
    friend bool operator==(const Label &, const Label &) = default;

    Label &withSymbol(ui::theme::Symbol s, int pixelSize, QColor colour = {})
    {
        symbol = ui::theme::glyph(s);
        symbolSize = pixelSize;
        symbolColor = colour;
        return *this;
    }
    QVariantMap toVariant() const;
};

// Shorthands for the common style: a text in the regular or monospaced font.
Label text(const QString &text, int size, QColor colour, int maxLines = 0);
Label mono(const QString &text, int size, QColor colour, int maxLines = 0);
Label medium(Label label);

QVariant toVariant(const std::optional<Label> &label);

// "%lld" texts: integers in plain decimal without grouping.
QString moreLinesText(qint64 count); // "… (N more lines)", "… (1 more line)"
QString moreFilesText(qint64 count); // "... and N more files"

} // namespace halcyra::toolresults
