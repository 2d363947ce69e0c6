/*
 * Keeps the approval queue's view state for QML. The held requests (m_pending) become
 * ApprovalRowsModel rows, the sessions not waiting for approval become ContextSessionsModel rows,
 * and per-phase counters feed the summary line. The one-argument setSessions recomputes everything
 * from a full list. The overload taking places and changed ids updates only the named sessions: it
 * merges their requests back into m_pending in HeldOrder and moves their context rows in place.
 * While on screen (appear until disappear), a 500 ms tick refreshes ages and closes the queue
 * panel once nothing is held. Approve, deny and the batch confirmation answer through
 * SessionAnswers.
 */
#include "approvalqueueviewmodel.h"

#include "model/heldorder.h"
#include "platform/logging.h"

#include "approvals/inputrequest.h"
#include "approvals/messagetext.h"
#include "model/excerpt.h"
#include "model/sessionidentity.h"
#include "model/sparse.h"
#include "model/text.h"
#include "model/tooldisplay.h"
#include "ui/theme/palette.h"

#include <algorithm>
#include <functional>
#include <iterator>

using namespace std::chrono_literals;

HALCYRA_DEFINE_LOG(lcApprovalQueue, "ApprovalQueue")

namespace halcyra::approvals {

namespace {

using Kind = model::SessionPhase::Kind;

// Rank of a context row. Busy sessions (processing, compacting) get 0, sessions waiting for input
// get 1, and every other phase gets 2. Lower ranks sort first.
int contextRank(Kind k)
{
    switch (k) {
    case Kind::processing:
    case Kind::compacting:
        return 0;
    case Kind::waitingForInput:
        return 1;
    default:
        return 2;
    }
}

// The second line of a context row. A busy session names its last tool when conversationInfo holds
// one. A phase without its own case gets an empty string.
QString contextDetail(const model::SessionState &s)
{
    switch (s.phase.kind()) {
    case Kind::idle:
        return QStringLiteral("Idle");
    case Kind::processing:
    case Kind::compacting:
        return s.conversationInfo->lastToolName
                   ? QStringLiteral("Processing… ") + *s.conversationInfo->lastToolName
                   : QStringLiteral("Processing…");
    case Kind::waitingForInput:
        return QStringLiteral("Done · waiting for input");
    default:
        return QString();
    }
}

// Builds a context row from the session's identity: the title cut to the label excerpt, the detail
// from contextDetail, and the dot's colour from the identity's status.
ContextSessionsModel::Row contextRow(const model::SessionState &s)
{
    const model::SessionIdentity identity = model::SessionIdentity::of(s);
    return {s.id(),
            s.sessionId,
            model::excerpt(identity.title, model::kLabelExcerpt),
            contextDetail(s),
            ui::theme::statusColor(identity.status),
            identity.dotGlows};
}

// Sessions waiting for approval appear as request rows, so only they are kept out of the context
// list.
bool inContext(const model::SessionState &s)
{
    return s.phase.kind() != Kind::waitingForApproval;
}

// The sessions of a list, looked up by id.
struct SessionsById
{
    const QList<model::SessionState> &sessions;
    const QHash<QString, qsizetype> &places;

    // Returns null when the id is not in places; otherwise returns the session at its stored
    // index.
    const model::SessionState *find(const QString &id) const
    {
        const auto it = places.constFind(id);
        return it == places.cend() ? nullptr : &sessions.at(*it);
    }
    // Where a context row goes: busiest first, then in list order.
    std::pair<int, qsizetype> contextKey(const QString &id) const
    {
        // The key pairs the rank with the list index, so rows of equal rank keep list order. For
        // example, (0, 3) sorts before (1, 0), which sorts before (1, 2).
        const qsizetype place = places.value(id);
        return {contextRank(sessions.at(place).phase.kind()), place};
    }
    // The first context row at or after this key.
    qsizetype contextSlot(const QList<ContextSessionsModel::Row> &rows, std::pair<int, qsizetype> key) const
    {
        // This is a binary search, so the rows must already be ordered by contextKey for the list
        // this lookup reads.
        return std::partition_point(
                   rows.cbegin(), rows.cend(),
                   [&](const ContextSessionsModel::Row &r) { return contextKey(r.sessionId) < key; }) -
               rows.cbegin();
    }
};

} // namespace

// Each role reads a field of the stored row; an invalid or child index gives an empty QVariant.
QVariant ApprovalRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &r = m_rows[index.row()];
    switch (role) {
    case ToolUseIdRole:
        return r.toolUseId;
    case TitleRole:
    case Qt::DisplayRole:
        return r.title;
    case SummaryRole:
        return r.summary;
    case AgeRole:
        return r.age;
    case HighRiskRole:
        return r.highRisk;
    case FocusedRole:
        return index.row() == 0; // the oldest request is the one the keys answer
    case SessionIdRole:
        return r.sessionId;
    case CommandRole:
        return r.command;
    case CommandMoreRole:
        return r.commandMore;
    default:
        return {};
    }
}

// The names QML delegates use to read each role.
QHash<int, QByteArray> ApprovalRowsModel::roleNames() const
{
    return {{ToolUseIdRole, "toolUseId"},    {TitleRole, "title"},
            {SummaryRole, "summary"},        {AgeRole, "age"},
            {HighRiskRole, "highRisk"},      {FocusedRole, "focused"},
            {SessionIdRole, "sessionId"},    {CommandRole, "command"},
            {CommandMoreRole, "commandMore"}};
}

void ApprovalRowsModel::setRows(const QList<Row> &rows)
{
    // Merged by session and tool-use id: rows keep their delegates while
    // their request stays, and only the texts that changed are reported.
    const auto keyOf = [](const Row &r) { return std::pair(r.sessionId, r.toolUseId); };
    // The key of the row in the focused first place before the merge, used to find that row again
    // afterwards.
    const std::optional<std::pair<QString, QString>> focused =
        m_rows.isEmpty() ? std::nullopt : std::optional(keyOf(m_rows.first()));
    // The compare callback returns nullopt for identical rows, and otherwise the roles whose
    // values differ. sessionId and toolUseId are not compared because they make up the key.
    mergeList(m_rows, rows, keyOf, [](const Row &a, const Row &b) -> ui::models::ChangedRoles {
        if (a == b)
            return std::nullopt;
        QList<int> roles;
        if (a.age != b.age)
            roles << AgeRole;
        if (a.title != b.title)
            roles << TitleRole;
        if (a.summary != b.summary)
            roles << SummaryRole;
        if (a.highRisk != b.highRisk)
            roles << HighRiskRole;
        if (a.command != b.command)
            roles << CommandRole;
        if (a.commandMore != b.commandMore)
            roles << CommandMoreRole;
        return roles.isEmpty() ? ui::models::ChangedRoles() : roles; // the session is in the key
    });
    // The focused row is always the first: tell the one that left that place too.
    if (m_rows.isEmpty() || keyOf(m_rows.first()) == focused)
        return;
    // A different row now holds place 0 and gains focus. The loop then looks for the previous
    // first row and, if it is still queued, tells it that it lost focus.
    emit dataChanged(index(0), index(0), {FocusedRole});
    for (qsizetype i = 1; i < m_rows.size(); ++i) {
        if (keyOf(m_rows[i]) == focused) {
            emit dataChanged(index(int(i)), index(int(i)), {FocusedRole});
            break;
        }
    }
}

// Each role reads a field of the stored row; an invalid or child index gives an empty QVariant.
QVariant ContextSessionsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &r = m_rows[index.row()];
    switch (role) {
    case SessionIdRole:
        return r.sessionId;
    case TitleRole:
    case Qt::DisplayRole:
        return r.title;
    case DetailRole:
        return r.detail;
    case DotColorRole:
        return r.dotColor;
    case DotGlowRole:
        return r.dotGlow;
    default:
        return {};
    }
}

QHash<int, QByteArray> ContextSessionsModel::roleNames() const
{
    return {{SessionIdRole, "sessionId"},
            {TitleRole, "title"},
            {DetailRole, "detail"},
            {DotColorRole, "dotColor"},
            {DotGlowRole, "dotGlow"}};
}

void ContextSessionsModel::setRows(const QList<Row> &rows)
{
    // Merged by session: rows move as the sessions' phases reorder them.
    mergeList(m_rows, rows, [](const Row &r) { return r.id; });
    model::shrinkWhenSparse(m_rows);
}

// Removes a single row between the begin and end notifications. updateContext calls it to move
// rows without a full reset.
void ContextSessionsModel::removeRowAt(qsizetype row)
{
    beginRemoveRows({}, int(row), int(row));
    m_rows.removeAt(row);
    endRemoveRows();
}

// Inserts a single row between the begin and end notifications. It is called with the slot found
// by contextSlot, so the order by key is kept.
void ContextSessionsModel::insertRowAt(qsizetype row, const Row &value)
{
    beginInsertRows({}, int(row), int(row));
    m_rows.insert(row, value);
    endInsertRows();
}

// Reports a change only when the row actually differs, so a session whose row stays the same
// causes no redraw.
void ContextSessionsModel::setRowAt(qsizetype row, const Row &value)
{
    if (m_rows.at(row) == value)
        return;
    m_rows[row] = value;
    emit dataChanged(index(int(row)), index(int(row)));
}

ApprovalQueueViewModel::ApprovalQueueViewModel(SessionAnswers &answers, Navigation &panel,
                                               platform::Clock &clock, QObject *parent)
    : QObject(parent), m_answers(answers), m_panel(panel), m_clock(clock)
{
}

// Full rebuild: the places, counters and pending queue are all recomputed from the list. places
// keeps the first index of each session id, so a duplicated id resolves to its earliest entry.
// Setting m_seenList lets later partial updates through.
void ApprovalQueueViewModel::setSessions(const QList<model::SessionState> &sessions)
{
    m_sessions = sessions;
    m_places.clear();
    m_processing = m_done = m_idle = 0;
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        if (!m_places.contains(sessions.at(i).sessionId))
            m_places.insert(sessions.at(i).sessionId, i);
        count(sessions.at(i), 1);
    }
    m_seenList = true;
    // heldRequests returns the requests already sorted by HeldOrder.
    m_pending = heldRequests(sessions);
    keepBatchToHeld();
    rebuildRows();
    // Only a queue on screen closes itself when nothing is held.
    if (m_onScreen)
        closeWhenEmpty();
}

// Partial update. places must index the new list, and ids must name every session that changed,
// arrived or left. Before any full list has been seen, it falls back to the full rebuild.
void ApprovalQueueViewModel::setSessions(const QList<model::SessionState> &sessions,
                                         const QHash<QString, qsizetype> &places, const QSet<QString> &ids)
{
    if (!m_seenList) {
        setSessions(sessions);
        return;
    }
    // The previous list and places are kept for the "was" lookups here and in updateContext.
    const QList<model::SessionState> before = std::exchange(m_sessions, sessions);
    const QHash<QString, qsizetype> placesBefore = std::exchange(m_places, places);
    const SessionsById was{before, placesBefore};
    const SessionsById now{m_sessions, m_places};
    QList<const model::SessionState *> named;
    // The counters change per named id: the old phase is subtracted and the new one added. A
    // session that left is only subtracted; one that arrived is only added.
    for (const QString &id : ids) {
        if (const model::SessionState *old = was.find(id))
            count(*old, -1);
        if (const model::SessionState *session = now.find(id)) {
            count(*session, 1);
            named << session;
        }
    }
    std::sort(named.begin(), named.end()); // list order: they point into one list

    // The named sessions' requests leave the queue and come back in their
    // places, in the order of held requests (model::HeldOrder).
    m_pending.removeIf([&](const HeldRequest &r) { return ids.contains(r.sessionId); });
    QList<HeldRequest> arriving;
    for (const model::SessionState *session : std::as_const(named))
        for (const model::PermissionContext &context : session->heldPermissions)
            arriving.append({session->sessionId, context});
    // std::merge needs both inputs ordered by the same comparison. The arriving requests are
    // sorted by it here, and the pending ones keep their earlier order.
    if (!arriving.isEmpty()) {
        const auto before = [this](const HeldRequest &a, const HeldRequest &b) {
            return model::HeldOrder::of(a.context.receivedAt, m_places.value(a.sessionId),
                                        a.context.toolUseId) <
                   model::HeldOrder::of(b.context.receivedAt, m_places.value(b.sessionId),
                                        b.context.toolUseId);
        };
        std::stable_sort(arriving.begin(), arriving.end(), before);
        QList<HeldRequest> merged;
        merged.reserve(m_pending.size() + arriving.size());
        std::merge(m_pending.cbegin(), m_pending.cend(), arriving.cbegin(), arriving.cend(),
                   std::back_inserter(merged), before);
        m_pending = std::move(merged);
    }
    // Steps run in this order: batch ids whose requests left are dropped, context rows are moved,
    // and request rows are rebuilt. changed is emitted here because rebuildRows, which would emit
    // it, is not called.
    keepBatchToHeld();
    updateContext(before, placesBefore, ids);
    rebuildRequestRows();
    emit changed();
    if (m_onScreen)
        closeWhenEmpty();
}

// rows refers to the live model rows, so every removal or insertion below is seen by the next
// contextSlot search.
void ApprovalQueueViewModel::updateContext(const QList<model::SessionState> &before,
                                           const QHash<QString, qsizetype> &placesBefore,
                                           const QSet<QString> &ids)
{
    const SessionsById was{before, placesBefore};
    const SessionsById now{m_sessions, m_places};
    const QList<ContextSessionsModel::Row> &rows = m_context.rows();
    // A session that keeps its rank keeps its row; the others leave their
    // old place and take their new one.
    QList<qsizetype> leaving;
    QList<std::pair<int, qsizetype>> coming, staying;
    for (const QString &id : ids) {
        const model::SessionState *old = was.find(id);
        const model::SessionState *session = now.find(id);
        const bool wasThere = old && inContext(*old);
        const bool isThere = session && inContext(*session);
        if (wasThere && isThere && contextRank(old->phase.kind()) == contextRank(session->phase.kind())) {
            staying << now.contextKey(id);
            continue;
        }
        // The old slot is searched with the old list's keys, in the rows as they still are before
        // any removal.
        if (wasThere)
            leaving << was.contextSlot(rows, was.contextKey(id));
        if (isThere)
            coming << now.contextKey(id);
    }
    // Rows are removed from the highest index down so that one removal does not shift the next.
    // For example, rows 5 and 2 are removed as 5, then 2.
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (qsizetype row : std::as_const(leaving))
        m_context.removeRowAt(row);
    // Inserted in ascending key order, each slot searched after the previous insertions, so every
    // new row lands among rows already ordered.
    std::sort(coming.begin(), coming.end());
    for (const auto &key : std::as_const(coming))
        m_context.insertRowAt(now.contextSlot(rows, key), contextRow(m_sessions.at(key.second)));
    // Staying rows are looked up by their new key once the moves are done, then refreshed in
    // place.
    for (const auto &key : std::as_const(staying))
        m_context.setRowAt(now.contextSlot(rows, key), contextRow(m_sessions.at(key.second)));
}

// Adds `by` (+1 or -1) to the counter for the session's phase. A session waiting for approval
// changes no counter; the pending count comes from m_pending instead.
void ApprovalQueueViewModel::count(const model::SessionState &session, int by)
{
    switch (session.phase.kind()) {
    case Kind::processing:
    case Kind::compacting:
        m_processing += by;
        break;
    case Kind::waitingForInput:
        m_done += by;
        break;
    case Kind::idle:
        m_idle += by;
        break;
    default:
        break;
    }
}

// Closes the panel only while it shows the approval queue, so another view on the panel is left
// open.
void ApprovalQueueViewModel::closeWhenEmpty()
{
    if (m_pending.isEmpty() && m_panel.isShowing(NotchContentKind::ApprovalQueue))
        m_panel.close(NotchCloseReason::Explicit);
}

// Showing the queue drops any batch confirmation left from before, rebuilds both models and starts
// the tick.
void ApprovalQueueViewModel::appear()
{
    m_onScreen = true;
    m_showBatchConfirm = false;
    m_batchIds.clear();
    emit batchChanged();
    rebuildRows();
    scheduleTick();
}

void ApprovalQueueViewModel::disappear()
{
    // Cancelling the task stops the ticks, and the flag also stops a tick that is already running.
    m_onScreen = false;
    m_tickTask.cancel();
}

// Each tick schedules the next, 500 ms apart, for as long as the queue stays on screen.
void ApprovalQueueViewModel::scheduleTick()
{
    m_tickTask = m_clock.schedule(500ms, this, [this] {
        if (!m_onScreen)
            return;
        tick();
        scheduleTick();
    });
}

void ApprovalQueueViewModel::tick()
{
    // Rebuilding refreshes the age texts, which only the passing time changes.
    rebuildRows();
    closeWhenEmpty();
}

bool ApprovalQueueViewModel::isHighRisk(const HeldRequest &r) const
{
    return model::isHighRiskCommand(r.context.toolName, r.context.toolInput);
}

// Builds the summary line from the tool label followed by a detail. An MCP tool uses its summary
// detail. Otherwise, a command is cut to 60 characters with control characters made visible, or a
// file path shows only its last component. A request without input shows the label alone.
QString ApprovalQueueViewModel::requestSummary(const HeldRequest &r)
{
    // An MCP tool by its server and tool, as its card names it.
    const QString tool =
        r.context.toolName.isEmpty() ? QStringLiteral("Unknown") : model::cardToolLabel(r.context.toolName);
    const ToolInput &input = r.context.toolInput;
    if (!input || input->isEmpty())
        return model::excerpt(tool, model::kLabelExcerpt);
    if (model::mcpToolName(r.context.toolName)) {
        if (const std::optional<QString> what = model::toolSummaryDetail(r.context.toolName, *input))
            return model::excerpt(QString(tool + QStringLiteral(": ") + *what), model::kLabelExcerpt);
    }
    if (auto command = inputString(input, QStringLiteral("command")))
        return model::excerpt(tool, model::kLabelExcerpt) + QStringLiteral(": ") +
               withVisibleControls(model::truncatedWithEllipsis(*command, 60));
    if (auto path = inputString(input, QStringLiteral("file_path")))
        return model::excerpt(QString(tool + QStringLiteral(": ") + model::lastPathComponent(*path)),
                              model::kLabelExcerpt);
    return model::excerpt(tool, model::kLabelExcerpt);
}

// Only a Bash request with a command string gets a command line: the first line of its excerpt,
// plus a count of the further lines in the full command. For example, three newlines give "+3
// lines".
QueueCommand ApprovalQueueViewModel::requestCommand(const HeldRequest &r)
{
    if (r.context.toolName != QLatin1String("Bash"))
        return {};
    const std::optional<QString> command = inputString(r.context.toolInput, QStringLiteral("command"));
    if (!command)
        return {};
    const CommandExcerpt shown = commandExcerpt(*command, kQueueCommandExcerpt);
    const qsizetype after = command->count(u'\n');
    return {shown.text.section(u'\n', 0, 0), after == 0   ? QString()
                                             : after == 1 ? QStringLiteral("+1 line")
                                                          : QStringLiteral("+%1 lines").arg(after)};
}

// Up to 59 seconds reads as "42s ago"; from 60 seconds on it reads in whole minutes, so 125 gives
// "2m ago".
QString ApprovalQueueViewModel::ageText(qint64 seconds)
{
    return seconds > 59 ? QString::number(seconds / 60) + QStringLiteral("m ago")
                        : QString::number(seconds) + QStringLiteral("s ago");
}

// m_commands caches each request's command by session and tool-use id, so an excerpt is built only
// once per request. Replacing the map at the end drops entries for requests that are no longer
// pending.
void ApprovalQueueViewModel::rebuildRequestRows()
{
    const QDateTime now = m_clock.now();
    QList<ApprovalRowsModel::Row> rows;
    QHash<std::pair<QString, QString>, QueueCommand> commands;
    for (const HeldRequest &r : std::as_const(m_pending)) {
        ApprovalRowsModel::Row row;
        row.toolUseId = r.context.toolUseId;
        row.sessionId = r.sessionId;
        // The first session of that id, as the list holds it.
        const auto place = m_places.constFind(r.sessionId);
        // A request whose session is not in the list is titled by the first 8 characters of its
        // session id.
        row.title = place != m_places.cend()
                        ? model::excerpt(model::sessionTitle(m_sessions.at(*place)), model::kLabelExcerpt)
                        : model::prefixCharacters(r.sessionId, 8);
        row.summary = requestSummary(r);
        // The age is in whole seconds since the request arrived, measured against the clock's now.
        row.age = ageText(r.context.receivedAt.msecsTo(now) / 1000);
        row.highRisk = isHighRisk(r);
        const std::pair key(r.sessionId, r.context.toolUseId);
        const auto known = m_commands.constFind(key);
        const QueueCommand command = known != m_commands.cend() ? *known : requestCommand(r);
        row.command = command.line;
        row.commandMore = command.more;
        commands.insert(key, command);
        rows << row;
    }
    m_commands = std::move(commands);
    m_rows.setRows(rows);
}

void ApprovalQueueViewModel::rebuildRows()
{
    // Rebuilds both models. Context rows are the sessions not waiting for approval, stable-sorted
    // by rank so that list order holds within each rank.
    rebuildRequestRows();
    QList<model::SessionState> others;
    for (const model::SessionState &s : std::as_const(m_sessions))
        if (inContext(s))
            others << s;
    std::stable_sort(others.begin(), others.end(),
                     [](const model::SessionState &a, const model::SessionState &b) {
                         return contextRank(a.phase.kind()) < contextRank(b.phase.kind());
                     });
    QList<ContextSessionsModel::Row> context;
    for (const model::SessionState &s : std::as_const(others))
        context << contextRow(s);
    m_context.setRows(context);
    emit changed();
}

// Lists only the nonzero counts, for example "3 sessions: 1 processing, 2 pending". The pending
// figure counts requests, not sessions, so it can be larger than the session count.
QString ApprovalQueueViewModel::summaryText() const
{
    QStringList parts;
    const std::pair<int, const char *> counts[] = {{m_processing, " processing"},
                                                   {int(m_pending.size()), " pending"},
                                                   {m_done, " done"},
                                                   {m_idle, " idle"}};
    for (const auto &[n, label] : counts)
        if (n != 0)
            parts << QString::number(n) + QLatin1String(label);
    return QString::number(m_sessions.size()) +
           (m_sessions.size() == 1 ? QStringLiteral(" session: ") : QStringLiteral(" sessions: ")) +
           parts.join(QStringLiteral(", "));
}

bool ApprovalQueueViewModel::inBatch(const HeldRequest &r) const
{
    // A question or a plan is answered on its card: Approve All approves it no more than Allow does.
    return !isHighRisk(r) && model::takesPlainAllow(r.context.toolName);
}

// The number of requests that Approve All would take right now.
int ApprovalQueueViewModel::safeCount() const
{
    return int(std::count_if(m_pending.cbegin(), m_pending.cend(),
                             [this](const HeldRequest &r) { return inBatch(r); }));
}

// Linear search of the pending queue by both ids.
std::optional<HeldRequest> ApprovalQueueViewModel::find(const QString &sessionId,
                                                        const QString &toolUseId) const
{
    for (const HeldRequest &r : m_pending)
        if (r.context.toolUseId == toolUseId && r.sessionId == sessionId)
            return r;
    return std::nullopt;
}

void ApprovalQueueViewModel::approve(const QString &sessionId, const QString &toolUseId)
{
    const std::optional<HeldRequest> request = find(sessionId, toolUseId);
    if (!request)
        return;
    // A question or a plan is answered on its card, not by a plain allow.
    if (!model::takesPlainAllow(request->context.toolName)) {
        // When m_openCard is unset, opened is false and nothing else happens.
        const bool opened = m_openCard && m_openCard(sessionId, toolUseId);
        qCInfo(lcApprovalQueue).noquote()
            << request->context.toolName << "of" << platform::shortSessionId(sessionId)
            << "is answered on its card" << (opened ? "" : "(none shows it)");
        return;
    }
    m_answers.answer(PermissionReply::allow(sessionId, toolUseId), this, {});
}

void ApprovalQueueViewModel::deny(const QString &sessionId, const QString &toolUseId)
{
    // A request that is not pending is ignored.
    if (find(sessionId, toolUseId))
        m_answers.answer(PermissionReply::deny(sessionId, toolUseId), this, {});
}

void ApprovalQueueViewModel::requestBatch()
{
    // The confirmation stays until it is answered or the queue closes: one
    // that went by itself while the user reached for it left a click on
    // nothing. It names the requests counted when it came, as long as they
    // are held (keepBatchToHeld).
    m_batchIds.clear();
    for (const HeldRequest &r : std::as_const(m_pending))
        if (inBatch(r))
            m_batchIds << std::pair(r.sessionId, r.context.toolUseId);
    m_showBatchConfirm = !m_batchIds.isEmpty();
    emit batchChanged();
}

// Runs only while the confirmation is shown. batchChanged fires only when at least one counted
// request has left the queue.
void ApprovalQueueViewModel::keepBatchToHeld()
{
    if (!m_showBatchConfirm)
        return;
    const qsizetype counted = m_batchIds.size();
    m_batchIds.removeIf([this](const std::pair<QString, QString> &id) { return !find(id.first, id.second); });
    if (m_batchIds.size() == counted)
        return;
    // What Confirm would approve now; none left, no confirmation.
    m_showBatchConfirm = !m_batchIds.isEmpty();
    emit batchChanged();
}

// The ids are copied and the confirmation cleared before approving. approve then skips any request
// that find no longer finds.
void ApprovalQueueViewModel::confirmBatch()
{
    if (!m_showBatchConfirm)
        return;
    // Exactly the requests the confirmation counted, those still held.
    const QList<std::pair<QString, QString>> confirmed = m_batchIds;
    m_showBatchConfirm = false;
    m_batchIds.clear();
    emit batchChanged();
    for (const auto &[sessionId, toolUseId] : confirmed)
        approve(sessionId, toolUseId);
}

void ApprovalQueueViewModel::cancelBatch()
{
    // Dismisses the confirmation without answering anything.
    m_showBatchConfirm = false;
    m_batchIds.clear();
    emit batchChanged();
}

void ApprovalQueueViewModel::focusSession(const QString &sessionId)
{
    // Opens the session's chat in the panel.
    m_panel.showChat(sessionId);
}

} // namespace halcyra::approvals
