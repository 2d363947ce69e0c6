#pragma once

#include "toolresults/label.h"
#include "toolresults/roundedcorner.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace halcyra::toolresults {

// The lines of a shown text: split at every "\n"; a final "\n" ends the last
// line and does not start a hidden empty one. An empty text is one empty line.
QStringList textLines(const QString &text);

// One numbered line of a file excerpt; `corners` clip its card row.
struct CodeLine
{
    QString text; // " " for an empty line, so the row keeps its height
    qint64 number = 0;
    RectCorners corners;
    friend bool operator==(const CodeLine &, const CodeLine &) = default;
};

// A numbered excerpt of a file under a header naming it, drawn as one card.
struct FileCodeView
{
    QString filename;
    bool startsLater = false; // a "..." row under the header: the excerpt starts after line 1
    QList<CodeLine> lines;
    std::optional<QString> footer; // "... (N more lines)", with the card's bottom corners
    QVariantMap toVariant() const;
};
FileCodeView fileCodeView(const QString &filename, const QString &content, qint64 startLine, qint64 maxLines);

// A bare, unnumbered preview of text.
struct CodePreview
{
    QStringList lines; // " " for empty lines
    std::optional<QString> footer;
    QVariantMap toVariant() const;
};
CodePreview codePreview(const QString &content, qint64 maxLines);

// A list of file names (last path components).
struct FileListView
{
    QStringList names;
    std::optional<QString> footer; // "... and N more files"
    QVariantMap toVariant() const;
};
FileListView fileListView(const QStringList &paths, qint64 limit);

} // namespace halcyra::toolresults
