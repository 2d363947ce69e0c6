#pragma once

#include "chat/markdowndocument.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// A message as typed blocks for the views: paragraphs, headings, code blocks,
// quotes, lists and dividers. Inline runs are rich text built here, in which
// every character of the message is escaped: text from a transcript is never
// read as markup, so no tag, entity, image or link in it takes effect. Styles
// come only from the Markdown structure; links are shown, never followed.
namespace halcyra::chat::markdown {

struct Block;

struct ListItem
{
    QString marker; // "•" or "1.", "2.", ... (always counted from 1)
    QList<Block> blocks;
    friend bool operator==(const ListItem &, const ListItem &) = default;
};

struct Block
{
    enum class Kind { paragraph, heading, codeBlock, quote, list, divider };
    Kind kind = Kind::paragraph;
    QString html;            // paragraph and heading: the inline run
    int level = 0;           // heading: 1 to 6
    QString code;            // code block: as the source holds it, final "\n" included
    QStringList quoteRuns;   // quote: its paragraphs' runs (other children are not shown)
    bool ordered = false;    // list
    QList<ListItem> items;   // list
    bool inListItem = false; // a paragraph inside a list item (no extra spacing)
    friend bool operator==(const Block &, const Block &) = default;

    QVariantMap toVariant() const;
};

struct InlineStyle
{
    int codePixelSize = 13; // the monospaced code runs
};

// The rich-text run of a paragraph's or heading's inline children: text,
// strong, emphasis, inline code, links, strikethrough and breaks styled;
// anything else as its plain text. Only direct children are styled: nested
// styles are flattened to plain text.
QString inlineRun(const Node &container, const InlineStyle &style = {});

// The blocks of a document, in order; tables, HTML blocks and directives
// leave no block.
QList<Block> blocksOf(const Document &document, const InlineStyle &style = {});

QVariantList toVariantList(const QList<Block> &blocks);

} // namespace halcyra::chat::markdown
