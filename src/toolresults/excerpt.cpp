/*
 * Builds three capped views of text for result cards: a numbered file excerpt, a bare preview and
 * a file-name list. Each keeps at most a given number of entries and adds a "more" footer for the
 * rest. Their toVariant methods turn them into maps for QML, sending an absent footer as an
 * invalid QVariant.
 */
#include "toolresults/excerpt.h"

#include "model/text.h"

#include <QVariantList>

namespace halcyra::toolresults {

namespace {
QString shownLine(const QString &line)
{
    return line.isEmpty() ? QStringLiteral(" ") : line;
}

QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}
} // namespace

QStringList textLines(const QString &text)
{
    QStringList lines = text.split(u'\n');
    // Examples: "a\nb\n" gives a and b; "\n" gives one empty line; "" stays one empty line,
    // because the size check keeps a lone entry.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

FileCodeView fileCodeView(const QString &filename, const QString &content, qint64 startLine, qint64 maxLines)
{
    const QStringList lines = textLines(content);
    const qint64 total = lines.size();
    // A negative maxLines counts as 0, and shown never exceeds the lines there are.
    const qint64 shown = qMin(total, qMax<qint64>(maxLines, 0));
    FileCodeView view;
    view.filename = filename;
    view.startsLater = startLine > 1;
    if (shown < total)
        view.footer = moreLinesText(total - shown);
    for (qint64 i = 0; i < shown; ++i) {
        // A footer row takes the card's bottom corners when present, so the last line rounds its
        // bottom only when there is no footer.
        const bool last = i == shown - 1 && !view.footer;
        // Example: startLine 5 numbers the rows 5, 6, 7 and onward.
        view.lines.append({shownLine(lines.at(i)), startLine + i, last ? kBottomCorners : RectCorners()});
    }
    return view;
}

QVariantMap FileCodeView::toVariant() const
{
    QVariantList rows;
    for (const CodeLine &line : lines)
        rows.append(QVariantMap{{QStringLiteral("text"), line.text},
                                {QStringLiteral("number"), line.number},
                                {QStringLiteral("corners"), int(line.corners.toInt())}});
    return {{QStringLiteral("filename"), filename},
            {QStringLiteral("startsLater"), startsLater},
            {QStringLiteral("lines"), rows},
            {QStringLiteral("footer"), optionalText(footer)}};
}

CodePreview codePreview(const QString &content, qint64 maxLines)
{
    const QStringList lines = textLines(content);
    const qint64 shown = qMin<qint64>(lines.size(), qMax<qint64>(maxLines, 0));
    CodePreview view;
    for (qint64 i = 0; i < shown; ++i)
        view.lines.append(shownLine(lines.at(i)));
    if (shown < lines.size())
        view.footer = moreLinesText(lines.size() - shown);
    return view;
}

QVariantMap CodePreview::toVariant() const
{
    return {{QStringLiteral("lines"), lines}, {QStringLiteral("footer"), optionalText(footer)}};
}

FileListView fileListView(const QStringList &paths, qint64 limit)
{
    // Example: 7 paths with limit 5 show 5 names and the footer "… and 2 more files".
    const qint64 shown = qMin<qint64>(paths.size(), qMax<qint64>(limit, 0));
    FileListView view;
    for (qint64 i = 0; i < shown; ++i)
        view.names.append(model::lastPathComponent(paths.at(i)));
    if (shown < paths.size())
        view.footer = moreFilesText(paths.size() - shown);
    return view;
}

QVariantMap FileListView::toVariant() const
{
    return {{QStringLiteral("names"), names}, {QStringLiteral("footer"), optionalText(footer)}};
}

} // namespace halcyra::toolresults
