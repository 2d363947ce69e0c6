#include "chat/markdownblocks.h"

#include "ui/theme/palette.h"

#include <QVariantList>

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

// Builds the blocks of one document. A run is assembled in a buffer that is
// reused from run to run and then copied out at its final size, so a run
// costs one allocation however many pieces it has.
class BlockBuilder
{
public:
    explicit BlockBuilder(const InlineStyle &style) : m_style(style) {}

    QString run(const Node &container);
    Block blockOf(const Node &node, bool &shown);

private:
    QList<Block> itemBlocks(const Node &item);
    void appendStyled(QLatin1StringView open, const Node &node, QLatin1StringView close);
    const QString &codeOpen();

    const InlineStyle &m_style;
    QString m_codeOpen;
    QString m_run;   // the run being built
    QString m_plain; // a styled child's plain text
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

void BlockBuilder::appendStyled(QLatin1StringView open, const Node &node, QLatin1StringView close)
{
    m_plain.resize(0); // keeps its capacity
    node.appendPlainText(m_plain);
    m_run += open;
    appendEscaped(m_run, m_plain);
    m_run += close;
}

QString BlockBuilder::run(const Node &container)
{
    m_run.resize(0);
    for (Node child = container.firstChild(); child; child = child.next()) {
        switch (child.kind()) {
        case NodeKind::text:
            appendEscaped(m_run, child.literalView());
            break;
        case NodeKind::strong:
            appendStyled(QLatin1StringView("<b>"), child, QLatin1StringView("</b>"));
            break;
        case NodeKind::emphasis:
            appendStyled(QLatin1StringView("<i>"), child, QLatin1StringView("</i>"));
            break;
        case NodeKind::inlineCode:
            m_run += codeOpen();
            appendEscaped(m_run, child.literalView());
            m_run += QLatin1StringView("</span>");
            break;
        case NodeKind::link:
            m_run += linkOpen();
            appendStyled(QLatin1StringView(), child, QLatin1StringView("</span>"));
            break;
        case NodeKind::strikethrough:
            appendStyled(QLatin1StringView("<s>"), child, QLatin1StringView("</s>"));
            break;
        case NodeKind::softBreak:
            m_run += u' ';
            break;
        case NodeKind::lineBreak:
            m_run += QLatin1StringView("<br/>");
            break;
        default:
            appendStyled(QLatin1StringView(), child, QLatin1StringView());
            break;
        }
    }
    return m_run.isEmpty() ? QString() : QString(m_run.constData(), m_run.size());
}

QList<Block> BlockBuilder::itemBlocks(const Node &item)
{
    QList<Block> blocks;
    for (Node child = item.firstChild(); child; child = child.next()) {
        bool shown = false;
        Block block = blockOf(child, shown);
        if (!shown)
            continue;
        if (block.kind == Block::Kind::paragraph)
            block.inListItem = true;
        blocks.append(std::move(block));
    }
    return blocks;
}

Block BlockBuilder::blockOf(const Node &node, bool &shown)
{
    Block block;
    shown = true;
    switch (node.kind()) {
    case NodeKind::paragraph:
        block.kind = Block::Kind::paragraph;
        block.html = run(node);
        return block;
    case NodeKind::heading:
        block.kind = Block::Kind::heading;
        block.level = node.level();
        block.html = run(node);
        return block;
    case NodeKind::codeBlock:
        block.kind = Block::Kind::codeBlock;
        block.code = node.literal();
        return block;
    case NodeKind::blockQuote:
        block.kind = Block::Kind::quote;
        for (Node child = node.firstChild(); child; child = child.next()) {
            if (child.kind() == NodeKind::paragraph)
                block.quoteRuns.append(run(child));
        }
        return block;
    case NodeKind::unorderedList:
    case NodeKind::orderedList: {
        block.kind = Block::Kind::list;
        block.ordered = node.kind() == NodeKind::orderedList;
        qint64 position = 0;
        for (Node item = node.firstChild(); item; item = item.next()) {
            ++position;
            block.items.append({block.ordered ? QString::number(position) + u'.' : QStringLiteral("\u2022"),
                                itemBlocks(item)});
        }
        return block;
    }
    case NodeKind::thematicBreak:
        block.kind = Block::Kind::divider;
        return block;
    default:
        shown = false;
        return block;
    }
}

QString kindName(Block::Kind kind)
{
    switch (kind) {
    case Block::Kind::paragraph:
        return QStringLiteral("paragraph");
    case Block::Kind::heading:
        return QStringLiteral("heading");
    case Block::Kind::codeBlock:
        return QStringLiteral("code");
    case Block::Kind::quote:
        return QStringLiteral("quote");
    case Block::Kind::list:
        return QStringLiteral("list");
    case Block::Kind::divider:
        return QStringLiteral("divider");
    }
    return {};
}

} // namespace

QString inlineRun(const Node &container, const InlineStyle &style)
{
    return BlockBuilder(style).run(container);
}

QList<Block> blocksOf(const Document &document, const InlineStyle &style)
{
    BlockBuilder builder(style);
    QList<Block> blocks;
    qsizetype count = 0;
    for (Node node = document.root().firstChild(); node; node = node.next())
        ++count;
    blocks.reserve(count);
    for (Node node = document.root().firstChild(); node; node = node.next()) {
        bool shown = false;
        Block block = builder.blockOf(node, shown);
        if (shown)
            blocks.append(std::move(block));
    }
    return blocks;
}

QVariantMap Block::toVariant() const
{
    QVariantMap map{{QStringLiteral("kind"), kindName(kind)}};
    switch (kind) {
    case Kind::paragraph:
        map.insert(QStringLiteral("html"), html);
        map.insert(QStringLiteral("inListItem"), inListItem);
        break;
    case Kind::heading:
        map.insert(QStringLiteral("html"), html);
        map.insert(QStringLiteral("level"), level);
        break;
    case Kind::codeBlock:
        map.insert(QStringLiteral("code"), code);
        break;
    case Kind::quote:
        map.insert(QStringLiteral("runs"), quoteRuns);
        break;
    case Kind::list: {
        QVariantList list;
        for (const ListItem &item : items)
            list.append(QVariantMap{{QStringLiteral("marker"), item.marker},
                                    {QStringLiteral("blocks"), toVariantList(item.blocks)}});
        map.insert(QStringLiteral("ordered"), ordered);
        map.insert(QStringLiteral("items"), list);
        break;
    }
    case Kind::divider:
        break;
    }
    return map;
}

QVariantList toVariantList(const QList<Block> &blocks)
{
    QVariantList list;
    list.reserve(blocks.size());
    for (const Block &block : blocks)
        list.append(block.toVariant());
    return list;
}

} // namespace halcyra::chat::markdown
