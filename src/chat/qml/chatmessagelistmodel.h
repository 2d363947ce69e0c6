#pragma once

#include "chat/qml/chatrows.h"
#include "model/chatitemlist.h"
#include "ui/models/keyedlistmodel.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace halcyra::chat {

// A session's chat items for the chat's list view, newest first (row 0 is
// the newest item, drawn at the bottom). A new list of items is merged in by
// item id: rows are inserted, removed, moved and changed in place, never
// reset, so a row's delegate (its expansion, hover and fading) and the
// scroll position survive every publication.
class ChatMessageListModel : public ui::models::KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        KindRole,      // "user", "assistant", "toolCall", "thinking", "interrupted", "line", "compacted"
        TextRole,      // the message or thinking text; a compaction's summary
        ThinkingRole,  // ThinkingView
        ToolRole,      // ToolRowView
        ResultRole,    // the tool call's result view ({kind, ...}); {} when it has none
        EditInputRole, // a running Edit call's proposed diff
        ExpandedRole,
    };

    explicit ChatMessageListModel(QObject *parent = nullptr);

    void setAgentDescriptionLookup(AgentDescriptionLookup lookup) { m_agentDescription = std::move(lookup); }

    // Merges `items` (oldest first) into the rows.
    void setItems(const model::ChatItemList &items);
    const model::ChatItemList &items() const { return m_items; }

    // Rebuilds the rows whose subtitle names an agent by its description
    // (AgentOutputTool) when the description they show changed.
    void refreshAgentDescriptions();

    // Shows or hides the result of an expandable row.
    Q_INVOKABLE void toggleExpanded(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row
    {
        model::ChatHistoryItem item;
        bool expanded = false;
        // Built on first use, dropped when the item changes.
        mutable std::optional<ToolRowView> tool;
        mutable std::optional<QVariantMap> result;
        mutable std::optional<QVariantMap> editInput; // read where the file holds the edit
    };
    // Rows are kept oldest first, so the newest item is added and taken at
    // the end of the vector; these address them by model row (newest first).
    Row &rowAt(qsizetype row) { return m_rows[std::size_t(qsizetype(m_rows.size()) - 1 - row)]; }
    const Row &rowAt(qsizetype row) const { return m_rows[std::size_t(qsizetype(m_rows.size()) - 1 - row)]; }
    void insertRows(qsizetype row, std::vector<Row> rows); // `rows` newest first
    void eraseRows(qsizetype first, qsizetype last);

    std::vector<Row> m_rows; // oldest first
    model::ChatItemList m_items;
    AgentDescriptionLookup m_agentDescription;
};

} // namespace halcyra::chat
