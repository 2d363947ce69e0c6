#include "chat/qml/markdownmodel.h"

#include "chat/documentcache.h"

#include <QVariantMap>

namespace halcyra::chat {

struct MarkdownModel::Built
{
    bool empty = true;
    QList<markdown::Row> rows;
};

namespace {

MarkdownModel::Built build(const QString &text, int codePixelSize, bool directives)
{
    const auto document = markdown::DocumentCache::shared().document(text, {directives});
    return {document->isEmpty(), markdown::rowsOf(markdown::blocksOf(*document, {codePixelSize}))};
}

QString kindName(markdown::Block::Kind kind)
{
    using Kind = markdown::Block::Kind;
    switch (kind) {
    case Kind::paragraph:
        return QStringLiteral("paragraph");
    case Kind::heading:
        return QStringLiteral("heading");
    case Kind::codeBlock:
        return QStringLiteral("code");
    case Kind::quote:
        return QStringLiteral("quote");
    case Kind::list:
        return QStringLiteral("list");
    case Kind::divider:
        return QStringLiteral("divider");
    }
    return {};
}

} // namespace

MarkdownModel::MarkdownModel(QObject *parent) : QAbstractListModel(parent) {}

MarkdownModel::~MarkdownModel() = default;

void MarkdownModel::setText(const QString &text)
{
    if (text == m_text && m_built)
        return;
    m_text = text;
    rebuild();
}

void MarkdownModel::setCodePixelSize(int size)
{
    if (size == m_codePixelSize)
        return;
    m_codePixelSize = size;
    rebuild();
}

void MarkdownModel::setDirectives(bool on)
{
    if (on == m_directives)
        return;
    m_directives = on;
    rebuild();
}

void MarkdownModel::rebuild()
{
    m_built = true;
    apply(build(m_text, m_codePixelSize, m_directives));
}

void MarkdownModel::apply(Built built)
{
    beginResetModel();
    m_rows = std::move(built.rows);
    m_empty = built.empty;
    endResetModel();
    emit changed();
}

int MarkdownModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MarkdownModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const markdown::Row &row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return kindName(row.kind);
    case HtmlRole:
        return row.html;
    case LevelRole:
        return row.level;
    case CodeRole:
        return row.code;
    case InListItemRole:
        return row.inListItem;
    case ContinuedRole:
        return row.continued;
    case LastPieceRole:
        return row.lastPiece;
    case GapRole:
        return row.gap;
    case GutterRole: {
        QVariantList gutter;
        gutter.reserve(row.gutter.size());
        for (const markdown::Row::Gutter &level : row.gutter) {
            gutter.append(QVariantMap{{QStringLiteral("quote"), level.quote},
                                      {QStringLiteral("ordered"), level.ordered},
                                      {QStringLiteral("marker"), level.marker},
                                      {QStringLiteral("first"), level.first}});
        }
        return gutter;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownModel::roleNames() const
{
    return {{KindRole, "kind"},
            {HtmlRole, "html"},
            {LevelRole, "level"},
            {CodeRole, "code"},
            {InListItemRole, "inListItem"},
            {ContinuedRole, "continued"},
            {LastPieceRole, "lastPiece"},
            {GapRole, "gap"},
            {GutterRole, "gutter"}};
}

} // namespace halcyra::chat
