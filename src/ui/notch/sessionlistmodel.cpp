#include "ui/notch/sessionlistmodel.h"

#include "ui/notch/sessionrow.h"

namespace halcyra::ui::notch {

SessionListModel::SessionListModel(QObject *parent) : KeyedListModel(parent) {}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const model::SessionState &session = m_rows[index.row()];
    if (role == IdRole)
        return session.id();
    if (role == SessionIdRole)
        return session.sessionId;
    if (role == PhaseRole)
        return session.phase.name();
    if (role == CompletedRole)
        return index.row() >= m_active.size();
    const SessionRowView row = SessionRowView::of(session);
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case TitleDimmedRole:
        return row.titleDimmed;
    case StatusTextRole:
        return row.statusText;
    case StatusToneRole:
        return int(row.statusTone);
    case DetailRole:
        return row.detail.value_or(QString());
    case AccentRole:
        return int(row.accent);
    case NeedsUserRole:
        return row.needsUser;
    case HookMissingRole:
        return row.hookMissing;
    case MeterRole:
        return int(row.meter);
    case MeterFractionRole:
        return row.meterFraction;
    case MeterOpacityRole:
        return row.meterOpacity;
    case AccessibilityValueRole:
        return row.accessibilityValue;
    case HasTooltipRole:
        return row.hasTooltip;
    case TooltipModelRole:
        return row.tooltipModel;
    case TooltipContextRole:
        return row.tooltipContext;
    case TooltipCacheReadRole:
        return row.tooltipCacheRead;
    default:
        return {};
    }
}

QHash<int, QByteArray> SessionListModel::roleNames() const
{
    return {
        {IdRole, "rowId"},
        {SessionIdRole, "sessionId"},
        {PhaseRole, "phase"},
        {TitleRole, "title"},
        {TitleDimmedRole, "titleDimmed"},
        {StatusTextRole, "statusText"},
        {StatusToneRole, "statusTone"},
        {DetailRole, "detail"},
        {AccentRole, "accent"},
        {NeedsUserRole, "needsUser"},
        {HookMissingRole, "hookMissing"},
        {MeterRole, "meter"},
        {MeterFractionRole, "meterFraction"},
        {MeterOpacityRole, "meterOpacity"},
        {AccessibilityValueRole, "accessibilityValue"},
        {HasTooltipRole, "hasTooltip"},
        {TooltipModelRole, "tooltipModel"},
        {TooltipContextRole, "tooltipContext"},
        {TooltipCacheReadRole, "tooltipCacheRead"},
        {CompletedRole, "completed"},
    };
}

std::optional<model::SessionState> SessionListModel::sessionAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows[row];
}

void SessionListModel::setInstances(const SessionList &instances)
{
    const SessionList sorted = sortByUrgency(instances);
    m_active = activeSessions(sorted);
    m_completed = completedSessions(sorted);
    m_hasInstances = !instances.isEmpty();
    apply();
}

void SessionListModel::setShowCompleted(bool show)
{
    if (show == m_showCompleted)
        return;
    m_showCompleted = show;
    apply();
    emit showCompletedChanged();
}

void SessionListModel::apply()
{
    SessionList target = m_active;
    if (m_showCompleted)
        target += m_completed;

    QStringList oldIds;
    QSet<QString> hadRow, wasCompleted;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        oldIds.append(m_rows[i].id());
        hadRow.insert(oldIds.last());
        if (i >= m_displayedActive)
            wasCompleted.insert(m_rows[i].id());
    }
    mergeList(m_rows, target, [](const model::SessionState &s) { return s.id(); });
    m_displayedActive = m_active.size();

    // A row's completed flag follows from the group sizes: rows that kept
    // their session but crossed into or out of the completed group.
    QStringList newIds;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const QString id = m_rows[i].id();
        newIds.append(id);
        if (hadRow.contains(id) && (i >= m_displayedActive) != wasCompleted.contains(id))
            emit dataChanged(index(int(i)), index(int(i)), {CompletedRole});
    }
    emit layoutSummaryChanged();
    if (newIds != oldIds)
        emit displayedIdsChanged();
}

} // namespace halcyra::ui::notch
