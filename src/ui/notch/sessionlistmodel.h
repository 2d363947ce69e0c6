#pragma once

#include "ui/models/keyedlistmodel.h"
#include "ui/notch/sessionorder.h"

#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::notch {

// The rows of the session list: the active sessions in urgency order, then,
// while the completed group is expanded, the idle ones. New lists are merged
// by session id (rows move, appear, go and change in place; never a reset).
class SessionListModel : public models::KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the root view")
    Q_PROPERTY(int count READ rowCount NOTIFY layoutSummaryChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY layoutSummaryChanged)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY layoutSummaryChanged)
    Q_PROPERTY(bool hasSessions READ hasSessions NOTIFY layoutSummaryChanged)
    Q_PROPERTY(bool showCompleted READ showCompleted WRITE setShowCompleted NOTIFY showCompletedChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SessionIdRole,
        PhaseRole,
        TitleRole,
        TitleDimmedRole,
        StatusTextRole,
        StatusToneRole, // a SessionRowLook.StatusTone
        DetailRole,     // empty: no detail line
        AccentRole,     // a SessionRowLook.Accent
        NeedsUserRole,
        HookMissingRole,
        MeterRole, // a SessionRowLook.Meter
        MeterFractionRole,
        MeterOpacityRole,
        AccessibilityValueRole,
        HasTooltipRole,
        TooltipModelRole,
        TooltipContextRole,
        TooltipCacheReadRole,
        CompletedRole, // the row belongs to the completed group
    };

    explicit SessionListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Every session the monitor knows, ended ones included, in its order.
    void setInstances(const SessionList &instances);
    const SessionList &displayedSessions() const { return m_rows; }
    std::optional<model::SessionState> sessionAt(int row) const;

    int activeCount() const { return int(m_active.size()); }
    int completedCount() const { return int(m_completed.size()); }
    bool hasSessions() const { return m_hasInstances; }
    bool showCompleted() const { return m_showCompleted; }
    void setShowCompleted(bool show);
    Q_INVOKABLE void toggleCompleted() { setShowCompleted(!m_showCompleted); }

Q_SIGNALS:
    void layoutSummaryChanged();
    void showCompletedChanged();
    // The ids of the displayed rows changed (join, leave or move).
    void displayedIdsChanged();

private:
    void apply();

    SessionList m_active;
    SessionList m_completed;
    SessionList m_rows;
    qsizetype m_displayedActive = 0; // active rows among m_rows
    bool m_hasInstances = false;
    bool m_showCompleted = false;
};

} // namespace halcyra::ui::notch
