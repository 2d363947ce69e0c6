#include "chat/qml/chatmessagelistmodel.h"

#include "toolresults/resultviews.h"

#include <QSet>

namespace halcyra::chat {

namespace {

QString kindName(model::ChatItemKind kind)
{
    switch (kind) {
    case model::ChatItemKind::user:
        return QStringLiteral("user");
    case model::ChatItemKind::assistant:
        return QStringLiteral("assistant");
    case model::ChatItemKind::toolCall:
        return QStringLiteral("toolCall");
    case model::ChatItemKind::thinking:
        return QStringLiteral("thinking");
    case model::ChatItemKind::interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

QString itemText(const model::ChatHistoryItem &item)
{
    if (const auto *user = item.type.get<model::UserChatText>())
        return user->text;
    if (const auto *assistant = item.type.get<model::AssistantChatText>())
        return assistant->text;
    if (const auto *thinking = item.type.get<model::ThinkingChatText>())
        return thinking->text;
    return {};
}

} // namespace

ChatMessageListModel::ChatMessageListModel(QObject *parent) : QAbstractListModel(parent) {}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    return {{ItemIdRole, "itemId"},       {KindRole, "kind"},        {TextRole, "text"},
            {ThinkingRole, "thinking"},   {ToolRole, "tool"},        {ResultRole, "result"},
            {EditInputRole, "editInput"}, {ExpandedRole, "expanded"}};
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = rowAt(index.row());
    const model::ChatHistoryItem &item = row.item;
    switch (role) {
    case ItemIdRole:
        return item.id;
    case KindRole:
        return kindName(item.type.kind());
    case TextRole:
        return itemText(item);
    case ThinkingRole: {
        if (item.type.kind() != model::ChatItemKind::thinking)
            return QVariantMap();
        const ThinkingView view = thinkingView(itemText(item));
        return QVariantMap{{QStringLiteral("collapsed"), view.collapsed},
                           {QStringLiteral("expandable"), view.expandable}};
    }
    case ToolRole:
        if (const model::ToolCallItem *tool = item.toolCall()) {
            if (!row.tool)
                row.tool = toolRowView(*tool, m_agentDescription).toVariant();
            return *row.tool;
        }
        return QVariantMap();
    case ResultRole:
        if (const model::ToolCallItem *tool = item.toolCall()) {
            if (!row.result)
                row.result = toolresults::viewFor(*tool).toVariant();
            return *row.result;
        }
        return QVariantMap();
    case EditInputRole:
        if (const model::ToolCallItem *tool = item.toolCall(); tool && tool->name == u"Edit") {
            toolresults::ResultView view;
            view.value = toolresults::editInputDiffView(tool->input);
            return view.toVariant();
        }
        return QVariantMap();
    case ExpandedRole:
        return row.expanded;
    default:
        return {};
    }
}

bool ChatMessageListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != ExpandedRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    Row &row = rowAt(index.row());
    if (row.expanded == value.toBool())
        return true;
    row.expanded = value.toBool();
    emit dataChanged(index, index, {ExpandedRole});
    return true;
}

void ChatMessageListModel::toggleExpanded(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex at = index(row);
    setData(at, !rowAt(row).expanded, ExpandedRole);
}

void ChatMessageListModel::update(qsizetype row, const model::ChatHistoryItem &item)
{
    Row &r = rowAt(row);
    if (r.item == item)
        return;
    r.item = item;
    r.tool.reset();
    r.result.reset();
    const QModelIndex at = index(int(row));
    emit dataChanged(at, at);
}

void ChatMessageListModel::insertRows(qsizetype row, std::vector<Row> rows)
{
    // Model row `row` is vector index size-1-row: newer rows go after it.
    const qsizetype at = qsizetype(m_rows.size()) - row;
    m_rows.insert(m_rows.begin() + at, std::make_move_iterator(rows.rbegin()),
                  std::make_move_iterator(rows.rend()));
}

void ChatMessageListModel::eraseRows(qsizetype first, qsizetype last)
{
    const qsizetype size = qsizetype(m_rows.size());
    m_rows.erase(m_rows.begin() + (size - 1 - last), m_rows.begin() + (size - first));
}

void ChatMessageListModel::setItems(const model::ChatItemList &items)
{
    if (items.isSharedWith(m_items))
        return;
    const qsizetype newCount = items.size();
    const qsizetype oldCount = qsizetype(m_rows.size());
    // Item k of a list (oldest first) is row count-1-k.
    auto wanted = [&](qsizetype row) -> const model::ChatHistoryItem & {
        return items.at(newCount - 1 - row);
    };

    // The oldest items the two lists have in common, by id: whole chunks the
    // lists share are equal without a look at their items.
    qsizetype oldest = 0;
    const qsizetype limit = std::min(oldCount, newCount);
    while (oldest < limit) {
        const qsizetype chunk = oldest / model::ChatItemList::ChunkSize;
        if (oldest % model::ChatItemList::ChunkSize == 0 &&
            oldest + model::ChatItemList::ChunkSize <= limit && items.sharesChunk(m_items, chunk)) {
            oldest += model::ChatItemList::ChunkSize;
            continue;
        }
        if (rowAt(oldCount - 1 - oldest).item.id != items.at(oldest).id)
            break;
        update(oldCount - 1 - oldest, items.at(oldest));
        ++oldest;
    }
    // The newest items in common.
    qsizetype newest = 0;
    while (newest < oldCount - oldest && newest < newCount - oldest &&
           rowAt(newest).item.id == wanted(newest).id) {
        update(newest, wanted(newest));
        ++newest;
    }

    // The middle: rows [newest, end) where end leaves the `oldest` common rows.
    if (newest < newCount - oldest || newest < oldCount - oldest) {
        QSet<QString> keep;
        for (qsizetype row = newest; row < newCount - oldest; ++row)
            keep.insert(wanted(row).id);
        // Removals, last first, in runs.
        for (qsizetype row = oldCount - oldest - 1; row >= newest;) {
            if (keep.contains(rowAt(row).item.id)) {
                --row;
                continue;
            }
            qsizetype first = row;
            while (first - 1 >= newest && !keep.contains(rowAt(first - 1).item.id))
                --first;
            beginRemoveRows({}, int(first), int(row));
            eraseRows(first, row);
            endRemoveRows();
            row = first - 1;
        }
        QSet<QString> present; // ids of the rows that stay
        for (qsizetype row = newest; row < qsizetype(m_rows.size()) - oldest; ++row)
            present.insert(rowAt(row).item.id);
        // Moves and inserts, in the new order.
        for (qsizetype row = newest; row < newCount - oldest; ++row) {
            const model::ChatHistoryItem &item = wanted(row);
            const qsizetype end = qsizetype(m_rows.size()) - oldest;
            if (row < end && rowAt(row).item.id == item.id) {
                update(row, item);
                continue;
            }
            qsizetype from = -1;
            if (present.contains(item.id)) {
                for (qsizetype j = row + 1; j < end; ++j) {
                    if (rowAt(j).item.id == item.id) {
                        from = j;
                        break;
                    }
                }
            }
            if (from >= 0) {
                beginMoveRows({}, int(from), int(from), {}, int(row));
                std::vector<Row> moved;
                moved.push_back(std::move(rowAt(from)));
                eraseRows(from, from);
                insertRows(row, std::move(moved));
                endMoveRows();
                update(row, item);
                continue;
            }
            // A run of new items goes in at once.
            qsizetype last = row;
            while (last + 1 < newCount - oldest && !present.contains(wanted(last + 1).id))
                ++last;
            beginInsertRows({}, int(row), int(last));
            std::vector<Row> added;
            added.reserve(std::size_t(last - row + 1));
            for (qsizetype r = row; r <= last; ++r)
                added.push_back(Row{wanted(r), false, {}, {}});
            insertRows(row, std::move(added));
            endInsertRows();
            row = last;
        }
        // Rows left over only when an id came twice.
        const qsizetype leftover = qsizetype(m_rows.size()) - newCount;
        if (leftover > 0) {
            const qsizetype first = newCount - oldest;
            beginRemoveRows({}, int(first), int(first + leftover - 1));
            eraseRows(first, first + leftover - 1);
            endRemoveRows();
        }
    }
    m_items = items;
}

} // namespace halcyra::chat
