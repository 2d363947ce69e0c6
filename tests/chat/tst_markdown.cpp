#include "chat/documentcache.h"
#include "chat/markdownblocks.h"
#include "chat/markdowndocument.h"
#include "chat/parsememory.h"
#include "chat/tablesyntax.h"
#include "pathological.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace halcyra::chat::markdown;
using namespace Qt::StringLiterals;
namespace testing = halcyra::testing;

namespace {

// A compact picture of the blocks: "p:run", "h2:run", "code:text", "quote[run;run]",
// "ul[•{...} •{...}]", "ol[1.{...}]", "hr"; top-level blocks joined by " | ".
QString dump(const QList<Block> &blocks, const QString &separator = u" | "_s);

QString dump(const Block &block)
{
    switch (block.kind) {
    case Block::Kind::paragraph:
        return u"p:"_s + block.html;
    case Block::Kind::heading:
        return u"h%1:"_s.arg(block.level) + block.html;
    case Block::Kind::codeBlock:
        return u"code:"_s + block.code;
    case Block::Kind::quote: {
        QStringList children;
        for (const Block &child : block.quoteBlocks)
            children << (child.kind == Block::Kind::paragraph ? child.html : dump(child));
        return u"quote["_s + children.join(u';') + u']';
    }
    case Block::Kind::list: {
        QStringList items;
        for (const ListItem &item : block.items)
            items << item.marker + u'{' + dump(item.blocks, u" "_s) + u'}';
        return (block.ordered ? u"ol["_s : u"ul["_s) + items.join(u' ') + u']';
    }
    case Block::Kind::divider:
        return u"hr"_s;
    }
    return {};
}

QString dump(const QList<Block> &blocks, const QString &separator)
{
    QStringList parts;
    for (const Block &block : blocks)
        parts << dump(block);
    return parts.join(separator);
}

// The blocks of `text`, dumped. The rows made straight from the document
// are checked to be the rows of those blocks.
QString render(const QString &text)
{
    const auto document = Document::parse(text);
    const QList<Block> blocks = blocksOf(*document);
    if (rowsOf(*document) != rowsOf(blocks))
        return u"rows made straight from the document differ from the blocks' rows"_s;
    return dump(blocks);
}

const QString kLink = u"<span style=\"color:#0a84ff; text-decoration:underline\">"_s;
const QString kCode = u"<span style=\"font-family:'DejaVu Sans Mono'; font-size:13px\">"_s;

// How deep lists and quotes nest in the blocks, and the longest run or code
// piece. Walks with a stack of its own.
struct Shape
{
    int depth = 0;
    qsizetype longestRun = 0;
    bool shows = false;
};

Shape shapeOf(const QList<Block> &blocks, const QString &needle)
{
    Shape shape;
    std::vector<std::pair<const Block *, int>> pending;
    for (const Block &block : blocks)
        pending.emplace_back(&block, 0);
    while (!pending.empty()) {
        const auto [block, depth] = pending.back();
        pending.pop_back();
        shape.depth = std::max(shape.depth, depth);
        shape.longestRun = std::max({shape.longestRun, block->html.size(), block->code.size()});
        shape.shows = shape.shows || block->html.contains(needle) || block->code.contains(needle);
        for (const Block &child : block->quoteBlocks)
            pending.emplace_back(&child, depth + 1);
        for (const ListItem &item : block->items) {
            for (const Block &child : item.blocks)
                pending.emplace_back(&child, depth + 1);
        }
    }
    return shape;
}

bool hasTable(const Document &document)
{
    for (Node node = document.root().firstChild(); node; node = node.next()) {
        if (node.kind() == NodeKind::table)
            return true;
    }
    return false;
}

QList<NodeKind> topKinds(const Document &document)
{
    QList<NodeKind> kinds;
    for (Node node = document.root().firstChild(); node; node = node.next())
        kinds << node.kind();
    return kinds;
}

// cmark-gfm's own tree of `text` as XML (without source positions), parsed
// with `table` as the table extension and the parse's other extensions and
// options.
QByteArray cmarkTree(const QByteArray &text, cmark_syntax_extension *table)
{
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SMART);
    cmark_parser_attach_syntax_extension(parser, table);
    for (const char *name : {"strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, text.constData(), size_t(text.size()));
    cmark_node *root = cmark_parser_finish(parser);
    char *xml = cmark_render_xml(root, CMARK_OPT_DEFAULT);
    QByteArray tree(xml);
    std::free(xml);
    cmark_node_free(root);
    cmark_parser_free(parser);
    return tree;
}

} // namespace

class TstMarkdown : public QObject
{
    Q_OBJECT

private slots:
    // Markdown in, the blocks and runs the views draw out.
    void blocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");

        QTest::newRow("smart quotes, dashes, ellipsis")
            << u"\"Hi\" -- it's --- done..."_s << u"p:\u201CHi\u201D \u2013 it\u2019s \u2014 done\u2026"_s;
        QTest::newRow("bare URL stays text")
            << u"see https://example.com now"_s << u"p:see https://example.com now"_s;
        QTest::newRow("URL in angle brackets is a link")
            << u"see <https://example.com>"_s << u"p:see "_s + kLink + u"https://example.com</span>"_s;
        QTest::newRow("two backticks: symbol link as plain text")
            << u"call ``Widget.draw()`` now"_s << u"p:call ``Widget.draw()`` now"_s;
        QTest::newRow("one backtick: code span")
            << u"call `draw()` now"_s << u"p:call "_s + kCode + u"draw()</span> now"_s;
        QTest::newRow("three backticks around a backtick pair")
            << u"x ```a `` b``` y"_s << u"p:x ``a `` b`` y"_s;
        QTest::newRow("symbol link in a list item") << u"- ``Sym``"_s << u"ul[\u2022{p:``Sym``}]"_s;
        QTest::newRow("directive between paragraphs leaves no block")
            << u"before\n\n@Comment(note)\n\nafter"_s << u"p:before | p:after"_s;
        QTest::newRow("directive interrupts a paragraph") << u"one\n@name\ntwo"_s << u"p:one | p:two"_s;
        QTest::newRow("directive alone") << u"@name"_s << u""_s;
        QTest::newRow("directive inside fenced code stays code") << u"```\n@name\n```"_s << u"code:@name\n"_s;
        QTest::newRow("directive inside tilde fence in a list")
            << u"- item\n  ~~~\n  @name\n  ~~~"_s << u"ul[\u2022{p:item code:@name\n}]"_s;
        QTest::newRow("indented code is not a directive")
            << u"text\n\n    @name"_s << u"p:text | code:@name\n"_s;
        QTest::newRow("@ followed by a blank is text") << u"@ home"_s << u"p:@ home"_s;
        QTest::newRow("table leaves no block")
            << u"a\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nb"_s << u"p:a | p:b"_s;
        QTest::newRow("HTML block leaves no block") << u"a\n\n<div>\nhi\n</div>\n\nb"_s << u"p:a | p:b"_s;
        QTest::newRow("ordered list starting at 5 counts from 1")
            << u"5. a\n6. b"_s << u"ol[1.{p:a} 2.{p:b}]"_s;
        QTest::newRow("nested lists")
            << u"- a\n  - b\n  - c\n- d"_s << u"ul[\u2022{p:a ul[\u2022{p:b} \u2022{p:c}]} \u2022{p:d}]"_s;
        QTest::newRow("task list item shows its text")
            << u"- [x] done\n- [ ] open"_s << u"ul[\u2022{p:done} \u2022{p:open}]"_s;
        QTest::newRow("quote keeps its paragraphs, not its list")
            << u"> first\n>\n> - x\n>\n> second"_s << u"quote[first;second]"_s;
        QTest::newRow("quotes in quotes keep their paragraphs")
            << u"> one\n>> two\n>>> three\n\nafter"_s << u"quote[one;quote[two;quote[three]]] | p:after"_s;
        QTest::newRow("nesting deeper than shown joins the deepest shown")
            << u"- 1\n  - 2\n    - 3\n      - 4\n        - 5\n          - 6\n            - 7\n"
               u"              - 8\n                - 9\n                  > ten\n"_s
            << u"ul[\u2022{p:1 ul[\u2022{p:2 ul[\u2022{p:3 ul[\u2022{p:4 ul[\u2022{p:5 ul[\u2022{p:6 "
               u"ul[\u2022{p:7 ul[\u2022{p:8 p:9 p:ten}]}]}]}]}]}]}]}]"_s;
        QTest::newRow("long paragraph in pieces at spaces")
            << testing::repeated(u"word ", 500)
            << u"p:"_s + testing::repeated(u"word ", 400) + u" | p:"_s + testing::repeated(u"word ", 99) +
                   u"word"_s;
        QTest::newRow("short lines in pieces of 40 lines")
            << testing::repeated(u"line\\\n", 99, u"end")
            << u"p:"_s + testing::repeated(u"line<br/>", 39, u"line") + u" | p:"_s +
                   testing::repeated(u"line<br/>", 39, u"line") + u" | p:"_s +
                   testing::repeated(u"line<br/>", 19, u"end");
        QTest::newRow("heading levels 1, 2 and 4") << u"# A\n## B\n#### C"_s << u"h1:A | h2:B | h4:C"_s;
        QTest::newRow("image shows its description")
            << u"![a cat](http://127.0.0.1:1/cat.png)"_s << u"p:a cat"_s;
        QTest::newRow("soft break joins with a space") << u"a\nb"_s << u"p:a b"_s;
        QTest::newRow("two spaces break the line") << u"a  \nb"_s << u"p:a<br/>b"_s;
        QTest::newRow("backslash breaks the line") << u"a\\\nb"_s << u"p:a<br/>b"_s;
        QTest::newRow("empty text") << u""_s << u""_s;
        QTest::newRow("blank text") << u"  \n \n"_s << u""_s;
        QTest::newRow("link reference definitions only") << u"[a]: http://x\n[b]: http://y"_s << u""_s;
        QTest::newRow("emphasis holding strong is italic only") << u"*a **b** c*"_s << u"p:<i>a b c</i>"_s;
        QTest::newRow("strong holding code keeps the backticks") << u"**a `c`**"_s << u"p:<b>a `c`</b>"_s;
        QTest::newRow("strikethrough") << u"~~gone~~ here"_s << u"p:<s>gone</s> here"_s;
        QTest::newRow("fenced code drops the language")
            << u"```swift\nlet x = 1\n```"_s << u"code:let x = 1\n"_s;
        QTest::newRow("divider between paragraphs") << u"a\n\n---\n\nb"_s << u"p:a | hr | p:b"_s;
        QTest::newRow("link text, destination unused")
            << u"[docs](https://qt.io)"_s << u"p:"_s + kLink + u"docs</span>"_s;
    }
    void blocks()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(render(markdown), expected);
    }

    // Nothing a message holds is read as markup: tags, entities, images and
    // links all arrive as literal, escaped text.
    void hostileInputIsEscaped_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("img tag") << u"look <img src=\"http://127.0.0.1:1/x.png\"> here"_s
                                 << u"p:look &lt;img src=&quot;http://127.0.0.1:1/x.png&quot;&gt; here"_s;
        QTest::newRow("bold tag") << u"<b>bold</b> text"_s << u"p:&lt;b&gt;bold&lt;/b&gt; text"_s;
        QTest::newRow("entities stay as written")
            << u"a &amp; b &#60; c &lt;"_s << u"p:a &amp;amp; b &amp;#60; c &amp;lt;"_s;
        QTest::newRow("javascript link is only styled text")
            << u"[click](javascript:alert(1))"_s << u"p:"_s + kLink + u"click</span>"_s;
        QTest::newRow("tag inside strong") << u"**<i>x</i>**"_s << u"p:<b>&lt;i&gt;x&lt;/i&gt;</b>"_s;
        QTest::newRow("tag inside code span")
            << u"`<img src=x>`"_s << u"p:"_s + kCode + u"&lt;img src=x&gt;</span>"_s;
        QTest::newRow("img block at line start") << u"<img src=\"http://127.0.0.1:1/y.png\">"_s << u""_s;
        QTest::newRow("code block keeps markup as code")
            << u"```\n<script>&amp;</script>\n```"_s << u"code:<script>&amp;</script>\n"_s;
        QTest::newRow("ampersand in a link destination")
            << u"<http://a.example/?x=1&y=2>"_s
            << u"p:"_s + kLink + u"http://a.example/?x=1&amp;y=2</span>"_s;
    }
    void hostileInputIsEscaped()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        const QString rendered = render(markdown);
        QCOMPARE(rendered, expected);
        QVERIFY(!rendered.contains(u"<img"_s));
        QVERIFY(!rendered.contains(u"<a "_s));
    }

    // The document layer itself: directive nodes with their names, symbol
    // links with their destination, the plain text of inline nodes.
    void documentNodes()
    {
        const auto document = Document::parse(u"intro\n@Options(x)\n  @Small\n\n```\n@code\n```\n"_s);
        QCOMPARE(topKinds(*document), (QList<NodeKind>{NodeKind::paragraph, NodeKind::blockDirective,
                                                       NodeKind::blockDirective, NodeKind::codeBlock}));
        QCOMPARE(document->root().child(1).literal(), u"Options"_s);
        QCOMPARE(document->root().child(2).literal(), u"Small"_s);

        const auto inlines = Document::parse(u"a ``sym`` `c` **b *i***\\\n<br>"_s);
        const Node paragraph = inlines->root().firstChild();
        QCOMPARE(paragraph.child(1).kind(), NodeKind::symbolLink);
        QCOMPARE(paragraph.child(1).literal(), u"sym"_s);
        QCOMPARE(paragraph.child(3).kind(), NodeKind::inlineCode);
        QCOMPARE(paragraph.plainText(), u"a ``sym`` `c` b i\n<br>"_s);

        // One space inside each side of the delimiters is not part of the span.
        const auto spaced = Document::parse(u"x `` `tick` `` y"_s);
        const Node span = spaced->root().firstChild().child(1);
        QCOMPARE(span.kind(), NodeKind::symbolLink);
        QCOMPARE(span.literal(), u"`tick`"_s);
    }

    // The parse's table extension reads only a paragraph's last line for a
    // header row, where cmark-gfm's reads the whole paragraph on every line
    // that could be a delimiter row: over thousands of texts made of lines
    // that open, continue and break tables (in quotes and lists too, with
    // lone carriage returns and CRLF ending lines, beside the other blocks),
    // both give the same tree.
    void tableSyntaxParsesAsTheStockTable_data()
    {
        QTest::addColumn<QStringList>("lines"); // each with its own line end
        QTest::newRow("rows and delimiters")
            << QStringList{u"| a | b |\n"_s, u"|-\n"_s,     u"|---|---|\n"_s,     u"a | b\n"_s,
                           u"-|-\n"_s,       u":-:|:-\n"_s, u"| a | b | c |\n"_s, u"|-|-|-|\n"_s,
                           u"|\n"_s,         u"||\n"_s,     u"x\\|y | z\n"_s,     u"\\\\| a |\n"_s,
                           u"text\n"_s,      u"\n"_s};
        QTest::newRow("in quotes and lists") << QStringList{
            u"> | a | b |\n"_s, u"> |-|-|\n"_s,  u"- | a | b |\n"_s, u"  |-|-|\n"_s,      u"  | c | d |\n"_s,
            u" > text\n"_s,     u"1. | x |\n"_s, u"   |---|\n"_s,    u"    | code |\n"_s, u"> \n"_s,
            u"- \n"_s,          u"|-\n"_s,       u"| a | b |\n"_s,   u"text\n"_s,         u"\n"_s};
        QTest::newRow("line ends") << QStringList{
            u"| a | b |\r"_s, u"|-|-|\r\n"_s,   u"| a |\r\n"_s, u"|-\r"_s,    u"text\r"_s,
            u"a | b\r\n"_s,   u"| a | b |\n"_s, u"|-|-|\n"_s,   u"|---|\n"_s, u"\n"_s};
        QTest::newRow("beside other blocks") << QStringList{
            u"# | h |\n"_s,   u"---\n"_s,        u"===\n"_s,    u"```\n"_s,       u"[x]: /u\n"_s,
            u"<div>\n"_s,     u"***\n"_s,        u"- item\n"_s, u"| a | b |\n"_s, u"|-|-|\n"_s,
            u"| `c|d` |\n"_s, u"text ~~x~~\n"_s, u"\n"_s};
    }
    void tableSyntaxParsesAsTheStockTable()
    {
        QFETCH(QStringList, lines);
        cmark_gfm_core_extensions_ensure_registered();
        cmark_syntax_extension *stock = cmark_find_syntax_extension("table");
        QRandomGenerator random(91);
        int tables = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            const int count = 1 + random.bounded(14);
            for (int i = 0; i < count; ++i)
                text += lines[random.bounded(lines.size())].toUtf8();
            const QByteArray expected = cmarkTree(text, stock);
            QVERIFY2(cmarkTree(text, tableSyntax()) == expected,
                     text.toPercentEncoding(" |-:>`").constData());
            tables += expected.contains("<table");
        }
        QVERIFY2(tables > 100, qPrintable(QString::number(tables))); // the texts do open tables
    }

    // Shapes that cost the most still give blocks nested no deeper than the
    // views indent, in pieces no longer than a view lays out at once, with
    // the text still shown; tables too wide or too long for the table
    // extension are read as text.
    void pathological_data() { testing::addPathologicalRows(); }
    void pathological()
    {
        QFETCH(int, index);
        const testing::PathologicalMarkdown sample = testing::pathologicalMarkdown()[index];
        const QString text = sample.text();
        const auto document = Document::parse(text);
        QCOMPARE(hasTable(*document), sample.tableParsed);
        const QList<Block> blocks = blocksOf(*document);
        const Shape shape = shapeOf(blocks, sample.shows);
        QVERIFY2(shape.depth <= kMaxNesting, qPrintable(QString::number(shape.depth)));
        QVERIFY2(shape.longestRun <= kPieceLength * 6 + 200, qPrintable(QString::number(shape.longestRun)));
        QVERIFY(shape.shows);
        const QList<Row> rows = rowsOf(blocks);
        QVERIFY(rows == rowsOf(*document));
        QVERIFY(!rows.isEmpty());
        QVERIFY(std::all_of(rows.cbegin(), rows.cend(),
                            [](const Row &row) { return row.gutter.size() <= kMaxNesting; }));
    }

    // Lists and quotes nest at most Document::kMaxDepth deep, as deep as the
    // views indent: deeper ones give their blocks to the one at that depth.
    // Text nesting deeper than the parse goes (kParseDepth) has its markers
    // from column kMarkerColumn of a line on read as text. Not a word goes
    // missing, and code stays as written.
    void deepNestingKeepsItsText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        // `inner` in the eight levels of lists or quotes the views show.
        const auto nested = [](const QString &open, const QString &inner) {
            QString out = inner;
            for (int i = 0; i < kMaxNesting; ++i)
                out = open + out + (open.endsWith(u'{') ? u"}]"_s : u"]"_s);
            return out;
        };
        // Markers from column 16 on stay as written (a bullet's 9th, a
        // number's 7th), and the lines that go on with their paragraph.
        QTest::newRow("bullets 20 deep on one line")
            << testing::repeated(u"- ", 20, u"deepest")
            << nested(u"ul[\u2022{"_s, u"p:- - - - - - - - - - - - deepest"_s);
        QString numbers = u"p:"_s + testing::repeated(u"1. ", 14, u"deepest");
        for (int i = 0; i < 6; ++i)
            numbers = u"ol[1.{"_s + numbers + u"}]"_s;
        QTest::newRow("numbers 20 deep on one line") << testing::repeated(u"1. ", 20, u"deepest") << numbers;
        QTest::newRow("quotes 20 deep on one line")
            << testing::repeated(u"> ", 20, u"deepest")
            << nested(u"quote["_s, testing::repeated(u"&gt; ", 12, u"deepest"));
        QTest::newRow("20 deep, then blank lines, then a paragraph")
            << testing::repeated(u"- ", 20, u"deepest\n\n\n\nafter")
            << nested(u"ul[\u2022{"_s, u"p:- - - - - - - - - - - - deepest"_s) + u" | p:after"_s;
        QTest::newRow("20 deep, then lazy lines")
            << testing::repeated(u"- ", 20, u"deepest\nlazy\nlazier")
            << nested(u"ul[\u2022{"_s, u"p:- - - - - - - - - - - - deepest lazy lazier"_s);
        QString indented;
        QString shown = u"p:item 8"_s;
        for (int i = 1; i <= 20; ++i) {
            indented += QString((i - 1) * 2, u' ') + u"- item "_s + QString::number(i) + u'\n';
            if (i > 8)
                shown += u" - item "_s + QString::number(i);
        }
        shown = u"ul[\u2022{"_s + shown + u"}]"_s;
        for (int i = 7; i >= 1; --i)
            shown = u"ul[\u2022{p:item "_s + QString::number(i) + u' ' + shown + u"}]"_s;
        QTest::newRow("20 deep by indentation") << indented << shown;
        QTest::newRow("a fence deeper than the limit is code in the deepest item shown")
            << testing::repeated(
                   u"- ", 10, QString(u"```\n"_s + QString(20, u' ') + testing::repeated(u"- ", 30, u"code")))
            << nested(u"ul[\u2022{"_s, u"code:"_s + testing::repeated(u"- ", 30, u"code\n"));
        QTest::newRow("fenced code 6 deep keeps its markers")
            << testing::repeated(u"- ", 6,
                                 QString(u"```\n"_s + QString(12, u' ') +
                                         testing::repeated(u"- ", 30, u"code\n"_s) + QString(12, u' ') +
                                         u"```"_s))
            << [] {
                   QString out = u"code:"_s + testing::repeated(u"- ", 30, u"code\n");
                   for (int i = 0; i < 6; ++i)
                       out = u"ul[\u2022{"_s + out + u"}]"_s;
                   return out;
               }();
        QTest::newRow("fenced code of deep markers stays as written")
            << QString(u"```\n"_s + testing::repeated(u"- ", 30, u"x\n") +
                       testing::repeated(u"> ", 30, u"y\n```"))
            << QString(u"code:"_s + testing::repeated(u"- ", 30, u"x\n") +
                       testing::repeated(u"> ", 30, u"y\n"));
    }
    void deepNestingKeepsItsText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(render(markdown), expected);
    }

    // The flat rows the views draw: gutters of quotes and list items, the
    // marker on an item's first row only, the gaps between blocks.
    void rows()
    {
        const QList<Row> rows = rowsOf(*Document::parse(u"intro\n\n- a\n\n  more\n- b\n\n- \n> q"_s));
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[0].gap, 0);
        QVERIFY(rows[0].gutter.isEmpty());
        QCOMPARE(rows[1].gap, 12);
        QCOMPARE(rows[1].gutter, (QList<Row::Gutter>{{false, false, u"\u2022"_s, true}}));
        QCOMPARE(rows[2].html, u"more"_s);
        QCOMPARE(rows[2].gap, 4);
        QCOMPARE(rows[2].gutter, (QList<Row::Gutter>{{false, false, u""_s, false}}));
        QCOMPARE(rows[3].gutter.first().marker, u"\u2022"_s);
        // An empty item keeps its row, with its marker.
        QCOMPARE(rows[4].gap, 4);
        QVERIFY(rows[4].html.isEmpty());
        QCOMPARE(rows[4].gutter.first().marker, u"\u2022"_s);
        QCOMPARE(rows[5].gap, 12);
        QCOMPARE(rows[5].gutter, (QList<Row::Gutter>{{true, false, u""_s, true}}));

        // The pieces of one long code block join: no gap, one box.
        const QList<Row> code = rowsOf(
            blocksOf(*Document::parse(u"```\n"_s + testing::repeated(u"line of code\n", 400) + u"```"_s)));
        QCOMPARE(code.size(), 3);
        QCOMPARE(code[1].gap, 0);
        QVERIFY(code[1].continued);
        QVERIFY(!code[1].lastPiece);
        QVERIFY(code[2].lastPiece);
        QCOMPARE(code[0].code + code[1].code + code[2].code, testing::repeated(u"line of code\n", 400));
    }

    // Rows made straight from a document are the rows of its blocks, for
    // lines pieced together at random from markers and what follows them.
    void rowsAsTheBlocksGiveThem()
    {
        static const QList<QString> markers{u"> "_s,   u"- "_s, u"1. "_s, u"  "_s,
                                            u"    "_s, u"* "_s, u">> "_s};
        static const QList<QString> contents{u"text"_s,
                                             u""_s,
                                             u"```"_s,
                                             u"    code"_s,
                                             u"# head"_s,
                                             u"---"_s,
                                             u"<div>"_s,
                                             u"| a | b |"_s,
                                             testing::repeated(u"word ", 450),
                                             testing::repeated(u"line\\\n"_s, 45),
                                             u"- "_s,
                                             u"> "_s};
        QRandomGenerator random(20261217);
        for (int sample = 0; sample < 400; ++sample) {
            QString text;
            for (int lines = 1 + int(random.bounded(12)); lines > 0; --lines) {
                for (int n = int(random.bounded(11)); n > 0; --n)
                    text += markers[random.bounded(markers.size())];
                text += contents[random.bounded(contents.size())] + u'\n';
            }
            const auto document = Document::parse(text);
            QVERIFY2(rowsOf(*document) == rowsOf(blocksOf(*document)), qPrintable(text.left(400)));
        }
    }

    // Without directives (a user's own prompt) a line that opens with "@" is
    // its text.
    void directivesCanBeOff()
    {
        const auto document = Document::parse(u"@README.md\nwhat is this?"_s, {false});
        QCOMPARE(dump(blocksOf(*document)), u"p:@README.md what is this?"_s);
        DocumentCache cache;
        QCOMPARE(dump(blocksOf(*cache.document(u"@src/main.cpp explain"_s, {false}))),
                 u"p:@src/main.cpp explain"_s);
        QCOMPARE(dump(blocksOf(*cache.document(u"@src/main.cpp explain"_s))), u""_s);
        QCOMPARE(cache.parseCount(), 2);
    }

    void cacheParsesEachTextOnce()
    {
        DocumentCache cache;
        const auto first = cache.document(u"same"_s);
        const auto second = cache.document(u"same"_s);
        QCOMPARE(first.get(), second.get());
        QCOMPARE(cache.parseCount(), 1);
    }

    // The 101st distinct text empties the cache, which then holds only it;
    // an earlier text is parsed anew.
    void cacheEmptiesWholesaleWhenFull()
    {
        DocumentCache cache;
        for (int i = 0; i < 100; ++i)
            cache.document(u"text %1"_s.arg(i));
        QCOMPARE(cache.size(), 100);
        cache.document(u"text 100"_s);
        QCOMPARE(cache.size(), 1);
        QCOMPARE(cache.parseCount(), 101);
        cache.document(u"text 100"_s);
        QCOMPARE(cache.parseCount(), 101);
        cache.document(u"text 0"_s);
        QCOMPARE(cache.parseCount(), 102);
        QCOMPARE(cache.size(), 2);
    }

    // Emptied when every session has gone: it holds nothing and counts no
    // bytes; a document a view still holds stays whole; a text asked for
    // again is parsed anew.
    void cacheClearLetsGoOfEveryDocument()
    {
        DocumentCache cache;
        const auto held = cache.document(u"# kept by a view\n\nits *text*"_s);
        cache.document(u"another"_s);
        QVERIFY(cache.bytes() > 0);
        cache.clear();
        QCOMPARE(cache.size(), 0);
        QCOMPARE(cache.bytes(), 0);
        QCOMPARE(dump(blocksOf(*held)), u"h1:kept by a view | p:its <i>text</i>"_s);
        const auto again = cache.document(u"# kept by a view\n\nits *text*"_s);
        QVERIFY(again.get() != held.get());
        QCOMPARE(cache.parseCount(), 3);
        QCOMPARE(cache.size(), 1);
        QVERIFY(cache.bytes() > 0);
    }

    // The documents held stay within the cache's size in bytes; one larger
    // than it is returned whole but not kept.
    void cacheIsBoundedBySize()
    {
        DocumentCache cache(4 * 1024 * 1024);
        for (int i = 0; i < 20; ++i) {
            cache.document(testing::repeated(u"some words in a paragraph\n\n", 10'000, QString::number(i)));
            QVERIFY2(cache.bytes() <= 4 * 1024 * 1024, qPrintable(QString::number(cache.bytes())));
            QVERIFY(cache.size() >= 1);
        }
        QVERIFY(cache.size() < 20);
        const QString huge = testing::repeated(u"word ", 1'000'000);
        const auto document = cache.document(huge);
        QVERIFY(!document->isEmpty());
        QVERIFY(cache.bytes() <= 4 * 1024 * 1024);
        cache.document(huge);
        QCOMPARE(cache.parseCount(), 22);
    }

    // Threads asking at once for new and known texts get whole documents, and
    // each text is parsed once while the cache holds it. Reading one document
    // on several threads at once (its blocks, its literals) is safe too.
    void cacheIsSafeAcrossThreads()
    {
        DocumentCache cache;
        std::atomic<int> wrong = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    const auto document = cache.document(u"# title %1\n\nbody `code` & more"_s.arg(i));
                    if (document->root().children().size() != 2 ||
                        dump(blocksOf(*document)) !=
                            u"h1:title %1 | p:body %2code</span> &amp; more"_s.arg(i).arg(kCode))
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(cache.parseCount(), 50);
    }

    // The parser's memory: zeroed where asked although the last parse wrote
    // there, a grown string keeps its text whether it grows in place or
    // moves, and between parses the thread keeps what the last parse reached
    // or `kKept` bytes, whichever is more, until it lets go at idle.
    void parseMemory()
    {
        ParseMemory::release();
        {
            const ParseMemory memory;
            auto *junk = static_cast<unsigned char *>(memory.allocator()->calloc(1, 4096));
            std::memset(junk, 0xAB, 4096);
            QVERIFY(!memory.allocator()->calloc(SIZE_MAX / 2, 4)); // overflow
        }
        {
            const ParseMemory memory;
            cmark_mem *mem = memory.allocator();
            auto *zeroed = static_cast<unsigned char *>(mem->calloc(1, 4096));
            QVERIFY(std::all_of(zeroed, zeroed + 4096, [](unsigned char c) { return c == 0; }));
            auto *text = static_cast<char *>(mem->realloc(nullptr, 6));
            std::memcpy(text, "hello", 6);
            text = static_cast<char *>(mem->realloc(text, 600)); // the newest: in place
            QCOMPARE(text, "hello");
            mem->calloc(1, 16);
            text = static_cast<char *>(mem->realloc(text, 3 * ParseMemory::kBlock)); // moves, its own block
            QCOMPARE(text, "hello");
            // A small allocation freed is given out again to the next of its
            // size, zeroed by calloc; a string that moved gave its room back.
            auto *freed = static_cast<unsigned char *>(mem->calloc(1, 168));
            std::memset(freed, 0xCD, 168);
            mem->free(freed);
            auto *again = static_cast<unsigned char *>(mem->calloc(1, 160));
            QCOMPARE(again, freed);
            QVERIFY(std::all_of(again, again + 160, [](unsigned char c) { return c == 0; }));
            auto *grown = static_cast<char *>(mem->realloc(nullptr, 40));
            std::memcpy(grown, "grows", 6);
            mem->calloc(1, 16);
            char *moved = static_cast<char *>(mem->realloc(grown, 400));
            QCOMPARE(moved, "grows");
            QCOMPARE(mem->calloc(1, 40), static_cast<void *>(grown));
            for (int i = 0; i < 20; ++i)
                mem->calloc(1, ParseMemory::kBlock / 2);
        }
        // A big parse keeps what it reached; the next small one lets the
        // part past `kKept` go.
        QVERIFY(ParseMemory::keptBytes() > ParseMemory::kKept);
        {
            const ParseMemory memory;
            memory.allocator()->calloc(1, 64);
        }
        QVERIFY(ParseMemory::keptBytes() <= ParseMemory::kKept);
        QVERIFY(ParseMemory::keptBytes() >= ParseMemory::kBlock);
        ParseMemory::release();
        QCOMPARE(ParseMemory::keptBytes(), std::size_t(0));

        // Parses on threads of their own, each with its memory, agree.
        std::vector<std::thread> threads;
        std::atomic<int> wrong = 0;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&wrong] {
                for (int i = 0; i < 20; ++i) {
                    const auto document = Document::parse(u"- a\n  - b %1\n\n> q"_s.arg(i));
                    if (document->root().children().size() != 2)
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TstMarkdown)
#include "tst_markdown.moc"
