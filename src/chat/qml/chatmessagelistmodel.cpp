/*
 * Serves a session's chat items to the list view as rows, newest first, while the vector behind
 * them stays oldest first; rowAt, insertRows and eraseRows translate between model row and vector
 * index. setItems merges each new item list by id through mergeRows, with an Ops adapter whose
 * callbacks edit m_rows in place, then keeps that list so the next call can compare chunks against
 * it. data builds the tool, result and edit-input views lazily into each row's mutable caches, and
 * an item that changes clears them.
 */
#include "chat/qml/chatmessagelistmodel.h"

#include "toolresults/resultviews.h"

namespace halcyra::chat {

namespace {

// A value outside the listed kinds gives an empty string.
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
    case model::ChatItemKind::compacted:
        return QStringLiteral("compacted");
    }
    return {};
}

// A user record that only tells of a finished background task is shown as
// a quiet line, not as something the user wrote.
std::optional<QString> noticeLine(const model::ChatHistoryItem &item)
{
    // Only user records can be notices; any other kind, and user text that is not a task
    // notification, gives nullopt.
    if (const auto *user = item.type.get<model::UserChatText>())
        return taskNotificationLine(user->text);
    return std::nullopt;
}

QString itemText(const model::ChatHistoryItem &item)
{
    // A notice's text is its short line, so TextRole agrees with the "line" kind that data reports
    // for it.
    if (const auto *user = item.type.get<model::UserChatText>())
        return taskNotificationLine(user->text).value_or(user->text);
    if (const auto *assistant = item.type.get<model::AssistantChatText>())
        return assistant->text;
    if (const auto *thinking = item.type.get<model::ThinkingChatText>())
        return thinking->text;
    if (const auto *compacted = item.type.get<model::CompactedChatMark>())
        return compacted->summary;
    // Kinds with no text here, such as tool calls and interrupted marks, give an empty string.
    return {};
}

} // namespace

ChatMessageListModel::ChatMessageListModel(QObject *parent) : KeyedListModel(parent) {}

int ChatMessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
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
    // Model row 0 is the newest item, which rowAt reads from the vector's end.
    const Row &row = rowAt(index.row());
    const model::ChatHistoryItem &item = row.item;
    switch (role) {
    case ItemIdRole:
        return item.id;
    case KindRole:
        // A task-notification user record reports "line" instead of "user", so the delegate draws
        // it as a quiet line.
        return noticeLine(item) ? QStringLiteral("line") : kindName(item.type.kind());
    case TextRole:
        return itemText(item);
    case ThinkingRole:
        // Rows that are not thinking get a default ThinkingView, so the role always holds that
        // type.
        if (item.type.kind() != model::ChatItemKind::thinking)
            return QVariant::fromValue(ThinkingView());
        return QVariant::fromValue(thinkingView(itemText(item)));
    case ToolRole:
        if (const model::ToolCallItem *tool = item.toolCall()) {
            // Built once per item and kept in the mutable cache; setItems resets it when the item
            // changes.
            if (!row.tool)
                row.tool = toolRowView(*tool, m_agentDescription);
            return QVariant::fromValue(*row.tool);
        }
        return QVariant::fromValue(ToolRowView());
    case ResultRole:
        if (const model::ToolCallItem *tool = item.toolCall()) {
            if (!row.result)
                row.result = toolresults::viewFor(*tool).toVariant();
            return *row.result;
        }
        // Rows without a tool call give an empty map.
        return QVariantMap();
    case EditInputRole:
        // Only calls named Edit have a proposed diff; it is wrapped in a ResultView, so QML reads
        // it through the same toVariant as a result.
        if (const model::ToolCallItem *tool = item.toolCall(); tool && tool->name == u"Edit") {
            if (!row.editInput) {
                toolresults::ResultView view;
                view.value = toolresults::editInputDiffView(tool->input);
                row.editInput = view.toVariant();
            }
            return *row.editInput;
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
    // Setting the value the row already has succeeds without a dataChanged signal.
    if (row.expanded == value.toBool())
        return true;
    row.expanded = value.toBool();
    emit dataChanged(index, index, {ExpandedRole});
    return true;
}

void ChatMessageListModel::toggleExpanded(int row)
{
    // Rows out of range are ignored.
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex at = index(row);
    setData(at, !rowAt(row).expanded, ExpandedRole);
}

void ChatMessageListModel::refreshAgentDescriptions()
{
    for (qsizetype row = 0; row < qsizetype(m_rows.size()); ++row) {
        Row &r = rowAt(row);
        const model::ToolCallItem *tool = r.item.toolCall();
        // Only AgentOutputTool rows whose view was already built can show a stale description;
        // unbuilt ones read the lookup when ToolRole is first asked for.
        if (!tool || tool->name != u"AgentOutputTool" || !r.tool)
            continue;
        const ToolRowView view = toolRowView(*tool, m_agentDescription);
        // The lookup feeds only the subtitle, so an equal subtitle means nothing to redraw.
        if (view.subtitle == r.tool->subtitle)
            continue;
        r.tool = view;
        emit dataChanged(index(int(row)), index(int(row)), {ToolRole});
    }
}

void ChatMessageListModel::insertRows(qsizetype row, std::vector<Row> rows)
{
    // Model row `row` is vector index size-1-row: newer rows go after it.
    const qsizetype at = qsizetype(m_rows.size()) - row;
    // `rows` arrive newest first and are inserted reversed, so the oldest lands at `at`: with 5
    // rows and `row` 2, `at` is 3, and two added rows take vector indices 3 and 4, model rows 3
    // and 2 of the new 7.
    m_rows.insert(m_rows.begin() + at, std::make_move_iterator(rows.rbegin()),
                  std::make_move_iterator(rows.rend()));
}

void ChatMessageListModel::eraseRows(qsizetype first, qsizetype last)
{
    const qsizetype size = qsizetype(m_rows.size());
    // Model rows first..last are vector indices size-1-last through size-1-first: with 5 rows,
    // erasing model rows 1..2 erases indices 2 and 3.
    m_rows.erase(m_rows.begin() + (size - 1 - last), m_rows.begin() + (size - first));
}

void ChatMessageListModel::setItems(const model::ChatItemList &items)
{
    // Data shared with the list already shown means no row can differ.
    if (items.isSharedWith(m_items))
        return;
    const qsizetype newCount = items.size();
    const qsizetype oldCount = qsizetype(m_rows.size());

    // The oldest items of both lists that sit in chunks the lists share are
    // the same without a look at them: the merge leaves those rows alone.
    qsizetype shared = 0;
    const qsizetype limit = std::min(oldCount, newCount);
    // Counts whole chunks from the oldest item while both lists hold a full chunk there and share
    // it, stopping at the first chunk that differs.
    while (shared + model::ChatItemList::ChunkSize <= limit &&
           items.sharesChunk(m_items, shared / model::ChatItemList::ChunkSize))
        shared += model::ChatItemList::ChunkSize;

    // Rows by model row (newest first); item k of a list (oldest first) is row count-1-k.
    struct Ops
    {
        ChatMessageListModel &model;
        const model::ChatItemList &items;
        qsizetype newCount;
        // Both sides are keyed by item id; targetKey reads position i of the new list in model
        // order, so i of 0 is items.at(newCount-1), the newest.
        const QString &key(qsizetype row) const { return model.rowAt(row).item.id; }
        const QString &targetKey(qsizetype i) const { return items.at(newCount - 1 - i).id; }
        ui::models::ChangedRoles update(qsizetype row, qsizetype i)
        {
            Row &r = model.rowAt(row);
            const model::ChatHistoryItem &item = items.at(newCount - 1 - i);
            // An equal item keeps the row and its cached views; nullopt tells the merge nothing
            // changed.
            if (r.item == item)
                return std::nullopt;
            // Any other change drops the cached views built from the old item and returns an empty
            // role list instead of nullopt, so the row counts as changed.
            r.item = item;
            r.tool.reset();
            r.result.reset();
            r.editInput.reset();
            return QList<int>();
        }
        void insert(qsizetype row, qsizetype first, qsizetype last)
        {
            std::vector<Row> added;
            added.reserve(std::size_t(last - first + 1));
            // Target positions first..last run from newer to older, so `added` is newest first, as
            // insertRows expects; new rows start collapsed with empty caches.
            for (qsizetype i = first; i <= last; ++i)
                added.push_back(Row{items.at(newCount - 1 - i), false, {}, {}, {}});
            model.insertRows(row, std::move(added));
        }
        void remove(qsizetype first, qsizetype last) { model.eraseRows(first, last); }
        void move(qsizetype from, qsizetype to)
        {
            std::vector<Row> moved;
            // The row is moved out, its slot erased, and it is put back at `to`, read as a model
            // row of the list after the erase.
            moved.push_back(std::move(model.rowAt(from)));
            model.eraseRows(from, from);
            model.insertRows(to, std::move(moved));
        }
    } ops{*this, items, newCount};
    mergeRows(ops, newCount, ui::models::MergeHints{shared});
    // Kept so the next call's isSharedWith and sharesChunk compare against the list these rows now
    // show.
    m_items = items;
}

} // namespace halcyra::chat
