#include "chat/markdownblocks.h"

#include "ui/theme/palette.h"

#include <QVariantList>

namespace halcyra::chat::markdown {

namespace {

void appendEscaped(QString &out, const QString &text)
{
    out.reserve(out.size() + text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<':
            out += QLatin1StringView("&lt;");
            break;
        case '>':
            out += QLatin1StringView("&gt;");
            break;
        case '&':
            out += QLatin1StringView("&amp;");
            break;
        case '"':
            out += QLatin1StringView("&quot;");
            break;
        case '\n':
            out += QLatin1StringView("<br/>");
            break;
        default:
            out += c;
        }
    }
}

void appendStyled(QString &out, QLatin1StringView open, const QString &text, QLatin1StringView close)
{
    out += open;
    appendEscaped(out, text);
    out += close;
}

QString linkOpen()
{
    return QStringLiteral("<span style=\"color:%1; text-decoration:underline\">")
        .arg(ui::theme::linkBlue().name(QColor::HexRgb));
}

Block blockOf(const Node &node, const InlineStyle &style, bool &shown);

QList<Block> itemBlocks(const Node &item, const InlineStyle &style)
{
    QList<Block> blocks;
    for (const Node &child : item.children) {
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
    switch (node.kind) {
    case NodeKind::paragraph:
        block.kind = Block::Kind::paragraph;
        block.html = inlineRun(node.children, style);
        return block;
    case NodeKind::heading:
        block.kind = Block::Kind::heading;
        block.level = node.level;
        block.html = inlineRun(node.children, style);
        return block;
    case NodeKind::codeBlock:
        block.kind = Block::Kind::codeBlock;
        block.code = node.literal;
        return block;
    case NodeKind::blockQuote:
        block.kind = Block::Kind::quote;
        for (const Node &child : node.children) {
            if (child.kind == NodeKind::paragraph)
                block.quoteRuns.append(inlineRun(child.children, style));
        }
        return block;
    case NodeKind::unorderedList:
    case NodeKind::orderedList: {
        block.kind = Block::Kind::list;
        block.ordered = node.kind == NodeKind::orderedList;
        qint64 position = 0;
        for (const Node &item : node.children) {
            ++position;
            block.items.append({block.ordered ? QStringLiteral("%1.").arg(position) : QStringLiteral("\u2022"),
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

QString inlineRun(const std::vector<Node> &children, const InlineStyle &style)
{
    QString out;
    for (const Node &child : children) {
        switch (child.kind) {
        case NodeKind::text:
            appendEscaped(out, child.literal);
            break;
        case NodeKind::strong:
            appendStyled(out, QLatin1StringView("<b>"), child.plainText(), QLatin1StringView("</b>"));
            break;
        case NodeKind::emphasis:
            appendStyled(out, QLatin1StringView("<i>"), child.plainText(), QLatin1StringView("</i>"));
            break;
        case NodeKind::inlineCode:
            out += QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px\">")
                       .arg(ui::theme::monoFamily())
                       .arg(style.codePixelSize);
            appendEscaped(out, child.literal);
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
    for (const Node &node : document.root().children) {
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
