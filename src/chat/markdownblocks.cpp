#include "chat/markdownblocks.h"

#include "ui/theme/palette.h"

#include <utility>
#include <vector>

namespace halcyra::chat::markdown {

namespace {

void appendEscaped(QString &out, QStringView text)
{
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype plain = 0; // start of the run not yet appended
    for (qsizetype i = 0; i < size; ++i) {
        QLatin1StringView entity;
        switch (data[i].unicode()) {
        case '<':
            entity = QLatin1StringView("&lt;");
            break;
        case '>':
            entity = QLatin1StringView("&gt;");
            break;
        case '&':
            entity = QLatin1StringView("&amp;");
            break;
        case '"':
            entity = QLatin1StringView("&quot;");
            break;
        case '\n':
            entity = QLatin1StringView("<br/>");
            break;
        default:
            continue;
        }
        out.append(data + plain, i - plain);
        out.append(entity);
        plain = i + 1;
    }
    out.append(data + plain, size - plain);
}

const QString &linkOpen()
{
    static const QString open = QStringLiteral("<span style=\"color:%1; text-decoration:underline\">")
                                    .arg(ui::theme::linkBlue().name(QColor::HexRgb));
    return open;
}

// Where to cut `text` so that at most `room` characters go before the cut:
// after the last line break or space in the final quarter of the room, else
// at the room itself (never inside a surrogate pair). At least one character
// goes when the room allows none.
qsizetype cutAt(QStringView text, qsizetype room)
{
    if (room <= 0)
        return 0;
    if (text.size() <= room)
        return text.size();
    for (qsizetype i = room; i > room - room / 4 && i > 0; --i) {
        if (text[i - 1] == u'\n')
            return i;
    }
    for (qsizetype i = room; i > room - room / 4 && i > 0; --i) {
        if (text[i - 1] == u' ' || text[i - 1] == u'\t')
            return i;
    }
    qsizetype cut = room;
    if (cut > 1 && text[cut - 1].isHighSurrogate())
        --cut;
    return cut;
}

// Where the blocks of a document go, in document order: a leaf block (a
// paragraph, heading, code piece or divider), or a quote or list opening and
// closing around what it holds. `continues`: the next block is a piece of
// the same paragraph, heading or code block.
class BlockSink
{
public:
    virtual ~BlockSink() = default;
    virtual void leaf(Block &&block, bool continues) = 0;
    virtual void openQuote() = 0;
    virtual void closeQuote() = 0;
    virtual void openList(bool ordered) = 0;
    virtual void openItem(QString marker) = 0;
    virtual void closeItem() = 0;
    virtual void closeList() = 0;
};

// Builds the blocks of one document. A run is assembled in a buffer that is
// reused from piece to piece and then copied out at its final size, so a piece
// costs one allocation however many parts it has.
class BlockBuilder
{
public:
    explicit BlockBuilder(const InlineStyle &style) : m_style(style) {}

    QStringList runs(const Node &container);
    // Gives the blocks `node` shows (none, one, or its pieces) to `out`;
    // `depth` is how many lists and quotes enclose it, `inItem` whether a
    // list item holds it directly.
    void appendBlocks(const Node &node, int depth, bool inItem, BlockSink &out);

private:
    void appendText(QStringView text);
    void endPiece();
    void appendStyled(QLatin1StringView open, const Node &node, QLatin1StringView close);
    void appendStyled(const QString &open, QStringView text, QLatin1StringView close);
    void appendPieces(Block::Kind kind, int level, const QStringList &pieces, bool inListItem,
                      BlockSink &out);
    const QString &codeOpen();

    const InlineStyle &m_style;
    QString m_codeOpen;
    QStringList m_pieces; // the pieces of the run being built
    QString m_run;        // the piece being built
    qsizetype m_textInPiece = 0;
    int m_breaksInPiece = 0;
    QString m_open;            // the style open across the current text, reopened in a new piece
    QLatin1StringView m_close; // and its close
    QString m_plain;           // a styled child's plain text
};

const QString &BlockBuilder::codeOpen()
{
    if (m_codeOpen.isEmpty()) {
        m_codeOpen = QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px\">")
                         .arg(ui::theme::monoFamily())
                         .arg(m_style.codePixelSize);
    }
    return m_codeOpen;
}

void BlockBuilder::endPiece()
{
    m_run += m_close;
    m_pieces.append(QString(m_run.constData(), m_run.size()));
    m_run.resize(0);
    m_run += m_open;
    m_textInPiece = 0;
    m_breaksInPiece = 0;
}

void BlockBuilder::appendText(QStringView text)
{
    for (;;) {
        if (m_breaksInPiece >= kPieceLines)
            endPiece();
        qsizetype cut = cutAt(text, kPieceLength - m_textInPiece);
        // The break that ends a piece's last line is the piece's end.
        qsizetype lastBreak = 0;
        for (qsizetype i = 0; i < cut; ++i) {
            if (text[i] == u'\n' && ++m_breaksInPiece >= kPieceLines) {
                cut = i;
                lastBreak = 1;
                break;
            }
        }
        appendEscaped(m_run, text.first(cut));
        m_textInPiece += cut;
        text = text.sliced(cut + lastBreak);
        if (text.isEmpty())
            return;
        endPiece();
    }
}

void BlockBuilder::appendStyled(const QString &open, QStringView text, QLatin1StringView close)
{
    m_open = open;
    m_close = close;
    m_run += open;
    appendText(text);
    m_run += close;
    m_open.resize(0);
    m_close = {};
}

void BlockBuilder::appendStyled(QLatin1StringView open, const Node &node, QLatin1StringView close)
{
    m_plain.resize(0); // keeps its capacity
    node.appendPlainText(m_plain);
    appendStyled(QString(open), m_plain, close);
}

QStringList BlockBuilder::runs(const Node &container)
{
    m_pieces.clear();
    m_run.resize(0);
    m_textInPiece = 0;
    m_breaksInPiece = 0;
    for (Node child = container.firstChild(); child; child = child.next()) {
        switch (child.kind()) {
        case NodeKind::text:
            appendText(child.literalView());
            break;
        case NodeKind::strong:
            appendStyled(QLatin1StringView("<b>"), child, QLatin1StringView("</b>"));
            break;
        case NodeKind::emphasis:
            appendStyled(QLatin1StringView("<i>"), child, QLatin1StringView("</i>"));
            break;
        case NodeKind::inlineCode:
            appendStyled(codeOpen(), child.literalView(), QLatin1StringView("</span>"));
            break;
        case NodeKind::link:
            m_plain.resize(0);
            child.appendPlainText(m_plain);
            appendStyled(linkOpen(), m_plain, QLatin1StringView("</span>"));
            break;
        case NodeKind::strikethrough:
            appendStyled(QLatin1StringView("<s>"), child, QLatin1StringView("</s>"));
            break;
        case NodeKind::softBreak:
            appendText(u" ");
            break;
        case NodeKind::lineBreak:
            appendText(u"\n");
            break;
        default:
            appendStyled(QLatin1StringView(), child, QLatin1StringView());
            break;
        }
    }
    if (!m_run.isEmpty())
        m_pieces.append(QString(m_run.constData(), m_run.size()));
    return std::exchange(m_pieces, {});
}

void BlockBuilder::appendPieces(Block::Kind kind, int level, const QStringList &pieces, bool inListItem,
                                BlockSink &out)
{
    if (pieces.isEmpty()) {
        Block block;
        block.kind = kind;
        block.level = level;
        block.inListItem = inListItem;
        out.leaf(std::move(block), false);
        return;
    }
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        Block block;
        block.kind = kind;
        block.level = level;
        block.html = pieces[i];
        block.inListItem = inListItem;
        block.continued = i > 0;
        out.leaf(std::move(block), i + 1 < pieces.size());
    }
}

// The plain text of what a list or quote holds, a line per paragraph or
// heading, code as it is. Iterative, however deep the nesting.
QString blockPlainText(const Node &container)
{
    QString out;
    std::vector<Node> pending{container.firstChild()};
    while (!pending.empty()) {
        const Node current = pending.back();
        pending.pop_back();
        if (!current)
            continue;
        pending.push_back(current.next()); // after the children
        switch (current.kind()) {
        case NodeKind::paragraph:
        case NodeKind::heading:
            current.appendPlainText(out);
            out += u'\n';
            break;
        case NodeKind::codeBlock:
            out += current.literalView();
            break;
        case NodeKind::blockQuote:
        case NodeKind::unorderedList:
        case NodeKind::orderedList:
        case NodeKind::listItem:
            pending.push_back(current.firstChild());
            break;
        default:
            break;
        }
    }
    return out;
}

void BlockBuilder::appendBlocks(const Node &node, int depth, bool inItem, BlockSink &out)
{
    switch (node.kind()) {
    case NodeKind::paragraph:
        appendPieces(Block::Kind::paragraph, 0, runs(node), inItem, out);
        return;
    case NodeKind::heading:
        appendPieces(Block::Kind::heading, node.level(), runs(node), false, out);
        return;
    case NodeKind::codeBlock: {
        QStringView code = node.literalView();
        bool continued = false;
        do {
            Block block;
            block.kind = Block::Kind::codeBlock;
            const qsizetype cut = cutAt(code, kPieceLength);
            block.code = code.first(cut).toString();
            block.continued = continued;
            continued = true;
            code = code.sliced(cut);
            out.leaf(std::move(block), !code.isEmpty());
        } while (!code.isEmpty());
        return;
    }
    case NodeKind::blockQuote:
    case NodeKind::unorderedList:
    case NodeKind::orderedList:
        break;
    case NodeKind::thematicBreak: {
        Block block;
        block.kind = Block::Kind::divider;
        out.leaf(std::move(block), false);
        return;
    }
    default:
        return;
    }

    if (depth >= kMaxNesting) {
        // Deeper than the views indent: the rest as one paragraph of text.
        QString text = blockPlainText(node);
        while (text.endsWith(u'\n'))
            text.chop(1);
        m_pieces.clear();
        m_run.resize(0);
        m_textInPiece = 0;
        m_breaksInPiece = 0;
        appendText(text);
        if (!m_run.isEmpty())
            m_pieces.append(QString(m_run.constData(), m_run.size()));
        appendPieces(Block::Kind::paragraph, 0, std::exchange(m_pieces, {}), inItem, out);
        return;
    }

    if (node.kind() == NodeKind::blockQuote) {
        out.openQuote();
        for (Node child = node.firstChild(); child; child = child.next()) {
            if (child.kind() == NodeKind::paragraph || child.kind() == NodeKind::blockQuote)
                appendBlocks(child, depth + 1, false, out);
        }
        out.closeQuote();
        return;
    }
    const bool ordered = node.kind() == NodeKind::orderedList;
    out.openList(ordered);
    qint64 position = 0;
    for (Node item = node.firstChild(); item; item = item.next()) {
        ++position;
        out.openItem(ordered ? QString::number(position) + u'.' : QStringLiteral("\u2022"));
        for (Node child = item.firstChild(); child; child = child.next())
            appendBlocks(child, depth + 1, true, out);
        out.closeItem();
    }
    out.closeList();
}

// The blocks as a tree: each quote and list holds its own.
class BlockTree final : public BlockSink
{
public:
    QList<Block> blocks;

    void leaf(Block &&block, bool) override { target().append(std::move(block)); }
    void openQuote() override
    {
        Block quote;
        quote.kind = Block::Kind::quote;
        m_open.push_back(std::move(quote));
    }
    void closeQuote() override { close(); }
    void openList(bool ordered) override
    {
        Block list;
        list.kind = Block::Kind::list;
        list.ordered = ordered;
        m_open.push_back(std::move(list));
    }
    void openItem(QString marker) override { m_open.back().items.append(ListItem{std::move(marker), {}}); }
    void closeItem() override {}
    void closeList() override { close(); }

private:
    QList<Block> &target()
    {
        if (m_open.empty())
            return blocks;
        Block &open = m_open.back();
        return open.kind == Block::Kind::quote ? open.quoteBlocks : open.items.last().blocks;
    }
    void close()
    {
        Block done = std::move(m_open.back());
        m_open.pop_back();
        target().append(std::move(done));
    }

    std::vector<Block> m_open; // the quotes and lists open, outermost first
};

// Lays blocks out as rows as they come: each quote and list item they are
// in adds a gutter level. Above a row, the gap of its block: none for a
// piece going on, else 12 px at the top and 4 px in a quote or item (the
// first block in one takes the gap before the quote or item).
class RowBuilder final : public BlockSink
{
public:
    QList<Row> rows;

    RowBuilder() { m_open.push_back({12, 0}); }

    // Blocks already built, as blocksOf gives them.
    void append(const QList<Block> &blocks)
    {
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const Block &block = blocks[i];
            switch (block.kind) {
            case Block::Kind::quote:
                openQuote();
                append(block.quoteBlocks);
                closeQuote();
                break;
            case Block::Kind::list:
                openList(block.ordered);
                for (const ListItem &item : block.items) {
                    openItem(item.marker);
                    append(item.blocks);
                    closeItem();
                }
                closeList();
                break;
            default:
                leaf(Block(block), i + 1 < blocks.size() && blocks[i + 1].continued);
                break;
            }
        }
    }

    void leaf(Block &&block, bool continues) override
    {
        begin(block.continued);
        Row row;
        row.kind = block.kind;
        row.html = std::move(block.html);
        row.level = block.level;
        row.code = std::move(block.code);
        row.inListItem = block.inListItem;
        row.continued = block.continued;
        row.lastPiece = !continues;
        appendRow(std::move(row));
    }
    void openQuote() override
    {
        begin(false);
        m_gutter.append({true, false, {}, true});
        m_open.push_back({4, 0});
    }
    void closeQuote() override
    {
        m_open.pop_back();
        m_gutter.removeLast();
    }
    void openList(bool ordered) override
    {
        begin(false);
        m_lists.push_back({ordered, 0});
    }
    void openItem(QString marker) override
    {
        List &list = m_lists.back();
        if (list.items++ > 0)
            m_gap = 4;
        m_gutter.append({false, list.ordered, std::move(marker), true});
        m_open.push_back({4, 0});
    }
    void closeItem() override
    {
        if (m_open.back().blocks == 0)
            appendRow(Row{}); // an empty item keeps its row
        m_open.pop_back();
        m_gutter.removeLast();
    }
    void closeList() override { m_lists.pop_back(); }

private:
    struct Open
    {
        int gap = 0;    // between its blocks
        int blocks = 0; // how many it has had so far
    };
    struct List
    {
        bool ordered = false;
        int items = 0;
    };

    // A block begins in the innermost quote or item (or at the top).
    void begin(bool continued)
    {
        Open &open = m_open.back();
        if (open.blocks++ > 0)
            m_gap = continued ? 0 : open.gap;
    }

    void appendRow(Row &&row)
    {
        row.gap = rows.isEmpty() ? 0 : m_gap;
        row.gutter = m_gutter;
        rows.append(std::move(row));
        // The markers and first rows stand on this row only.
        bool marked = false;
        for (const Row::Gutter &level : std::as_const(m_gutter))
            marked = marked || level.first || !level.marker.isEmpty();
        if (!marked)
            return;
        for (Row::Gutter &level : m_gutter) {
            level.marker.clear();
            level.first = false;
        }
    }

    QList<Row::Gutter> m_gutter;
    std::vector<Open> m_open; // the top, then the quotes and items open
    std::vector<List> m_lists;
    int m_gap = 0;
};

} // namespace

QStringList inlineRuns(const Node &container, const InlineStyle &style)
{
    return BlockBuilder(style).runs(container);
}

QList<Block> blocksOf(const Document &document, const InlineStyle &style)
{
    BlockBuilder builder(style);
    BlockTree tree;
    for (Node node = document.root().firstChild(); node; node = node.next())
        builder.appendBlocks(node, 0, false, tree);
    return std::move(tree.blocks);
}

QList<Row> rowsOf(const QList<Block> &blocks)
{
    RowBuilder rows;
    rows.append(blocks);
    return std::move(rows.rows);
}

QList<Row> rowsOf(const Document &document, const InlineStyle &style)
{
    BlockBuilder builder(style);
    RowBuilder rows;
    for (Node node = document.root().firstChild(); node; node = node.next())
        builder.appendBlocks(node, 0, false, rows);
    return std::move(rows.rows);
}

} // namespace halcyra::chat::markdown
