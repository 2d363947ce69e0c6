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

// Builds the blocks of one document. A run is assembled in a buffer that is
// reused from piece to piece and then copied out at its final size, so a piece
// costs one allocation however many parts it has.
class BlockBuilder
{
public:
    explicit BlockBuilder(const InlineStyle &style) : m_style(style) {}

    QStringList runs(const Node &container);
    // Appends the blocks `node` shows (none, one, or its pieces); `depth` is
    // how many lists and quotes enclose it.
    void appendBlocks(const Node &node, int depth, QList<Block> &out);

private:
    void appendText(QStringView text);
    void endPiece();
    void appendStyled(QLatin1StringView open, const Node &node, QLatin1StringView close);
    void appendStyled(const QString &open, QStringView text, QLatin1StringView close);
    void appendPieces(Block::Kind kind, int level, const QStringList &pieces, bool inListItem,
                      QList<Block> &out);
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
                                QList<Block> &out)
{
    if (pieces.isEmpty()) {
        Block block;
        block.kind = kind;
        block.level = level;
        block.inListItem = inListItem;
        out.append(std::move(block));
        return;
    }
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        Block block;
        block.kind = kind;
        block.level = level;
        block.html = pieces[i];
        block.inListItem = inListItem;
        block.continued = i > 0;
        out.append(std::move(block));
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

void BlockBuilder::appendBlocks(const Node &node, int depth, QList<Block> &out)
{
    switch (node.kind()) {
    case NodeKind::paragraph:
        appendPieces(Block::Kind::paragraph, 0, runs(node), false, out);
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
            out.append(std::move(block));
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
        out.append(std::move(block));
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
        appendPieces(Block::Kind::paragraph, 0, std::exchange(m_pieces, {}), false, out);
        return;
    }

    Block block;
    if (node.kind() == NodeKind::blockQuote) {
        block.kind = Block::Kind::quote;
        for (Node child = node.firstChild(); child; child = child.next()) {
            if (child.kind() == NodeKind::paragraph || child.kind() == NodeKind::blockQuote)
                appendBlocks(child, depth + 1, block.quoteBlocks);
        }
        out.append(std::move(block));
        return;
    }
    block.kind = Block::Kind::list;
    block.ordered = node.kind() == NodeKind::orderedList;
    qint64 position = 0;
    for (Node item = node.firstChild(); item; item = item.next()) {
        ++position;
        ListItem entry{block.ordered ? QString::number(position) + u'.' : QStringLiteral("\u2022"), {}};
        for (Node child = item.firstChild(); child; child = child.next()) {
            const qsizetype from = entry.blocks.size();
            appendBlocks(child, depth + 1, entry.blocks);
            for (qsizetype i = from; i < entry.blocks.size(); ++i) {
                if (entry.blocks[i].kind == Block::Kind::paragraph)
                    entry.blocks[i].inListItem = true;
            }
        }
        block.items.append(std::move(entry));
    }
    out.append(std::move(block));
}

// Flattens blocks into rows: each quote and list item it enters adds a
// gutter level. Recurses once per level, so at most `kMaxNesting` deep.
class RowBuilder
{
public:
    QList<Row> rows;

    void append(const QList<Block> &blocks, int gap)
    {
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const Block &block = blocks[i];
            if (i > 0)
                m_gap = block.continued ? 0 : gap;
            switch (block.kind) {
            case Block::Kind::quote:
                m_gutter.append({true, false, {}, true});
                append(block.quoteBlocks, 4);
                m_gutter.removeLast();
                break;
            case Block::Kind::list:
                for (qsizetype j = 0; j < block.items.size(); ++j) {
                    if (j > 0)
                        m_gap = 4;
                    m_gutter.append({false, block.ordered, block.items[j].marker, true});
                    if (block.items[j].blocks.isEmpty())
                        appendRow(Block{}, false);
                    append(block.items[j].blocks, 4);
                    m_gutter.removeLast();
                }
                break;
            default:
                appendRow(block, i + 1 < blocks.size() && blocks[i + 1].continued);
                break;
            }
        }
    }

private:
    void appendRow(const Block &block, bool continues)
    {
        Row row;
        row.kind = block.kind;
        row.html = block.html;
        row.level = block.level;
        row.code = block.code;
        row.inListItem = block.inListItem;
        row.continued = block.continued;
        row.lastPiece = !continues;
        row.gap = rows.isEmpty() ? 0 : m_gap;
        row.gutter = m_gutter;
        rows.append(std::move(row));
        for (Row::Gutter &level : m_gutter) {
            level.marker.clear();
            level.first = false;
        }
    }

    QList<Row::Gutter> m_gutter;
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
    QList<Block> blocks;
    for (Node node = document.root().firstChild(); node; node = node.next())
        builder.appendBlocks(node, 0, blocks);
    return blocks;
}

QList<Row> rowsOf(const QList<Block> &blocks)
{
    RowBuilder builder;
    builder.append(blocks, 12);
    return std::move(builder.rows);
}

} // namespace halcyra::chat::markdown
