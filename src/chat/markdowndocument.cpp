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

NodeKind kindOf(cmark_node *node)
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
    case CMARK_NODE_HTML_BLOCK: {
        const char *literal = cmark_node_get_literal(node);
        const size_t length = sizeof(kDirectiveMarker) - 1;
        if (literal && std::strncmp(literal, kDirectiveMarker, length) == 0 &&
            (literal[length] == '\n' || literal[length] == '\0'))
            return NodeKind::blockDirective;
        return NodeKind::htmlBlock;
    }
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
        return NodeKind::inlineCode; // or a symbol link: see Node::kind()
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
    return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE
               ? NodeKind::otherInline
               : NodeKind::otherBlock;
}

cmark_node *cm(void *node)
{
    return static_cast<cmark_node *>(node);
}

} // namespace

std::vector<std::pair<int, QString>> markDirectives(QByteArray &source)
{
    std::vector<std::pair<int, QString>> names;
    int lineNumber = 0;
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
        ++lineNumber;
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
                names.emplace_back(lineNumber,
                                   QString::fromUtf8(line + contentAt + 1, nameEnd - contentAt - 1));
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
    auto document = std::shared_ptr<Document>(new Document);
    QByteArray &source = document->m_source;
    source = text.toUtf8();
    document->m_directives = markDirectives(source);
    if (source.contains('&'))
        source.replace("&", kAmpersandStandIn);

    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    for (const char *name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, source.constData(), size_t(source.size()));
    document->m_root = cmark_parser_finish(parser);
    cmark_parser_free(parser);

    qsizetype start = 0;
    for (;;) {
        document->m_lineStarts.push_back(start);
        const qsizetype end = source.indexOf('\n', start);
        if (end < 0)
            break;
        start = end + 1;
    }
    return document;
}

Document::~Document()
{
    if (m_root)
        cmark_node_free(cm(m_root));
}

NodeKind Node::kind() const
{
    const NodeKind kind = kindOf(cm(m_node));
    if (kind != NodeKind::inlineCode)
        return kind;
    // How many backticks open the span: counted leftwards from the first byte
    // of its content (past the one space the parser strips).
    const int line = cmark_node_get_start_line(cm(m_node));
    const int column = cmark_node_get_start_column(cm(m_node));
    const auto &starts = m_document->m_lineStarts;
    if (line < 1 || size_t(line) > starts.size() || column < 1)
        return kind;
    const QByteArray &source = m_document->m_source;
    const qsizetype lineStart = starts[size_t(line - 1)];
    qsizetype p = lineStart + column - 2;
    if (p >= source.size())
        return kind;
    if (p > lineStart && source.at(p) == ' ' && source.at(p - 1) == '`')
        --p;
    int count = 0;
    while (p >= lineStart && source.at(p) == '`') {
        ++count;
        --p;
    }
    return count >= 2 ? NodeKind::symbolLink : kind;
}

QString Node::literal() const
{
    switch (kindOf(cm(m_node))) {
    case NodeKind::link:
    case NodeKind::image:
        return restored(cmark_node_get_url(cm(m_node)));
    case NodeKind::blockDirective: {
        const int line = cmark_node_get_start_line(cm(m_node));
        for (const auto &[directiveLine, name] : m_document->m_directives) {
            if (directiveLine == line)
                return name;
        }
        return {};
    }
    default:
        return restored(cmark_node_get_literal(cm(m_node)));
    }
}

int Node::level() const
{
    return cmark_node_get_heading_level(cm(m_node));
}

int Node::listStart() const
{
    return cmark_node_get_list_start(cm(m_node));
}

Node Node::firstChild() const
{
    cmark_node *child = m_node ? cmark_node_first_child(cm(m_node)) : nullptr;
    return child ? Node(m_document, child) : Node();
}

Node Node::next() const
{
    cmark_node *sibling = m_node ? cmark_node_next(cm(m_node)) : nullptr;
    return sibling ? Node(m_document, sibling) : Node();
}

std::vector<Node> Node::children() const
{
    std::vector<Node> out;
    for (Node child = firstChild(); child; child = child.next())
        out.push_back(child);
    return out;
}

Node Node::child(qsizetype index) const
{
    Node child = firstChild();
    for (; child && index > 0; --index)
        child = child.next();
    return child;
}

void Node::appendPlainText(QString &out) const
{
    switch (kind()) {
    case NodeKind::text:
    case NodeKind::inlineHtml:
        out += literal();
        return;
    case NodeKind::inlineCode:
        out += u'`' + literal() + u'`';
        return;
    case NodeKind::symbolLink:
        out += QStringLiteral("``") + literal() + QStringLiteral("``");
        return;
    case NodeKind::softBreak:
        out += u' ';
        return;
    case NodeKind::lineBreak:
        out += u'\n';
        return;
    default:
        for (Node child = firstChild(); child; child = child.next())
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
