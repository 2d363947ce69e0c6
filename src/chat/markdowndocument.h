#pragma once

#include <QString>

#include <memory>
#include <vector>

// The Markdown document layer: parses chat text with cmark-gfm (CommonMark plus
// the table, strikethrough and task-list extensions, smart punctuation on, no
// autolink extension) into a tree of our own nodes, with two additions that
// cmark-gfm lacks: block directives (a line outside code that opens, after at
// most three spaces, with "@" and a name) and symbol links (a code span
// delimited by two or more backticks). Parsing never fails.
namespace halcyra::chat::markdown {

enum class NodeKind {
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

struct Node
{
    NodeKind kind = NodeKind::document;
    // text: its string; inline code and code block: the code; symbol link and
    // link: the destination; inline and block HTML: the source; directive: its name.
    QString literal;
    int level = 0;       // heading level
    int listStart = 0;   // ordered list: the source's first number
    std::vector<Node> children;

    bool isInline() const { return kind >= NodeKind::text; }
    // The plain text of an inline node: text as is, inline code between single
    // backticks, a symbol link between double ones, a soft break as a space, a
    // hard break as "\n", inline HTML as its source; containers concatenate
    // their children.
    QString plainText() const;
    void appendPlainText(QString &out) const;
};

// A parsed message; immutable once built and shared between threads.
class Document
{
public:
    static std::shared_ptr<const Document> parse(const QString &text);

    const Node &root() const { return m_root; }
    bool isEmpty() const { return m_root.children.empty(); }

private:
    Node m_root;
};

// Replaces each block-directive line of `source` (UTF-8) by a marker line that
// parses as its own HTML block, leaving code blocks alone; line count and the
// other lines are kept byte for byte. Returns the directive names in order.
std::vector<QString> markDirectives(QByteArray &source);

} // namespace halcyra::chat::markdown
