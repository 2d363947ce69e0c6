#pragma once

#include "ui/models/keyedlistmodel.h"
#include "ui/notch/sessionorder.h"
#include "ui/notch/sessionrow.h"

#include <QtQml/qqmlregistration.h>

#include <memory>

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

    // The place of each session id in the monitor's list.
    using Places = QHash<QString, qsizetype>;
    // Every session the monitor knows, ended ones included, in its order.
    void setInstances(const SessionList &instances);
    // The same for a list that differs from the last one taken only in the
    // sessions named in `touched` (changed, come or gone); the sessions in
    // both lists kept their order. Only the named sessions' rows move, come,
    // go or change, and the cost does not grow with the number of rows.
    void updateInstances(const SessionList &instances, std::shared_ptr<const Places> places,
                         const QSet<QString> &touched);
    // The displayed rows' sessions (a copy: for tests and logs).
    SessionList displayedSessions() const;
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
    // Moves one session's row from where its old state put it (none: it was
    // not listed) to where its new state does (none: it is not listed);
    // true when the row came, went or moved.
    bool replace(const model::SessionState *old, const model::SessionState *now, const Places &places);
    static bool listedBefore(const model::SessionState &a, const model::SessionState &b,
                             const Places &places);
    // A row holds its session out of line, so that rows move as pointers,
    // with what it shows made once: the roles read it.
    struct RowData
    {
        model::SessionState session;
        SessionRowView view;
    };
    using Row = std::shared_ptr<const RowData>;
    using Rows = QList<Row>;
    static Row rowOf(const model::SessionState &session);
    static Rows rowsOf(const SessionList &sessions);
    // A role's value for a row (all but CompletedRole, which its place decides).
    static QVariant roleValue(const RowData &data, int role);
    // The roles whose values differ between the two rows (of one session).
    static QList<int> changedRoles(const RowData &before, const RowData &after);
    qsizetype locate(const Rows &group, const model::SessionState &session, const Places &places) const;

    Rows m_active;
    Rows m_completed;
    Rows m_rows;
    // The monitor's list last taken, and its places.
    SessionList m_instances;
    std::shared_ptr<const Places> m_places = std::make_shared<const Places>();
    qsizetype m_displayedActive = 0; // active rows among m_rows
    bool m_hasInstances = false;
    bool m_showCompleted = false;
};

} // namespace halcyra::ui::notch
