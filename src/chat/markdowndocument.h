#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// The Markdown document layer: parses chat text with cmark-gfm (CommonMark plus
// the table, strikethrough and task-list extensions, smart punctuation on, no
// autolink extension) into a tree of our own nodes, with two additions that
// cmark-gfm lacks: block directives (a line outside code that opens, after at
// most three spaces, with "@" and a name) and symbol links (a code span
// delimited by two or more backticks). Parsing never fails, and its time
// grows no faster than the text: a table too wide or too long for the table
// extension's own costs is read as plain paragraphs instead, and block
// quotes and list items nested deeper than `kMaxDepth` give their blocks to
// the one at that depth.
namespace halcyra::chat::markdown {

enum class NodeKind : quint8 {
    // blocks
    document,
    paragraph,
    heading,
    codeBlock,
    blockQuote,
    unorderedList,
    orderedList,
    listItem,
    thematicBreak,
    table,
    htmlBlock,
    blockDirective,
    otherBlock,
    // inlines
    text,
    strong,
    emphasis,
    inlineCode,
    link,
    image,
    strikethrough,
    softBreak,
    lineBreak,
    inlineHtml,
    symbolLink,
    otherInline,
};

class Document;
class TreeCopy;

// One node of a parsed document: a light handle (document and position),
// valid while its document lives. A null node (`!node`) ends a child iteration.
class Node
{
public:
    Node() = default;

    explicit operator bool() const { return m_index >= 0; }
    NodeKind kind() const;
    bool isInline() const { return kind() >= NodeKind::text; }

    // text: its string; inline code and code block: the code; symbol link:
    // the span's content; link and image: the destination; inline and block
    // HTML: the source; block directive: its name.
    QString literal() const;
    int level() const;     // heading level
    int listStart() const; // ordered list: the source's first number

    Node firstChild() const;
    Node next() const;
    std::vector<Node> children() const;
    Node child(qsizetype index) const; // null past the end

    // The plain text of an inline node: text as is, inline code between single
    // backticks, a symbol link between double ones, a soft break as a space, a
    // hard break as "\n", inline HTML as its source; containers concatenate
    // their children.
    QString plainText() const;
    void appendPlainText(QString &out) const;

    // The same as literal(), without a copy; valid while the document lives.
    QStringView literalView() const;

private:
    friend class Document;
    Node(const Document *document, qint32 index) : m_document(document), m_index(index) {}

    const Document *m_document = nullptr;
    qint32 m_index = -1;
};

// A parsed message; immutable once built and safe to read from any thread
// (nothing is computed on read).
struct ParseOptions
{
    // Block directives on: a user's own prompt turns them off, so a first
    // line like "@src/main.cpp explain" stays its text.
    bool directives = true;
    friend bool operator==(const ParseOptions &, const ParseOptions &) = default;
};

class Document
{
public:
    // Wider or longer tables than these are not parsed as tables: the table
    // extension's time grows with their product of width and rows.
    static constexpr qsizetype kMaxTableColumns = 256;
    static constexpr qsizetype kMaxTableRows = 5'000;
    // Block quotes and list items nest at most this deep (as deep as the
    // views indent): deeper ones give their blocks to the one at this depth
    // (see markdownnesting.h, which also keeps the parse's time linear).
    static constexpr int kMaxDepth = 8;

    static std::shared_ptr<const Document> parse(const QString &text, ParseOptions options = {});
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    Node root() const { return Node(this, 0); }
    bool isEmpty() const { return !root().firstChild(); }
    // The memory the document holds, in bytes.
    qsizetype byteSize() const;

private:
    friend class Node;
    friend class TreeCopy;
    Document() = default;

    // The parsed tree, copied out of the parser's own (which is freed at
    // once): nodes in document order, so a node's descendants directly follow
    // it, and every literal in one string.
    struct Entry
    {
        qsizetype literalFrom = 0;
        qint32 literalLength = 0;
        qint32 number = 0; // heading level or list start
        qint32 end = 0;    // one past the last descendant; the next sibling if any
        NodeKind kind = NodeKind::otherBlock;
        bool hasNext = false;
    };
    std::vector<Entry> m_nodes;
    QString m_literals;
};

// Replaces each block-directive line of `source` (UTF-8) by a marker line that
// parses as its own HTML block, leaving code blocks alone; line count and the
// other lines are kept byte for byte. Returns each directive's line (from 1)
// and name, in order.
std::vector<std::pair<int, QString>> markDirectives(QByteArray &source);

} // namespace halcyra::chat::markdown
