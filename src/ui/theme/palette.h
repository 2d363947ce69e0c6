#pragma once

#include "model/sessionstatus.h"

#include <QColor>
#include <QString>

// The panel's whole palette, type sizes and card metrics, in one place. Every
// colour assumes the panel's dark background. Plain functions for C++ view
// values; the QML singleton Halcyra.Theme (theme.h) hands the same values to
// the views.
namespace halcyra::ui::theme {

QColor withOpacity(QColor colour, double opacity);
QColor white(double opacity); // white at `opacity`

// A session's status colour, wherever a view colours a session (status dots,
// the list's accent bar, the approval cards' identity dots): amber when it
// needs the user, green while it works, dim white when idle, fainter once ended.
QColor statusColor(model::SessionStatus status);

// Hues.
QColor green();          // success, completion, a working session
QColor amber();          // attention: approvals, questions, titles of prompt bars
QColor orange();         // work in progress, warnings
QColor red();            // failure, error output, deny
QColor destructiveRed(); // destructive menu rows, a failed update
QColor blue();           // background tasks, search-result titles
QColor linkBlue();       // link runs in rendered Markdown
QColor purple();         // MCP tools
QColor cyan();           // patch range headers
QColor terracotta();     // the chat's processing indicator and new-messages pill

// Diff colours, shared by the patch view and the line diff.
QColor diffAdded();
QColor diffAddedTint();
QColor diffRemoved();
QColor diffRemovedTint();
QColor diffContext();

// Text a user reads to decide by (an option's description, what a card's
// session ran before, a setting's value, the queue's counts, a footer's
// instruction): at least 4.5:1 on the panel's black, as body text needs.
QColor secondaryText(); // white at 55 %: 6.3:1
// The faintest of them: a card's context (its branch) and counter, a
// preview's count of the lines left, line numbers, the chat's compaction
// marker. White at 50 %: 5.3:1.
QColor faintText();
// A failed call's reason in the chat ("Failed · exit code 3"): red at 90 %, 5.1:1.
QColor failureText();
// What a session waiting for the user waits for, on its list row: amber at 70 %, 5.8:1.
QColor attentionText();

// The contrast ratio of `foreground`, drawn over the opaque `background`
// (its opacity blended in sRGB, as the panel draws it), from 1 to 21.
double contrastRatio(const QColor &foreground, const QColor &background);

QColor panelBackground(); // the panel itself: black
QColor cardGrey();        // white at 6 %: card rows and headers
QColor codeBackground();  // white at 8 %: Markdown code blocks
QColor hoverHighlight();  // white at 5 %
QColor separator();       // white at 6 %: thin divider lines

// Type: pixel sizes used across the panel, and the monospaced family.
QString monoFamily();
inline constexpr int captionSize = 9;
inline constexpr int smallSize = 10;
inline constexpr int bodySmallSize = 11;
inline constexpr int labelSize = 12;
inline constexpr int bodySize = 13;
inline constexpr int titleSize = 14; // card titles, the walkthrough's lines

// Metrics.
inline constexpr double cardRadius = 6;
inline constexpr double buttonRadius = 5;
inline constexpr double rowRadius = 8; // list and menu rows, their highlight and focus ring

// Glyphs standing in for the symbols the views draw (all in DejaVu Sans).
enum class Symbol {
    docText,
    doc,
    checkmarkCircleFill,
    circleLeftHalfFilled,
    circle,
    clockArrow,
    xmarkCircle,
    arrowTurnDownRight,
    puzzlePiece,
};
QString glyph(Symbol symbol);

} // namespace halcyra::ui::theme
