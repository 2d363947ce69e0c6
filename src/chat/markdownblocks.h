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
//
// What a message costs the views is bounded by its size, never by its shape:
// lists and quotes nest at most `kMaxNesting` deep (the parse nests no
// deeper; were a document deeper, what lies below would be one paragraph of
// its plain text), and a long paragraph, heading or code block is
// cut into pieces of at most about `kPieceLength` characters, each its own
// block, preferably at a line break or a space; a paragraph or heading piece
// also ends after `kPieceLines` line breaks, so none is much taller to lay out
// than a piece of wrapped text.
namespace halcyra::chat::markdown {

inline constexpr int kMaxNesting = Document::kMaxDepth;
inline constexpr qsizetype kPieceLength = 2000;
inline constexpr int kPieceLines = 40;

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
    QString html;             // paragraph and heading: the inline run
    int level = 0;            // heading: 1 to 6
    QString code;             // code block: as the source holds it, final "\n" included
    QList<Block> quoteBlocks; // quote: its paragraphs and quotes (other children are not shown)
    bool ordered = false;     // list
    QList<ListItem> items;    // list
    bool inListItem = false;  // a paragraph inside a list item (no extra spacing)
    bool continued = false;   // a piece that goes on from the block before it
    friend bool operator==(const Block &, const Block &) = default;
};

// One line of the flat layout the views draw: a paragraph, heading, code
// piece or divider, with what encloses it (quotes and list items, outermost
// first) as its gutter. Lists and quotes become rows in document order, so a
// view makes only the rows it shows, and no view nests another.
struct Row
{
    struct Gutter
    {
        bool quote = false; // a quote's bar, else a list item's marker column
        bool ordered = false;
        QString marker;     // a list item's marker, on the item's first row only
        bool first = false; // the first row in this quote or item
        friend bool operator==(const Gutter &, const Gutter &) = default;
    };
    Block::Kind kind = Block::Kind::paragraph;
    QString html;
    int level = 0;
    QString code;
    bool inListItem = false;
    bool continued = false; // goes on from the row before (a piece of one block)
    bool lastPiece = true;  // a code piece that ends its block
    int gap = 0;            // space above, in pixels
    QList<Gutter> gutter;
    friend bool operator==(const Row &, const Row &) = default;
};

struct InlineStyle
{
    int codePixelSize = 13; // the monospaced code runs
};

// The rich-text run of a paragraph's or heading's inline children: text,
// strong, emphasis, inline code, links, strikethrough and breaks styled;
// anything else as its plain text. Only direct children are styled: nested
// styles are flattened to plain text. Cut into pieces of at most about
// `kPieceLength` characters of text, each a whole run with its styles closed.
QStringList inlineRuns(const Node &container, const InlineStyle &style = {});

// The blocks of a document, in order; tables, HTML blocks and directives
// leave no block.
QList<Block> blocksOf(const Document &document, const InlineStyle &style = {});

// The rows of the blocks, in order.
QList<Row> rowsOf(const QList<Block> &blocks);
// The rows of a document, as rowsOf(blocksOf(document)) gives them, made
// as its blocks come without building them first.
QList<Row> rowsOf(const Document &document, const InlineStyle &style = {});

} // namespace halcyra::chat::markdown
