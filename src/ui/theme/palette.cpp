/*
 * Defines the theme's fixed colours, text tints, a session-status colour map, the monospace family
 * and glyph strings, plus a contrast check. Colours are built from 0 to 1 float channels, and the
 * white() and withOpacity() helpers derive most greys and tints by alpha over the black panel
 * background.
 */
#include "ui/theme/palette.h"

#include <algorithm>
#include <cmath>

namespace halcyra::ui::theme {

namespace {
QColor rgb(float r, float g, float b, float a = 1.0f)
{
    return QColor::fromRgbF(r, g, b, a);
}
} // namespace

QColor withOpacity(QColor colour, double opacity)
{
    // Multiplies the existing alpha instead of replacing it, so tints stack:
    // withOpacity(white(0.5), 0.5) has alpha 0.25, and failureText is red at alpha 0.9.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

QColor white(double opacity)
{
    return rgb(1, 1, 1, float(opacity));
}

QColor statusColor(model::SessionStatus status)
{
    switch (status) {
    case model::SessionStatus::attention:
        return amber();
    case model::SessionStatus::working:
        return green();
    case model::SessionStatus::idle:
        return white(0.3);
    case model::SessionStatus::ended:
        return white(0.15);
    }
    // Reached only for a value outside the four listed statuses; it gives the same colour as idle.
    return white(0.3);
}

QColor green()
{
    return rgb(0.4f, 0.75f, 0.45f);
}
QColor amber()
{
    return rgb(1.0f, 0.7f, 0.0f);
}
QColor orange()
{
    return rgb(1.0f, 0.584f, 0.0f);
}
QColor red()
{
    return rgb(1.0f, 0.271f, 0.227f);
}
QColor destructiveRed()
{
    return rgb(1.0f, 0.4f, 0.4f);
}
QColor blue()
{
    return rgb(0.039f, 0.518f, 1.0f);
}
QColor linkBlue()
{
    return rgb(0.039f, 0.518f, 1.0f);
}
QColor purple()
{
    return rgb(0.749f, 0.353f, 0.949f);
}
QColor cyan()
{
    return rgb(0.392f, 0.824f, 1.0f);
}
QColor terracotta()
{
    return rgb(0.85f, 0.47f, 0.34f);
}

QColor diffAdded()
{
    return rgb(0.4f, 0.8f, 0.4f);
}
QColor diffAddedTint()
{
    return rgb(0.2f, 0.4f, 0.2f, 0.3f);
}
QColor diffRemoved()
{
    return rgb(0.9f, 0.5f, 0.5f);
}
QColor diffRemovedTint()
{
    return rgb(0.4f, 0.2f, 0.2f, 0.3f);
}
QColor diffContext()
{
    return white(0.5);
}

QColor secondaryText()
{
    return white(0.55);
}

QColor faintText()
{
    return white(0.5);
}

QColor failureText()
{
    return withOpacity(red(), 0.9);
}

QColor attentionText()
{
    return withOpacity(amber(), 0.7);
}

double contrastRatio(const QColor &foreground, const QColor &background)
{
    const auto luminance = [](double r, double g, double b) {
        const auto linear = [](double c) {
            // sRGB channel linearisation: values up to 0.04045 scale linearly, higher ones follow
            // the 2.4 power curve, so 0.5 becomes about 0.214.
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double a = foreground.alphaF();
    // Composites the foreground over the background using only the foreground's alpha; the
    // background's own alpha is never read, so it is treated as opaque.
    const auto blend = [a](double f, double b) { return a * f + (1 - a) * b; };
    const double lf = luminance(blend(foreground.redF(), background.redF()),
                                blend(foreground.greenF(), background.greenF()),
                                blend(foreground.blueF(), background.blueF()));
    const double lb = luminance(background.redF(), background.greenF(), background.blueF());
    // Lighter over darker, each offset by 0.05, so the result lies between 1 and 21: white on
    // black gives 1.05 / 0.05 = 21, and white(0.5) on black gives about 0.264 / 0.05, roughly 5.3.
    return (std::max(lf, lb) + 0.05) / (std::min(lf, lb) + 0.05);
}

QColor panelBackground()
{
    return rgb(0, 0, 0);
}
QColor cardGrey()
{
    // On the black panel background these low-alpha whites read as dark greys; cardGrey and
    // separator share the same 0.06.
    return white(0.06);
}
QColor codeBackground()
{
    return white(0.08);
}
QColor hoverHighlight()
{
    return white(0.05);
}
QColor separator()
{
    return white(0.06);
}

QString monoFamily()
{
    return QStringLiteral("DejaVu Sans Mono");
}

QString glyph(Symbol symbol)
{
    switch (symbol) {
    case Symbol::docText:
        return QStringLiteral("\u2630"); // ☰
    case Symbol::doc:
        return QStringLiteral("\u25AF"); // ▯
    case Symbol::checkmarkCircleFill:
        return QStringLiteral("\u2714"); // ✔
    case Symbol::circleLeftHalfFilled:
        return QStringLiteral("\u25D0"); // ◐
    case Symbol::circle:
        return QStringLiteral("\u25CB"); // ○
    case Symbol::clockArrow:
        return QStringLiteral("\u21BB"); // ↻
    case Symbol::xmarkCircle:
        return QStringLiteral("\u2297"); // ⊗
    case Symbol::arrowTurnDownRight:
        return QStringLiteral("\u21B3"); // ↳
    case Symbol::puzzlePiece:
        return QStringLiteral("\u2756"); // ❖
    }
    return {};
}

} // namespace halcyra::ui::theme
