#include "chat/markdownnesting.h"

// cmark-gfm keeps the block a line ended in (the deepest open one) in its
// parser; that struct is in its own headers, installed with it.
#include <cmark-gfm/parser.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace halcyra::chat::markdown {

namespace {

bool isContainer(const cmark_node *node)
{
    return node->type == CMARK_NODE_BLOCK_QUOTE || node->type == CMARK_NODE_ITEM;
}

// The quotes and items open around the block the last line ended in,
// counted no further than one past `most`.
int openContainers(const cmark_parser *parser, int most)
{
    int open = 0;
    for (const cmark_node *node = parser->current; node && open <= most; node = node->parent)
        open += isContainer(node) ? 1 : 0;
    return open;
}

bool endsMarker(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where a container marker at `at` puts its backslash (its "-", "+", "*",
// ">", or a number's "." or ")"), and how many bytes it spans; {-1, 0} for
// none. `end` is the line's end.
std::pair<qsizetype, qsizetype> markerAt(const char *data, qsizetype at, qsizetype end)
{
    const auto byte = [&](qsizetype i) { return i < end ? data[i] : '\n'; };
    const char c = byte(at);
    if (c == '>')
        return {at, 1};
    if ((c == '-' || c == '+' || c == '*') && endsMarker(byte(at + 1)))
        return {at, 1};
    qsizetype digits = at;
    while (digits - at < 9 && byte(digits) >= '0' && byte(digits) <= '9')
        ++digits;
    if (digits > at && (byte(digits) == '.' || byte(digits) == ')') && endsMarker(byte(digits + 1)))
        return {digits, digits + 1 - at};
    return {-1, 0};
}

// Gives the blocks of the lists and quotes directly in `container` (which
// is as deep as the cap) to it, in their place, until it holds none.
void flattenInto(cmark_node *container)
{
    cmark_node *child = cmark_node_first_child(container);
    while (child) {
        const cmark_node_type type = cmark_node_get_type(child);
        if (type != CMARK_NODE_LIST && type != CMARK_NODE_BLOCK_QUOTE) {
            child = cmark_node_next(child);
            continue;
        }
        cmark_node *before = cmark_node_previous(child);
        // A list's items, or the quote itself, hand their blocks over.
        const auto handOver = [child](cmark_node *from) {
            while (cmark_node *block = cmark_node_first_child(from))
                cmark_node_insert_before(child, block);
        };
        if (type == CMARK_NODE_LIST) {
            while (cmark_node *item = cmark_node_first_child(child)) {
                handOver(item);
                cmark_node_free(item);
            }
        } else {
            handOver(child);
        }
        cmark_node_free(child);
        // The blocks handed over are looked at in turn: lists among them too.
        child = before ? cmark_node_next(before) : cmark_node_first_child(container);
    }
}

void flattenUnder(cmark_node *node, int depth, int maxDepth)
{
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        if (isContainer(child)) {
            if (depth + 1 == maxDepth)
                flattenInto(child);
            else
                flattenUnder(child, depth + 1, maxDepth);
        } else if (cmark_node_get_type(child) == CMARK_NODE_LIST) {
            flattenUnder(child, depth, maxDepth);
        }
    }
}

} // namespace

cmark_node *parseOpenAtMost(cmark_parser *parser, QByteArrayView source, int maxOpen, int *deepest)
{
    int most = 0;
    const char *at = source.data();
    const char *const end = at + source.size();
    while (at < end) {
        // One line, up to its break ("\n", "\r" or both) or the text's end,
        // which ends it as the finish would.
        const char *lineEnd = at;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;
        if (lineEnd < end)
            ++lineEnd;
        cmark_parser_feed(parser, at, size_t(lineEnd - at));
        if (lineEnd == end && end[-1] != '\n' && end[-1] != '\r')
            cmark_parser_feed(parser, "\n", 1);
        at = lineEnd;
        const int open = openContainers(parser, maxOpen);
        if (open > maxOpen) {
            cmark_parser_free(parser); // with the tree so far, its inlines never read
            return nullptr;
        }
        most = std::max(most, open);
    }
    cmark_node *root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    if (deepest)
        *deepest = most;
    return root;
}

std::vector<int> escapeMarkersFrom(QByteArray &source, int column)
{
    const char *const data = source.constData();
    const qsizetype size = source.size();
    std::vector<qsizetype> escapes; // ascending
    std::vector<int> lines;
    qsizetype start = 0;
    for (int line = 1; start < size; ++line) {
        qsizetype end = start;
        while (end < size && data[end] != '\n' && data[end] != '\r')
            ++end;
        // The leading run: white space (a tab to the next multiple of
        // four) and markers, up to the first marker at `column` or further.
        int col = 0;
        for (qsizetype i = start; i < end;) {
            if (data[i] == ' ') {
                ++col;
                ++i;
                continue;
            }
            if (data[i] == '\t') {
                col += 4 - col % 4;
                ++i;
                continue;
            }
            const auto [escape, length] = markerAt(data, i, end);
            if (escape < 0)
                break;
            if (col >= column) {
                escapes.push_back(escape);
                lines.push_back(line);
                break;
            }
            col += int(length);
            i += length;
        }
        // "\r\n" ends one line, as the parser reads it.
        start = end + (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
    }
    if (escapes.empty())
        return lines;
    QByteArray out;
    out.reserve(size + qsizetype(escapes.size()));
    qsizetype from = 0;
    for (const qsizetype at : escapes) {
        out.append(data + from, at - from);
        out.append('\\');
        from = at;
    }
    out.append(data + from, size - from);
    source = std::move(out);
    return lines;
}

QByteArray unescapedLiteral(cmark_node *node, const std::vector<int> &lines)
{
    // The literal holds the block's lines in order, from its first one (a
    // fenced block's after its fence).
    int length = 0, offset = 0;
    char fence = 0;
    const bool fenced = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK &&
                        cmark_node_get_fenced(node, &length, &offset, &fence) != 0;
    const int first = cmark_node_get_start_line(node) + (fenced ? 1 : 0);
    auto escaped = std::lower_bound(lines.begin(), lines.end(), first);
    if (escaped == lines.end() || *escaped > cmark_node_get_end_line(node))
        return {};
    const QByteArray literal(cmark_node_get_literal(node));
    QByteArray out;
    out.reserve(literal.size());
    int line = first;
    for (qsizetype start = 0; start < literal.size(); ++line) {
        qsizetype end = start;
        while (end < literal.size() && literal[end] != '\n' && literal[end] != '\r')
            ++end;
        if (end < literal.size())
            end += literal[end] == '\r' && end + 1 < literal.size() && literal[end + 1] == '\n' ? 2 : 1;
        while (escaped != lines.end() && *escaped < line)
            ++escaped;
        qsizetype backslash = -1;
        if (escaped != lines.end() && *escaped == line) {
            // Only markers and white space stand before the one put in.
            qsizetype i = start;
            while (i < end && std::strchr(" \t-+*>.)0123456789", literal[i]) && literal[i] != '\0')
                ++i;
            if (i < end && literal[i] == '\\')
                backslash = i;
        }
        if (backslash < 0) {
            out.append(literal.constData() + start, end - start);
        } else {
            out.append(literal.constData() + start, backslash - start);
            out.append(literal.constData() + backslash + 1, end - backslash - 1);
        }
        start = end;
    }
    return out;
}

void unescapeLiterals(cmark_node *root, const std::vector<int> &lines)
{
    if (lines.empty())
        return;
    cmark_iter *iter = cmark_iter_new(root);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (event != CMARK_EVENT_ENTER || (type != CMARK_NODE_CODE_BLOCK && type != CMARK_NODE_HTML_BLOCK))
            continue;
        if (const QByteArray literal = unescapedLiteral(node, lines); !literal.isNull())
            cmark_node_set_literal(node, literal.constData());
    }
    cmark_iter_free(iter);
}

void flattenBeyond(cmark_node *root, int maxDepth)
{
    flattenUnder(root, 0, maxDepth);
}

cmark_node *parseNestedAtMost(QByteArray &source, int maxDepth,
                              const std::function<cmark_parser *()> &newParser,
                              std::vector<int> *escapedLines)
{
    if (escapedLines)
        escapedLines->clear();
    const int most = std::max(maxDepth, kParseDepth);
    // A line that opens thousands of containers costs the parse as many
    // nodes before it can be given up: the watched parse reads the text with
    // each marker escaped past the columns `most` containers can take. Any
    // such marker that opens a container sits behind more than `most` of
    // them, so the parse is given up as it would be on the text itself; any
    // other is in a leaf's text, and the text itself is parsed again.
    QByteArray watched = source;
    escapeMarkersFrom(watched, kWidestContainer * (most + 1));
    int deepest = 0;
    cmark_node *root = parseOpenAtMost(newParser(), watched, most, &deepest);
    if (root && watched.size() != source.size()) {
        cmark_node_free(root);
        root = parseOpenAtMost(newParser(), source, most, &deepest);
    }
    if (!root) {
        std::vector<int> escaped = escapeMarkersFrom(source, kMarkerColumn);
        root = parseOpenAtMost(newParser(), source, std::numeric_limits<int>::max(), &deepest);
        if (escapedLines)
            *escapedLines = std::move(escaped);
        else
            unescapeLiterals(root, escaped);
    }
    if (deepest > maxDepth)
        flattenBeyond(root, maxDepth);
    return root;
}

} // namespace halcyra::chat::markdown
