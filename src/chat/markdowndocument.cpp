#include "chat/markdowndocument.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <QList>

#include <cstring>
#include <mutex>
#include <optional>

namespace halcyra::chat::markdown {

namespace {

constexpr char kDirectiveMarker[] = "<!--halcyra-directive-->";

// Entity and character references ("&amp;", "&#60;") are markup too: the
// parser gets a noncharacter in place of every "&", so none is decoded, and
// the literals get their "&" back.
constexpr char kAmpersandStandIn[] = "\xEF\xB7\x90"; // U+FDD0
constexpr char16_t kAmpersandStandInChar = 0xFDD0;

// Leading indentation in columns (a tab advances to the next multiple of 4)
// and the byte where the content starts.
std::pair<int, qsizetype> indentation(const char *line, qsizetype length)
{
    int columns = 0;
    qsizetype i = 0;
    for (; i < length; ++i) {
        if (line[i] == ' ')
            ++columns;
        else if (line[i] == '\t')
            columns += 4 - columns % 4;
        else
            break;
    }
    return {columns, i};
}

bool isBlank(const char *from, const char *to)
{
    for (; from < to; ++from) {
        if (*from != ' ' && *from != '\t' && *from != '\r')
            return false;
    }
    return true;
}

// A list marker ("-", "*", "+", "1." or "1)" and a space) at `i`: the byte
// after it, else `i`.
qsizetype skipListMarker(const char *line, qsizetype length, qsizetype i)
{
    qsizetype j = i;
    if (j < length && (line[j] == '-' || line[j] == '*' || line[j] == '+')) {
        ++j;
    } else {
        const qsizetype digits = j;
        while (j < length && j - digits < 9 && line[j] >= '0' && line[j] <= '9')
            ++j;
        if (j == digits || j >= length || (line[j] != '.' && line[j] != ')'))
            return i;
        ++j;
    }
    if (j < length && line[j] != ' ' && line[j] != '\t')
        return i;
    while (j < length && (line[j] == ' ' || line[j] == '\t'))
        ++j;
    return j;
}

struct Fence
{
    char ch = 0;
    qsizetype length = 0;
};

// A fence run of at least three backticks or tildes at `i`.
std::optional<Fence> fenceAt(const char *line, qsizetype length, qsizetype i)
{
    if (i >= length || (line[i] != '`' && line[i] != '~'))
        return std::nullopt;
    const char ch = line[i];
    qsizetype j = i;
    while (j < length && line[j] == ch)
        ++j;
    if (j - i < 3)
        return std::nullopt;
    // A backtick fence's info string holds no backtick.
    if (ch == '`' && std::memchr(line + j, '`', size_t(length - j)))
        return std::nullopt;
    return Fence{ch, j - i};
}

bool endsName(char c)
{
    return c == '(' || c == ')' || c == ',' || c == ':' || c == '{' || c == ' ' || c == '\t' || c == '\r';
}

void ensureExtensions()
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

QString restored(const char *utf8)
{
    if (!utf8)
        return {};
    QString text = QString::fromUtf8(utf8);
    text.replace(QChar(kAmpersandStandInChar), u'&');
    return text;
}

QString literalOf(cmark_node *node)
{
    return restored(cmark_node_get_literal(node));
}

// Converts cmark's tree into ours. `lines` is the parsed source split at "\n",
// used to count the backticks around code spans.
class Converter
{
public:
    explicit Converter(const QByteArray &source) : m_source(source)
    {
        qsizetype start = 0;
        while (start <= source.size()) {
            qsizetype end = source.indexOf('\n', start);
            if (end < 0)
                end = source.size();
            m_lineStarts.append(start);
            start = end + 1;
        }
    }

    Node convert(cmark_node *node) const
    {
        Node out;
        out.kind = kindOf(node);
        switch (out.kind) {
        case NodeKind::heading:
            out.level = cmark_node_get_heading_level(node);
            break;
        case NodeKind::orderedList:
            out.listStart = cmark_node_get_list_start(node);
            break;
        case NodeKind::codeBlock:
        case NodeKind::text:
        case NodeKind::inlineHtml:
            out.literal = literalOf(node);
            break;
        case NodeKind::htmlBlock:
            out.literal = literalOf(node);
            if (out.literal.trimmed() == QLatin1StringView(kDirectiveMarker))
                out.kind = NodeKind::blockDirective;
            break;
        case NodeKind::inlineCode:
            out.literal = literalOf(node);
            if (backticksBefore(node) >= 2)
                out.kind = NodeKind::symbolLink;
            break;
        case NodeKind::link:
        case NodeKind::image:
            out.literal = restored(cmark_node_get_url(node));
            break;
        default:
            break;
        }
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            out.children.push_back(convert(child));
        return out;
    }

private:
    static NodeKind kindOf(cmark_node *node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT:
            return NodeKind::document;
        case CMARK_NODE_BLOCK_QUOTE:
            return NodeKind::blockQuote;
        case CMARK_NODE_LIST:
            return cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? NodeKind::orderedList
                                                                         : NodeKind::unorderedList;
        case CMARK_NODE_ITEM:
            return NodeKind::listItem;
        case CMARK_NODE_CODE_BLOCK:
            return NodeKind::codeBlock;
        case CMARK_NODE_HTML_BLOCK:
            return NodeKind::htmlBlock;
        case CMARK_NODE_PARAGRAPH:
            return NodeKind::paragraph;
        case CMARK_NODE_HEADING:
            return NodeKind::heading;
        case CMARK_NODE_THEMATIC_BREAK:
            return NodeKind::thematicBreak;
        case CMARK_NODE_TEXT:
            return NodeKind::text;
        case CMARK_NODE_SOFTBREAK:
            return NodeKind::softBreak;
        case CMARK_NODE_LINEBREAK:
            return NodeKind::lineBreak;
        case CMARK_NODE_CODE:
            return NodeKind::inlineCode;
        case CMARK_NODE_HTML_INLINE:
            return NodeKind::inlineHtml;
        case CMARK_NODE_EMPH:
            return NodeKind::emphasis;
        case CMARK_NODE_STRONG:
            return NodeKind::strong;
        case CMARK_NODE_LINK:
            return NodeKind::link;
        case CMARK_NODE_IMAGE:
            return NodeKind::image;
        default:
            break;
        }
        const char *type = cmark_node_get_type_string(node);
        if (type && std::strcmp(type, "strikethrough") == 0)
            return NodeKind::strikethrough;
        if (type && std::strcmp(type, "table") == 0)
            return NodeKind::table;
        return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE ? NodeKind::otherInline
                                                                                            : NodeKind::otherBlock;
    }

    // How many backticks open a code span: counted leftwards from the first
    // byte of its content (past the one space cmark strips).
    int backticksBefore(cmark_node *node) const
    {
        const int line = cmark_node_get_start_line(node);
        const int column = cmark_node_get_start_column(node);
        if (line < 1 || line > m_lineStarts.size() || column < 1)
            return 1;
        const qsizetype lineStart = m_lineStarts.at(line - 1);
        qsizetype p = lineStart + column - 2; // the byte before the content
        if (p >= m_source.size())
            return 1;
        if (p > lineStart && m_source.at(p) == ' ' && m_source.at(p - 1) == '`')
            --p;
        int count = 0;
        while (p >= lineStart && m_source.at(p) == '`') {
            ++count;
            --p;
        }
        return qMax(count, 1);
    }

    const QByteArray &m_source;
    QList<qsizetype> m_lineStarts;
};

} // namespace

std::vector<QString> markDirectives(QByteArray &source)
{
    std::vector<QString> names;
    QByteArray out;
    out.reserve(source.size());
    std::optional<Fence> fence;
    qsizetype start = 0;
    bool changed = false;
    while (start <= source.size()) {
        qsizetype end = source.indexOf('\n', start);
        const bool last = end < 0;
        if (last)
            end = source.size();
        const char *line = source.constData() + start;
        const qsizetype length = end - start;
        const auto [indent, contentAt] = indentation(line, length);
        bool replaced = false;

        if (fence) {
            if (indent <= 3) {
                qsizetype j = contentAt;
                while (j < length && line[j] == fence->ch)
                    ++j;
                if (j - contentAt >= fence->length && isBlank(line + j, line + length))
                    fence.reset();
            }
        } else if (indent <= 3) {
            const qsizetype afterMarker = skipListMarker(line, length, contentAt);
            if (auto opened = fenceAt(line, length, afterMarker)) {
                fence = opened;
            } else if (contentAt + 1 < length && line[contentAt] == '@' && !endsName(line[contentAt + 1])) {
                qsizetype nameEnd = contentAt + 1;
                while (nameEnd < length && !endsName(line[nameEnd]))
                    ++nameEnd;
                names.push_back(QString::fromUtf8(line + contentAt + 1, nameEnd - contentAt - 1));
                out.append(kDirectiveMarker);
                replaced = true;
                changed = true;
            }
        }
        if (!replaced)
            out.append(line, length);
        if (last)
            break;
        out.append('\n');
        start = end + 1;
    }
    if (changed)
        source = std::move(out);
    return names;
}

std::shared_ptr<const Document> Document::parse(const QString &text)
{
    ensureExtensions();
    QByteArray source = text.toUtf8();
    const std::vector<QString> directives = markDirectives(source);
    if (source.contains('&'))
        source.replace("&", kAmpersandStandIn);

    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    for (const char *name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, source.constData(), size_t(source.size()));
    cmark_node *root = cmark_parser_finish(parser);

    auto document = std::shared_ptr<Document>(new Document);
    document->m_root = Converter(source).convert(root);
    // Give each directive node its name, in source order.
    size_t next = 0;
    auto name = [&](auto &self, Node &node) -> void {
        if (node.kind == NodeKind::blockDirective && next < directives.size())
            node.literal = directives[next++];
        if (!node.isInline()) {
            for (Node &child : node.children)
                self(self, child);
        }
    };
    name(name, document->m_root);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return document;
}

void Node::appendPlainText(QString &out) const
{
    switch (kind) {
    case NodeKind::text:
    case NodeKind::inlineHtml:
        out += literal;
        return;
    case NodeKind::inlineCode:
        out += u'`' + literal + u'`';
        return;
    case NodeKind::symbolLink:
        out += QStringLiteral("``") + literal + QStringLiteral("``");
        return;
    case NodeKind::softBreak:
        out += u' ';
        return;
    case NodeKind::lineBreak:
        out += u'\n';
        return;
    default:
        for (const Node &child : children)
            child.appendPlainText(out);
    }
}

QString Node::plainText() const
{
    QString out;
    appendPlainText(out);
    return out;
}

} // namespace halcyra::chat::markdown
