#include "chat/markdowndocument.h"

#include "chat/markdownnesting.h"
#include "chat/parsememory.h"
#include "chat/tablesyntax.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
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

} // namespace

namespace {

// Writes `source` to `out` with each block-directive line replaced by the
// marker and, with `standIns`, every "&" by its stand-in. Returns each
// directive's line (from 1) and name, in order.
std::vector<std::pair<int, QString>> rewriteSource(QByteArrayView source, QByteArray &out, bool standIns,
                                                   bool directives = true)
{
    std::vector<std::pair<int, QString>> names;
    const qsizetype ampersands = standIns ? qsizetype(std::count(source.begin(), source.end(), '&')) : 0;
    out.clear();
    out.reserve(source.size() + ampersands * (qsizetype(sizeof(kAmpersandStandIn)) - 2) + 1);
    const auto append = [&](const char *from, const char *to) {
        while (standIns) {
            const auto *ampersand = static_cast<const char *>(std::memchr(from, '&', size_t(to - from)));
            if (!ampersand)
                break;
            out.append(from, ampersand - from);
            out.append(kAmpersandStandIn, qsizetype(sizeof(kAmpersandStandIn)) - 1);
            from = ampersand + 1;
        }
        out.append(from, to - from);
    };

    int lineNumber = 0;
    std::optional<Fence> fence;
    qsizetype start = 0;
    while (start <= source.size()) {
        qsizetype end = source.indexOf('\n', start);
        const bool last = end < 0;
        if (last)
            end = source.size();
        ++lineNumber;
        const char *line = source.data() + start;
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
            } else if (directives && contentAt + 1 < length && line[contentAt] == '@' &&
                       !endsName(line[contentAt + 1])) {
                qsizetype nameEnd = contentAt + 1;
                while (nameEnd < length && !endsName(line[nameEnd]))
                    ++nameEnd;
                names.emplace_back(lineNumber,
                                   QString::fromUtf8(line + contentAt + 1, nameEnd - contentAt - 1));
                out.append(kDirectiveMarker);
                replaced = true;
            }
        }
        if (!replaced)
            append(line, line + length);
        if (last)
            break;
        out.append('\n');
        start = end + 1;
    }
    return names;
}

} // namespace

std::vector<std::pair<int, QString>> markDirectives(QByteArray &source)
{
    QByteArray out;
    auto names = rewriteSource(source, out, false);
    if (!names.empty())
        source = std::move(out);
    return names;
}

namespace {

// Visits the tree in document order: `enter` for each node, then its
// descendants, then `leave` for it. Iterative, however deep the nesting.
template <typename Enter, typename Leave> void walk(cmark_node *root, Enter &&enter, Leave &&leave)
{
    std::vector<cmark_node *> open; // the ancestors of the next node
    enter(root);
    open.push_back(root);
    cmark_node *candidate = cmark_node_first_child(root);
    while (!open.empty()) {
        if (candidate) {
            enter(candidate);
            open.push_back(candidate);
            candidate = cmark_node_first_child(candidate);
            continue;
        }
        cmark_node *done = open.back();
        open.pop_back();
        leave(done);
        candidate = open.empty() ? nullptr : cmark_node_next(done);
    }
}

} // namespace

// Copies the parser's tree into a document's nodes and literals.
class TreeCopy
{
public:
    TreeCopy(QByteArrayView source, const std::vector<std::pair<int, QString>> &directives,
             const std::vector<int> &escapedLines)
        : m_source(source), m_directives(directives), m_escapedLines(escapedLines)
    {
    }

    void copy(cmark_node *root, Document &document);

private:
    struct Literal
    {
        const char *utf8 = nullptr;    // from the parser
        const QString *name = nullptr; // a directive's name instead
        qsizetype length = 0;
    };

    Literal literalOf(cmark_node *node, NodeKind kind);
    bool opensWithTwoBackticks(cmark_node *node);
    const QString *directiveName(cmark_node *node) const;

    QByteArrayView m_source;
    const std::vector<std::pair<int, QString>> &m_directives;
    const std::vector<int> &m_escapedLines; // markers the parse read as text
    QByteArray m_unescaped;                 // a code or HTML block's literal without them
    std::vector<qsizetype> m_lineStarts;    // filled on the first code span
};

bool TreeCopy::opensWithTwoBackticks(cmark_node *node)
{
    if (m_lineStarts.empty()) {
        m_lineStarts.reserve(size_t(std::count(m_source.begin(), m_source.end(), '\n')) + 1);
        qsizetype start = 0;
        for (;;) {
            m_lineStarts.push_back(start);
            const qsizetype end = m_source.indexOf('\n', start);
            if (end < 0)
                break;
            start = end + 1;
        }
    }
    // How many backticks open the span: counted leftwards from the first byte
    // of its content (past the one space the parser strips).
    const int line = cmark_node_get_start_line(node);
    const int column = cmark_node_get_start_column(node);
    if (line < 1 || size_t(line) > m_lineStarts.size() || column < 1)
        return false;
    const qsizetype lineStart = m_lineStarts[size_t(line - 1)];
    qsizetype p = lineStart + column - 2;
    if (p >= m_source.size())
        return false;
    if (p > lineStart && m_source[p] == ' ' && m_source[p - 1] == '`')
        --p;
    int count = 0;
    while (p >= lineStart && m_source[p] == '`') {
        ++count;
        --p;
    }
    return count >= 2;
}

const QString *TreeCopy::directiveName(cmark_node *node) const
{
    const int line = cmark_node_get_start_line(node);
    const auto found = std::lower_bound(m_directives.begin(), m_directives.end(), line,
                                        [](const auto &directive, int l) { return directive.first < l; });
    return found != m_directives.end() && found->first == line ? &found->second : nullptr;
}

TreeCopy::Literal TreeCopy::literalOf(cmark_node *node, NodeKind kind)
{
    Literal literal;
    switch (kind) {
    case NodeKind::codeBlock:
    case NodeKind::htmlBlock:
        literal.utf8 = cmark_node_get_literal(node);
        if (!m_escapedLines.empty()) {
            m_unescaped = unescapedLiteral(node, m_escapedLines);
            if (!m_unescaped.isNull())
                literal.utf8 = m_unescaped.constData();
        }
        break;
    case NodeKind::link:
    case NodeKind::image:
        literal.utf8 = cmark_node_get_url(node);
        break;
    case NodeKind::blockDirective:
        literal.name = directiveName(node);
        break;
    default:
        literal.utf8 = cmark_node_get_literal(node);
        break;
    }
    if (literal.utf8)
        literal.length = qsizetype(std::strlen(literal.utf8));
    else if (literal.name)
        literal.length = literal.name->size();
    return literal;
}

void TreeCopy::copy(cmark_node *root, Document &document)
{
    // One walk: the nodes and the literals grow as they come. The literals
    // take at most a unit for each byte of theirs (UTF-8 has at least as
    // many bytes as UTF-16 units); the text's size is room enough for most.
    std::vector<Document::Entry> &nodes = document.m_nodes;
    nodes.reserve(size_t(m_source.size() / 8 + 16));
    QString &literals = document.m_literals;
    literals.resize(m_source.size() + 16);
    qsizetype used = 0;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    std::vector<qint32> open; // the indices of the open nodes
    walk(
        root,
        [&](cmark_node *node) {
            Document::Entry entry;
            entry.kind = kindOf(node);
            if (entry.kind == NodeKind::inlineCode && opensWithTwoBackticks(node))
                entry.kind = NodeKind::symbolLink;
            if (entry.kind == NodeKind::heading)
                entry.number = cmark_node_get_heading_level(node);
            else if (entry.kind == NodeKind::orderedList || entry.kind == NodeKind::unorderedList)
                entry.number = cmark_node_get_list_start(node);
            const Literal literal = literalOf(node, entry.kind);
            entry.literalFrom = used;
            if (literal.length > literals.size() - used)
                literals.resize(std::max(literals.size() * 2, used + literal.length));
            QChar *const from = literals.data() + used;
            QChar *to = from;
            if (literal.utf8) {
                to = decoder.appendToBuffer(from, QByteArrayView(literal.utf8, literal.length));
                std::replace(from, to, QChar(kAmpersandStandInChar), QChar(u'&')); // the "&"s back
            } else if (literal.name) {
                to = std::copy(literal.name->cbegin(), literal.name->cend(), from);
            }
            used += to - from;
            entry.literalLength = qint32(used - entry.literalFrom);
            open.push_back(qint32(nodes.size()));
            nodes.push_back(entry);
        },
        [&](cmark_node *node) {
            Document::Entry &entry = nodes[size_t(open.back())];
            open.pop_back();
            entry.end = qint32(nodes.size());
            entry.hasNext = !open.empty() && cmark_node_next(node);
        });
    literals.truncate(used);
    // A document is kept (the cache holds many): room a quarter over what
    // it uses goes back.
    if (literals.capacity() > used + used / 4 + 64)
        literals.squeeze();
    if (nodes.capacity() > nodes.size() + nodes.size() / 4 + 16)
        nodes.shrink_to_fit();
}

namespace {

// Whether the text may hold a table the table extension parses in time
// proportional to it: no line with more than `kMaxTableColumns` cell
// separators, no more than `kMaxTableRows` lines with one. (The extension's
// time grows with a table's width times its rows; tables are not drawn.)
bool tablesAreBounded(QByteArrayView source)
{
    qsizetype rows = 0;
    qsizetype start = 0;
    while (start < source.size()) {
        qsizetype end = source.indexOf('\n', start);
        if (end < 0)
            end = source.size();
        const auto pipes = std::count(source.begin() + start, source.begin() + end, '|');
        if (pipes > Document::kMaxTableColumns)
            return false;
        if (pipes > 0 && ++rows > Document::kMaxTableRows)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::shared_ptr<const Document> Document::parse(const QString &text, ParseOptions options)
{
    ensureExtensions();
    QByteArray source;
    const auto directives = rewriteSource(text.toUtf8(), source, true, options.directives);

    const ParseMemory memory;
    const bool tables = tablesAreBounded(source);
    std::vector<int> escapedLines;
    cmark_node *root = parseNestedAtMost(
        source, kMaxDepth,
        [&] {
            cmark_parser *parser =
                cmark_parser_new_with_mem(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART, memory.allocator());
            if (tables)
                cmark_parser_attach_syntax_extension(parser, tableSyntax());
            for (const char *name : {"strikethrough", "tasklist"}) {
                if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
                    cmark_parser_attach_syntax_extension(parser, extension);
            }
            return parser;
        },
        &escapedLines);

    auto document = std::shared_ptr<Document>(new Document);
    TreeCopy(source, directives, escapedLines).copy(root, *document);
    // The tree goes with the parse's memory, at once, unwalked.
    return document;
}

Document::~Document() = default;

qsizetype Document::byteSize() const
{
    return qsizetype(sizeof(Document) + m_nodes.capacity() * sizeof(Entry)) + m_literals.capacity() * 2;
}

NodeKind Node::kind() const
{
    return m_document->m_nodes[size_t(m_index)].kind;
}

QStringView Node::literalView() const
{
    const Document::Entry &entry = m_document->m_nodes[size_t(m_index)];
    return QStringView(m_document->m_literals).mid(entry.literalFrom, entry.literalLength);
}

QString Node::literal() const
{
    return literalView().toString();
}

int Node::level() const
{
    const Document::Entry &entry = m_document->m_nodes[size_t(m_index)];
    return entry.kind == NodeKind::heading ? entry.number : 0;
}

int Node::listStart() const
{
    const Document::Entry &entry = m_document->m_nodes[size_t(m_index)];
    return entry.kind == NodeKind::orderedList || entry.kind == NodeKind::unorderedList ? entry.number : 0;
}

Node Node::firstChild() const
{
    if (m_index < 0)
        return {};
    const qint32 child = m_index + 1;
    return child < m_document->m_nodes[size_t(m_index)].end ? Node(m_document, child) : Node();
}

Node Node::next() const
{
    if (m_index < 0)
        return {};
    const Document::Entry &entry = m_document->m_nodes[size_t(m_index)];
    return entry.hasNext ? Node(m_document, entry.end) : Node();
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
    // The descendants follow their node in document order: the leaves among
    // them, in turn, make the text. A leaf's own children (none in practice)
    // are passed over, as a recursive walk would.
    const auto &nodes = m_document->m_nodes;
    const QStringView literals(m_document->m_literals);
    const qint32 end = nodes[size_t(m_index)].end;
    for (qint32 i = m_index; i < end;) {
        const Document::Entry &entry = nodes[size_t(i)];
        const QStringView literal = literals.mid(entry.literalFrom, entry.literalLength);
        switch (entry.kind) {
        case NodeKind::text:
        case NodeKind::inlineHtml:
            out += literal;
            break;
        case NodeKind::inlineCode:
            out += u'`';
            out += literal;
            out += u'`';
            break;
        case NodeKind::symbolLink:
            out += QLatin1StringView("``");
            out += literal;
            out += QLatin1StringView("``");
            break;
        case NodeKind::softBreak:
            out += u' ';
            break;
        case NodeKind::lineBreak:
            out += u'\n';
            break;
        default:
            ++i; // into its children
            continue;
        }
        i = entry.end;
    }
}

QString Node::plainText() const
{
    QString out;
    appendPlainText(out);
    return out;
}

} // namespace halcyra::chat::markdown
