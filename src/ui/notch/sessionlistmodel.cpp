/*
 * Keeps the session rows as two urgency-sorted groups, active and completed (idle), and shows the
 * completed group after the active rows only while showCompleted is set. setInstances rebuilds
 * both groups from a full list, and apply merges the result into the displayed rows.
 * updateInstances instead moves, removes or inserts one row per touched session through replace,
 * finding each with the old and new id-to-place maps. Rows are immutable shared snapshots of a
 * session and its view, and comparing two snapshots decides which roles are announced.
 * m_displayedActive counts the displayed active rows, which apply needs to spot rows that crossed
 * groups.
 */
#include "ui/notch/sessionlistmodel.h"

#include "ui/notch/sessionrow.h"

#include <algorithm>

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
    // Completed is not stored: any row past the active group's size is in the completed group.
    if (role == CompletedRole)
        return index.row() >= m_active.size();
    return roleValue(*m_rows[index.row()], role);
}

// Reads a role from one snapshot without the model, so changedRoles can compare two snapshots with
// it. Unknown roles, CompletedRole included, give an invalid QVariant.
QVariant SessionListModel::roleValue(const RowData &data, int role)
{
    const model::SessionState &session = data.session;
    if (role == IdRole)
        return session.id();
    if (role == SessionIdRole)
        return session.sessionId;
    if (role == PhaseRole)
        return session.phase.name();
    const SessionRowView &row = data.view;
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
        // An absent detail reads as an empty string, so absent and empty compare equal.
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
    return m_rows[row]->session;
}

SessionList SessionListModel::displayedSessions() const
{
    SessionList sessions;
    sessions.reserve(m_rows.size());
    for (const Row &row : m_rows)
        sessions.append(row->session);
    return sessions;
}

SessionListModel::Row SessionListModel::rowOf(const model::SessionState &session)
{
    return std::make_shared<const RowData>(RowData{session, SessionRowView::of(session)});
}

SessionListModel::Rows SessionListModel::rowsOf(const SessionList &sessions)
{
    Rows rows;
    rows.reserve(sessions.size());
    for (const model::SessionState &session : sessions)
        rows.append(rowOf(session));
    return rows;
}

// The three roles read from the session itself are compared first. When the whole view compares
// equal, the view's roles are skipped without a roleValue call for each. A title change reports
// both DisplayRole and TitleRole.
QList<int> SessionListModel::changedRoles(const RowData &before, const RowData &after)
{
    QList<int> roles;
    if (before.session.id() != after.session.id())
        roles << IdRole;
    if (before.session.sessionId != after.session.sessionId)
        roles << SessionIdRole;
    if (before.session.phase.name() != after.session.phase.name())
        roles << PhaseRole;
    if (before.view == after.view)
        return roles;
    for (const int role :
         {int(Qt::DisplayRole), int(TitleRole), int(TitleDimmedRole), int(StatusTextRole),
          int(StatusToneRole), int(DetailRole), int(AccentRole), int(NeedsUserRole), int(HookMissingRole),
          int(MeterRole), int(MeterFractionRole), int(MeterOpacityRole), int(AccessibilityValueRole),
          int(HasTooltipRole), int(TooltipModelRole), int(TooltipContextRole), int(TooltipCacheReadRole)}) {
        if (roleValue(before, role) != roleValue(after, role))
            roles << role;
    }
    return roles;
}

void SessionListModel::setInstances(const SessionList &instances)
{
    // Sorting first leaves each group in the order that locate's and replace's binary searches
    // assume.
    const SessionList sorted = sortByUrgency(instances);
    m_active = rowsOf(activeSessions(sorted));
    m_completed = rowsOf(completedSessions(sorted));
    m_hasInstances = !instances.isEmpty();
    auto places = std::make_shared<Places>();
    places->reserve(instances.size());
    // Walking backwards lets an earlier place overwrite a later one: for ids a, b, a the map holds
    // a at 0 and b at 1.
    for (qsizetype i = instances.size() - 1; i >= 0; --i) // an id listed twice: its first place
        places->insert(instances.at(i).sessionId, i);
    m_instances = instances;
    m_places = std::move(places);
    apply();
}

void SessionListModel::updateInstances(const SessionList &instances, std::shared_ptr<const Places> places,
                                       const QSet<QString> &touched)
{
    const auto stateIn = [](const SessionList &list, const Places &at,
                            const QString &id) -> const model::SessionState * {
        const auto it = at.constFind(id);
        return it == at.cend() ? nullptr : &list.at(*it);
    };
    bool idsChanged = false;
    // The sessions that went first, placed by the old list: then every row
    // left belongs to a session of the new list, whose places order them.
    for (const QString &id : touched) {
        // A touched id missing from the new places has left, so replace gets no new state and only
        // removes its row.
        if (!places->contains(id))
            idsChanged |= replace(stateIn(m_instances, *m_places, id), nullptr, *m_places);
    }
    for (const QString &id : touched) {
        // An id new to the list has no old state and is only inserted. An id in neither list does
        // nothing.
        if (const model::SessionState *now = stateIn(instances, *places, id))
            idsChanged |= replace(stateIn(m_instances, *m_places, id), now, *places);
    }
    m_instances = instances;
    m_places = std::move(places);
    m_hasInstances = !instances.isEmpty();
    // replace kept m_rows matching the groups, so the count is set directly. The next apply
    // compares against it.
    m_displayedActive = m_active.size();
    emit layoutSummaryChanged();
    if (idsChanged)
        emit displayedIdsChanged();
}

bool SessionListModel::listedBefore(const model::SessionState &a, const model::SessionState &b,
                                    const Places &places)
{
    // As sortByUrgency orders them: by urgency, within a rank as
    // listedBeforeInRank says, then in the monitor's order.
    const int rankA = urgencyRank(a), rankB = urgencyRank(b);
    // Asking listedBeforeInRank both ways separates "a first", "b first" and a tie, and only a tie
    // reaches the places. An id missing from the map reads as place 0.
    if (rankA != rankB)
        return rankA < rankB;
    if (listedBeforeInRank(a, b))
        return true;
    if (listedBeforeInRank(b, a))
        return false;
    return places.value(a.sessionId) < places.value(b.sessionId);
}

qsizetype SessionListModel::locate(const Rows &group, const model::SessionState &session,
                                   const Places &places) const
{
    const auto it = std::lower_bound(group.cbegin(), group.cend(), session,
                                     [&places](const Row &a, const model::SessionState &b) {
                                         return listedBefore(a->session, b, places);
                                     });
    // The bound holds the row only when the group is ordered as `places` orders this state.
    // Otherwise a linear scan by sessionId finds it, and -1 means the group does not hold it.
    qsizetype i = it - group.cbegin();
    if (i < group.size() && group.at(i)->session.sessionId == session.sessionId)
        return i;
    for (i = 0; i < group.size(); ++i) { // not where its order says: look everywhere
        if (group.at(i)->session.sessionId == session.sessionId)
            return i;
    }
    return -1;
}

bool SessionListModel::replace(const model::SessionState *old, const model::SessionState *now,
                               const Places &places)
{
    using Kind = model::SessionPhase::Kind;
    const auto groupOf = [this](const model::SessionState *s) -> Rows * {
        // Null and ended sessions have no group, so an ended session's row is only removed. Idle
        // goes to completed and every other phase to active.
        if (!s || s->phase.kind() == Kind::ended)
            return nullptr;
        return s->phase.kind() == Kind::idle ? &m_completed : &m_active;
    };
    // Converts a place in a group to a displayed row. Completed places follow every active row and
    // exist only while completed rows are shown. For example, with 3 active rows, completed place
    // 1 is row 4. oldRow is taken before the removal, so m_active.size() still counts the old row.
    const auto rowOf = [this](const Rows *group, qsizetype at) -> qsizetype {
        if (!group || at < 0)
            return -1;
        if (group == &m_active)
            return at;
        return m_showCompleted ? m_active.size() + at : -1;
    };

    Rows *oldGroup = groupOf(old);
    const qsizetype oldAt = oldGroup ? locate(*oldGroup, *old, places) : -1;
    const qsizetype oldRow = rowOf(oldGroup, oldAt);
    if (oldAt >= 0)
        oldGroup->remove(oldAt);
    Rows *newGroup = groupOf(now);
    qsizetype newAt = -1;
    Row row;
    if (newGroup) {
        newAt = std::lower_bound(newGroup->cbegin(), newGroup->cend(), *now,
                                 [&places](const Row &a, const model::SessionState &b) {
                                     return listedBefore(a->session, b, places);
                                 }) -
                newGroup->cbegin();
        row = SessionListModel::rowOf(*now);
        newGroup->insert(newAt, row);
    }
    const qsizetype newRow = rowOf(newGroup, newAt);

    if (oldRow >= 0 && newRow >= 0) {
        if (oldRow != newRow) {
            // Qt counts the destination in the list before the move, so a move downwards passes
            // one past newRow: row 1 to row 3 passes 4.
            beginMoveRows({}, int(oldRow), int(oldRow), {}, int(newRow > oldRow ? newRow + 1 : newRow));
            m_rows.move(oldRow, newRow);
            endMoveRows();
        }
        // Only the roles whose values changed are re-read: a session that
        // changed in what its row does not show (its chat, its activity
        // time) re-binds nothing.
        const QList<int> roles = changedRoles(*m_rows.at(newRow), *row);
        // After the move the old snapshot sits at newRow. Replacing it in place and emitting
        // dataChanged, rather than removing and inserting, keeps the view's delegate.
        m_rows[newRow] = row;
        if (!roles.isEmpty())
            emit dataChanged(index(int(newRow)), index(int(newRow)), roles);
        // A change of content alone returns false, because the displayed ids change only when a
        // row moves, leaves or arrives.
        return oldRow != newRow;
    }
    // Only one side is displayed: the session left, ended, or crossed into or out of the hidden
    // completed group.
    if (oldRow >= 0) {
        beginRemoveRows({}, int(oldRow), int(oldRow));
        m_rows.remove(oldRow);
        endRemoveRows();
        return true;
    }
    if (newRow >= 0) {
        beginInsertRows({}, int(newRow), int(newRow));
        m_rows.insert(newRow, row);
        endInsertRows();
        return true;
    }
    return false;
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
    // mergeList brings m_rows to the target by id. The comparator reports no roles when the same
    // snapshot pointer was kept.
    Rows target = m_active;
    if (m_showCompleted)
        target += m_completed;

    QStringList oldIds;
    QSet<QString> hadRow, wasCompleted;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        oldIds.append(m_rows[i]->session.id());
        hadRow.insert(oldIds.last());
        if (i >= m_displayedActive)
            wasCompleted.insert(m_rows[i]->session.id());
    }
    mergeList(
        m_rows, target, [](const Row &r) { return r->session.id(); },
        [](const Row &a, const Row &b) {
            if (a == b)
                return models::ChangedRoles();
            const QList<int> roles = changedRoles(*a, *b);
            return roles.isEmpty() ? models::ChangedRoles() : models::ChangedRoles(roles);
        });
    // Updated only after the merge, because the loop above needed the count that matched the rows
    // before it.
    m_displayedActive = m_active.size();

    // A row's completed flag follows from the group sizes: rows that kept
    // their session but crossed into or out of the completed group.
    QStringList newIds;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const QString id = m_rows[i]->session.id();
        newIds.append(id);
        // CompletedRole is not among the compared roles, so a row that kept its id but crossed
        // groups is announced here. New rows need no announcement.
        if (hadRow.contains(id) && (i >= m_displayedActive) != wasCompleted.contains(id))
            emit dataChanged(index(int(i)), index(int(i)), {CompletedRole});
    }
    emit layoutSummaryChanged();
    // Compared as ordered lists, so a reordering alone also counts as a change.
    if (newIds != oldIds)
        emit displayedIdsChanged();
}

} // namespace halcyra::ui::notch
