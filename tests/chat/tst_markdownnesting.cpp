#include "chat/markdownnesting.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace halcyra::chat::markdown;

namespace {

constexpr int kCap = 8; // as deep as the views indent

using Tree = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

// A parser as the document makes one: the same options and extensions.
cmark_parser *newParser()
{
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    for (const char *name : {"table", "strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    return parser;
}

// cmark-gfm's own tree of `text`, uncapped.
Tree parse(QByteArrayView text)
{
    cmark_parser *parser = newParser();
    cmark_parser_feed(parser, text.data(), size_t(text.size()));
    Tree root(cmark_parser_finish(parser), &cmark_node_free);
    cmark_parser_free(parser);
    return root;
}

bool isContainer(cmark_node *node)
{
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_ITEM;
}

// A node as the document keeps it: its kind, a heading's level, a list's kind
// and start, its text or destination.
QString describe(cmark_node *node)
{
    QString out = QString::fromUtf8(cmark_node_get_type_string(node));
    if (cmark_node_get_type(node) == CMARK_NODE_LIST)
        out += cmark_node_get_list_type(node) == CMARK_BULLET_LIST
                   ? u" bullet"_s
                   : u" ordered from %1"_s.arg(cmark_node_get_list_start(node));
    if (cmark_node_get_type(node) == CMARK_NODE_HEADING)
        out += u" %1"_s.arg(cmark_node_get_heading_level(node));
    if (const char *url = cmark_node_get_url(node))
        out += u" "_s + QString::fromUtf8(url);
    if (const char *literal = cmark_node_get_literal(node))
        out += u" \""_s + QString::fromUtf8(literal) + u'"';
    return out;
}

QString subtree(cmark_node *node)
{
    QString out = describe(node);
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        out += u" ("_s + subtree(child) + u')';
    return out;
}

// The blocks under `node` that are neither lists nor containers, in order.
void leaves(cmark_node *node, QStringList &out)
{
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        if (isContainer(child) || cmark_node_get_type(child) == CMARK_NODE_LIST)
            leaves(child, out);
        else
            out << subtree(child);
    }
}

// Where `capped` parts from `original`, `depth` the quotes and items around
// them: node by node down to the containers as deep as the cap; in those,
// the same blocks in the same order, however deep the original held them.
QString firstDifference(cmark_node *original, cmark_node *capped, int depth, const QString &path)
{
    const QString here = path + u" > "_s + describe(original);
    if (describe(original) != describe(capped))
        return here + u"\n  capped: "_s + describe(capped);
    const int inner = depth + (isContainer(original) ? 1 : 0);
    if (inner == kCap) {
        QStringList was, is;
        leaves(original, was);
        leaves(capped, is);
        return was == is ? QString() : here + u"\n  holds: "_s + is.join(u" | "_s);
    }
    cmark_node *o = cmark_node_first_child(original);
    cmark_node *c = cmark_node_first_child(capped);
    for (; o && c; o = cmark_node_next(o), c = cmark_node_next(c)) {
        if (QString difference = firstDifference(o, c, inner, here); !difference.isEmpty())
            return difference;
    }
    if (o || c)
        return here + u"\n  "_s +
               (o ? u"the original goes on: "_s + describe(o) : u"goes on: "_s + describe(c));
    return {};
}

// How many quotes and items stand inside each other at the deepest.
int deepest(cmark_node *node)
{
    int most = 0;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        most = std::max(most, deepest(child));
    return most + (isContainer(node) ? 1 : 0);
}

// The lines of every code and HTML block, less their leading white space
// (a tab the containers took part of is given as spaces).
QList<QByteArray> literalLines(cmark_node *root)
{
    QList<QByteArray> out;
    cmark_iter *iter = cmark_iter_new(root);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK)) {
            for (const QByteArray &line : QByteArray(cmark_node_get_literal(node)).split('\n')) {
                if (const QByteArray text = line.trimmed(); !text.isEmpty())
                    out << text;
            }
        }
    }
    cmark_iter_free(iter);
    return out;
}

// What is wrong with the capped parse of `source`, or nothing. Text that
// nests no deeper than the parse may go is cmark-gfm's own tree down to the
// cap, and its blocks below that in order; any text nests no deeper than the
// cap, and text that nests deeper than the parse may go is reparsed with
// markers escaped, nesting no deeper than their columns allow.
QString checkCap(const QByteArray &source)
{
    const Tree original = parse(source);
    QByteArray parsed = source;
    const Tree capped(parseNestedAtMost(parsed, kCap, newParser), &cmark_node_free);
    if (const int depth = deepest(capped.get()); depth > kCap)
        return u"nests %1 deep"_s.arg(depth);
    if (deepest(original.get()) <= kParseDepth) {
        if (parsed != source)
            return u"escaped markers in text nesting no deeper than the parse goes"_s;
        return firstDifference(original.get(), capped.get(), 0, QString());
    }
    if (parsed == source)
        return u"text nesting deeper than the parse goes was not escaped"_s;
    // Code and HTML stay as written: every line of theirs is in the text.
    for (const QByteArray &line : literalLines(capped.get())) {
        if (!source.contains(line))
            return u"a code or HTML line not in the text: "_s + QString::fromUtf8(line);
    }
    if (!Tree(parseOpenAtMost(newParser(), parsed, kMarkerColumn), &cmark_node_free))
        return u"the escaped text still nests deeper than its columns"_s;
    return {};
}

QString shown(const QByteArray &text)
{
    return QString::fromUtf8(text).replace(u'\t', u"\\t"_s).replace(u'\n', u"\\n"_s);
}

// Lines of Markdown pieced together at random from container markers (quotes,
// bullets, ordered items, indents, tabs) and what follows them (text, fences,
// indented code, HTML, headings, breaks, setext underlines, table rows, link
// references, tasks), each line most often continuing the one before with a
// marker more or less, or lazily without its markers.
class Pieces
{
public:
    Pieces(quint32 seed, int maxMarkers) : m_random(seed), m_maxMarkers(maxMarkers) {}

    QByteArray next()
    {
        static const QList<QByteArray> markers{"> ", ">",   "- ",   "* ", "+ ",  "1. ", "2) ",   "10. ",
                                               "  ", "   ", "    ", "\t", "-\t", ">\t", "-    ", "1.  "};
        static const QList<QByteArray> contents{
            "text",      "more text", "",        "```",      "~~~~",     "```js", "    code", "<div>",
            "</div>",    "<!-- c",    "-->",     "# head",   "---",      "===",   "***",      "| a | b |",
            "|---|---|", "| - | - |", "[r]: /u", "[ ] task", "[x] done", "x\\",   "`",        "*em*",
            "<b>",       "<pre>",     "</pre>",  "- ",       "> ",       "1.",    "-",        ">"};
        QList<QByteArray> prefix;
        QByteArray out;
        for (int lines = 1 + int(m_random.bounded(10)); lines > 0; --lines) {
            switch (m_random.bounded(6)) {
            case 0: // a run of markers of its own
                prefix.clear();
                for (int n = int(m_random.bounded(m_maxMarkers + 1)); n > 0; --n)
                    prefix << pick(markers);
                break;
            case 1: // a marker more
                prefix << pick(markers);
                break;
            case 2: // one fewer
                if (!prefix.isEmpty())
                    prefix.removeLast();
                break;
            case 3: // lazily, without them
                out += pick(contents) + '\n';
                continue;
            default: // the same
                break;
            }
            out += prefix.join() + pick(contents) + '\n';
        }
        return out;
    }

private:
    const QByteArray &pick(const QList<QByteArray> &from) { return from[m_random.bounded(from.size())]; }

    QRandomGenerator m_random;
    int m_maxMarkers;
};

QByteArray repeated(QByteArrayView unit, int times, QByteArrayView tail = {})
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out + tail.toByteArray();
}

} // namespace

class TstMarkdownNesting : public QObject
{
    Q_OBJECT

private slots:
    // Shapes written out, nesting past the cap, some past the parse.
    void cappedAsTheParserReadsIt_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("bullets 10 deep") << repeated("- ", 10, "deepest\n");
        QTest::newRow("numbers 10 deep") << repeated("1. ", 10, "deepest\n");
        QTest::newRow("quotes 10 deep") << repeated("> ", 10, "deepest\n");
        QTest::newRow("quotes and items in turn") << repeated("> - 1. ", 3, "> deepest\n");
        QTest::newRow("nine deep, twice") << repeated("- ", 9, "a\n") + repeated("- ", 9, "b\n");
        QTest::newRow("deep, then lazy lines") << repeated("- ", 10, "deepest\nlazy\nlazier\n");
        QTest::newRow("deep, then an item of the outer list") << repeated("- ", 10, "deepest\n- next\n");
        QTest::newRow("deep, then shallower")
            << repeated("- ", 10, "deepest\n") + repeated("  ", 3, "- three\n") + "after\n";
        QTest::newRow("nine deep, its items apart")
            << repeated("- ", 9, "a\n\n") + repeated("  ", 8, "- b\n");
        QTest::newRow("an empty item past the cap, then a line of its own") << repeated("- ", 9, "\n=\n-\n");
        QTest::newRow("a fence past the cap") << repeated("- ", 10, "```\n") + repeated("  ", 10, "code\n") +
                                                     repeated("  ", 10, "```\n") + "after\n";
        QTest::newRow("a fence opened past the cap, its item closed")
            << repeated("- ", 9, "```\n") + repeated("  ", 8, "- text\nlazy\n");
        QTest::newRow("a table past the cap, then a lazy line")
            << repeated("> ", 9, "| a | b |\n") + repeated("> ", 9, "|---|---|\n") + "lazy\n";
        QTest::newRow("a heading past the cap, then a lazy line") << repeated("- ", 10, "# head\nlazy\n");
        QTest::newRow("items opened by tabs") << repeated("-\t", 10, "deepest\n");
        QTest::newRow("references, an underline, then deep items")
            << "[r]: /u\n---\n1.\n<b>\n" + repeated("* ", 10, "x\n");
        QTest::newRow("a marker far into a code line's indentation")
            << "```\n" + QByteArray(300, ' ') + "- x\n```\n- after\n";
        QTest::newRow("code and HTML after text too deep to parse")
            << repeated("- ", 12, "deep\n\n```\n") + QByteArray(16, ' ') + "- x\n" + QByteArray(20, ' ') +
                   "1. y\n```\n\n<pre>\n" + QByteArray(16, ' ') + "> z\n</pre>\n";
        QTest::newRow("bullets 40 deep, then blank lines")
            << repeated("- ", 40, "deepest") + repeated("\n", 50, "after\n");
        QTest::newRow("quotes 40 deep") << repeated(">", 40, "deepest\n");
        QTest::newRow("40 deep by indentation") << [] {
            QByteArray out;
            for (int i = 0; i < 40; ++i)
                out += QByteArray(i * 2, ' ') + "- item\n";
            return out;
        }();
    }
    void cappedAsTheParserReadsIt()
    {
        QFETCH(QByteArray, source);
        const QString wrong = checkCap(source);
        QVERIFY2(wrong.isEmpty(), qPrintable(shown(source) + u"\n"_s + wrong));
    }

    // Generated shapes by the thousand: markers a few past the cap, up to
    // the parse's limit, and well past it.
    void generatedShapes_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("maxMarkers");
        QTest::addColumn<int>("count");
        QTest::newRow("to 9 markers") << 1u << 9 << 20'000;
        QTest::newRow("to 12 markers") << 2u << 12 << 20'000;
        QTest::newRow("to 16 markers") << 3u << 16 << 10'000;
        QTest::newRow("to 40 markers") << 4u << 40 << 5'000;
    }
    void generatedShapes()
    {
        QFETCH(quint32, seed);
        QFETCH(int, maxMarkers);
        QFETCH(int, count);
        Pieces pieces(seed, maxMarkers);
        for (int i = 0; i < count; ++i) {
            const QByteArray source = pieces.next();
            const QString wrong = checkCap(source);
            QVERIFY2(wrong.isEmpty(), qPrintable(u"input %1: "_s.arg(i) + shown(source) + u"\n"_s + wrong));
        }
    }
};

QTEST_GUILESS_MAIN(TstMarkdownNesting)
#include "tst_markdownnesting.moc"
