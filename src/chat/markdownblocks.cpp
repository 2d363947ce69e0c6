#include "chat/markdownblocks.h"

#include "ui/theme/palette.h"

#include <QVariantList>

namespace halcyra::chat::markdown {

namespace {

void appendEscaped(QString &out, const QString &text)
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

void appendStyled(QString &out, QLatin1StringView open, const QString &text, QLatin1StringView close)
{
    out += open;
    appendEscaped(out, text);
    out += close;
}

const QString &linkOpen()
{
    static const QString open = QStringLiteral("<span style=\"color:%1; text-decoration:underline\">")
                                    .arg(ui::theme::linkBlue().name(QColor::HexRgb));
    return open;
}

Block blockOf(const Node &node, const InlineStyle &style, bool &shown);

QList<Block> itemBlocks(const Node &item, const InlineStyle &style)
{
    QList<Block> blocks;
    for (Node child = item.firstChild(); child; child = child.next()) {
        bool shown = false;
        Block block = blockOf(child, style, shown);
        if (!shown)
            continue;
        if (block.kind == Block::Kind::paragraph)
            block.inListItem = true;
        blocks.append(std::move(block));
    }
    return blocks;
}

Block blockOf(const Node &node, const InlineStyle &style, bool &shown)
{
    Block block;
    shown = true;
    switch (node.kind()) {
    case NodeKind::paragraph:
        block.kind = Block::Kind::paragraph;
        block.html = inlineRun(node, style);
        return block;
    case NodeKind::heading:
        block.kind = Block::Kind::heading;
        block.level = node.level();
        block.html = inlineRun(node, style);
        return block;
    case NodeKind::codeBlock:
        block.kind = Block::Kind::codeBlock;
        block.code = node.literal();
        return block;
    case NodeKind::blockQuote:
        block.kind = Block::Kind::quote;
        for (Node child = node.firstChild(); child; child = child.next()) {
            if (child.kind() == NodeKind::paragraph)
                block.quoteRuns.append(inlineRun(child, style));
        }
        return block;
    case NodeKind::unorderedList:
    case NodeKind::orderedList: {
        block.kind = Block::Kind::list;
        block.ordered = node.kind() == NodeKind::orderedList;
        qint64 position = 0;
        for (Node item = node.firstChild(); item; item = item.next()) {
            ++position;
            block.items.append(
                {block.ordered ? QStringLiteral("%1.").arg(position) : QStringLiteral("\u2022"),
                 itemBlocks(item, style)});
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
    QString out;
    QString codeOpen;
    for (Node child = container.firstChild(); child; child = child.next()) {
        switch (child.kind()) {
        case NodeKind::text:
            appendEscaped(out, child.literal());
            break;
        case NodeKind::strong:
            appendStyled(out, QLatin1StringView("<b>"), child.plainText(), QLatin1StringView("</b>"));
            break;
        case NodeKind::emphasis:
            appendStyled(out, QLatin1StringView("<i>"), child.plainText(), QLatin1StringView("</i>"));
            break;
        case NodeKind::inlineCode:
            if (codeOpen.isEmpty()) {
                codeOpen = QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px\">")
                               .arg(ui::theme::monoFamily())
                               .arg(style.codePixelSize);
            }
            out += codeOpen;
            appendEscaped(out, child.literal());
            out += QLatin1StringView("</span>");
            break;
        case NodeKind::link:
            out += linkOpen();
            appendEscaped(out, child.plainText());
            out += QLatin1StringView("</span>");
            break;
        case NodeKind::strikethrough:
            appendStyled(out, QLatin1StringView("<s>"), child.plainText(), QLatin1StringView("</s>"));
            break;
        case NodeKind::softBreak:
            out += u' ';
            break;
        case NodeKind::lineBreak:
            out += QLatin1StringView("<br/>");
            break;
        default:
            appendEscaped(out, child.plainText());
            break;
        }
    }
    return out;
}

QList<Block> blocksOf(const Document &document, const InlineStyle &style)
{
    QList<Block> blocks;
    qsizetype count = 0;
    for (Node node = document.root().firstChild(); node; node = node.next())
        ++count;
    blocks.reserve(count);
    for (Node node = document.root().firstChild(); node; node = node.next()) {
        bool shown = false;
        Block block = blockOf(node, style, shown);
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
