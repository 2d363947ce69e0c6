#include "messagetext.h"

#include "approvals/textutil.h"
#include "ui/theme/palette.h"

#include <QColor>
#include <QRegularExpression>

namespace halcyra::approvals {

namespace {

bool isShellOperator(const QString &token)
{
    static const QStringList ops{QStringLiteral("|"), QStringLiteral(">"),  QStringLiteral(">>"),
                                 QStringLiteral("<"), QStringLiteral("&&"), QStringLiteral("||"),
                                 QStringLiteral(";")};
    return ops.contains(token);
}

bool isTokenSeparator(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

QList<TextRun> highlightedBashCommand(const QString &text)
{
    const QString command = text.startsWith(QStringLiteral("Bash: ")) ? text.mid(6) : text;
    QStringList tokens;
    QString current;
    for (const QChar c : command) {
        if (isTokenSeparator(c)) {
            if (!current.isEmpty())
                tokens << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        tokens << current;

    QList<TextRun> runs;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (i > 0)
            runs << TextRun{QStringLiteral(" "), false, false, 1.0};
        const QString &t = tokens[i];
        if (i == 0)
            runs << TextRun{t, true, false, 1.0};
        else if (t.startsWith(u'-'))
            runs << TextRun{t, false, false, 0.5};
        else if (t.contains(u'/'))
            runs << TextRun{t, false, true, 1.0};
        else if (isShellOperator(t))
            runs << TextRun{t, false, false, 0.6};
        else
            runs << TextRun{t, false, false, 0.85};
    }
    return runs;
}

double messageOpacity(const InputRequest &card)
{
    if (!card.isToolApproval())
        return 0.85;
    const QString tool = card.toolName();
    if (tool == QLatin1String("Bash") || tool == QLatin1String("Edit") || tool == QLatin1String("Write"))
        return 0.9;
    if (tool == QLatin1String("Read") || tool == QLatin1String("Glob") || tool == QLatin1String("Grep"))
        return 0.5;
    return 0.7;
}

QString removingOptionLines(const QString &text)
{
    static const QRegularExpression numbered(QStringLiteral("^\\s*[-*]?\\s*\\d+[).:\\]]\\s+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression lettered(QStringLiteral("^\\s*[-*]?\\s*[A-Za-z][).:\\]]\\s+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    QStringList kept;
    for (const QString &line : splitLines(text)) {
        const QString trimmed = trimSpacesAndTabs(line);
        if (!numbered.match(trimmed).hasMatch() && !lettered.match(trimmed).hasMatch())
            kept << line;
    }
    return kept.join(u'\n').trimmed();
}

MessageBlock messageBlock(const InputRequest &card)
{
    MessageBlock b;
    if (card.isToolApproval() && card.toolName() == QLatin1String("Bash")) {
        b.styled = true;
        b.runs = highlightedBashCommand(card.message);
        return b;
    }
    b.lineSpacing = 6;
    if (card.isToolApproval() && !card.isQuestionCard()) {
        b.text = card.message;
        b.opacity = messageOpacity(card);
    } else if (card.isQuestionCard()) {
        b.text = removingRecommendationLines(card.message);
        b.opacity = 0.8;
    } else {
        b.text = removingRecommendationLines(removingOptionLines(card.message));
        b.opacity = 0.8;
    }
    return b;
}

QString MessageBlock::richText() const
{
    const QColor amber = ui::theme::amber();
    QString out;
    for (const TextRun &r : runs) {
        QString body = r.text.toHtmlEscaped();
        body.replace(u'\n', QStringLiteral("<br>"));
        if (r.text == QLatin1String(" ")) {
            out += u' ';
            continue;
        }
        QColor c = r.amber ? amber : QColor(Qt::white);
        c.setAlphaF(float(r.opacity));
        out += QStringLiteral("<font color=\"") + c.name(QColor::HexArgb) + QStringLiteral("\">") +
               (r.bold ? QStringLiteral("<b>") + body + QStringLiteral("</b>") : body) +
               QStringLiteral("</font>");
    }
    return out;
}

} // namespace halcyra::approvals
