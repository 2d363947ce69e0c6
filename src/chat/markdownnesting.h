#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

struct cmark_node;
struct cmark_parser;

// cmark-gfm visits every open block quote and list item for each line it
// reads, so its time grows with the nesting depth times the lines: a deep list
// followed by many lines costs seconds. The parse is therefore watched: it
// goes on while no line leaves more than `kParseDepth` quotes and items open,
// and that tree is cmark-gfm's own. Text that nests deeper is machine-made;
// it is parsed again with every container marker from `kMarkerColumn` of its
// line's leading run on escaped (as text), which bounds the nesting by the
// columns; in code and HTML blocks the backslash is taken out again, so code
// stays as written. Either way quotes and items nested deeper than the views indent
// give their blocks to the container at that depth, in order: the cap drops
// none of them.
namespace halcyra::chat::markdown {

inline constexpr int kParseDepth = 10;
inline constexpr int kMarkerColumn = 16;
// The most columns of a line one list item takes (three of indentation, nine
// digits and a delimiter, four spaces after) or one quote.
inline constexpr int kWidestContainer = 17;

// Parses `source` with parsers `newParser` makes (each is freed) into a tree
// whose quotes and list items nest at most `maxDepth` deep, in time that
// grows with the text. `source` becomes the text the tree was parsed from
// (markers escaped, for text that nests deeper than `kParseDepth`).
// With `escapedLines`, code and HTML blocks keep the backslashes put in, and
// the lines they are on are given there: the caller takes them out as it
// reads those literals (`unescapedLiteral`), a walk of the tree fewer.
cmark_node *parseNestedAtMost(QByteArray &source, int maxDepth,
                              const std::function<cmark_parser *()> &newParser,
                              std::vector<int> *escapedLines = nullptr);

// The parts of the above, for tests. Feeds `source` to `parser` a line at a
// time and returns the finished tree, or null once a line leaves more than
// `maxOpen` quotes and items open (the parse stops there); frees `parser`.
cmark_node *parseOpenAtMost(cmark_parser *parser, QByteArrayView source, int maxOpen, int *deepest = nullptr);
// Escapes the first container marker ("-", "+" or "*" before a space, tab or
// the line's end; a number's "." or ")" likewise; ">") that starts at
// `column` or further in a line's leading run of markers and white space.
// Returns the lines escaped (from 1, as the parser counts them), in order.
std::vector<int> escapeMarkersFrom(QByteArray &source, int column);
// In code and HTML blocks a backslash is text: takes back the one put in
// each of `lines` (from escapeMarkersFrom) that such a block holds.
void unescapeLiterals(cmark_node *root, const std::vector<int> &lines);
// The literal of the code or HTML block `block` without the backslash put
// in on each of `lines`; null when it holds none of them.
QByteArray unescapedLiteral(cmark_node *block, const std::vector<int> &lines);
// Moves the blocks of every quote and list item nested deeper than
// `maxDepth` into the container at that depth, in order.
void flattenBeyond(cmark_node *root, int maxDepth);

} // namespace halcyra::chat::markdown
