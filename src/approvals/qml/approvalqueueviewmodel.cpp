#include "approvalqueueviewmodel.h"

#include "approvals/inputrequest.h"
#include "model/excerpt.h"
#include "model/sessionidentity.h"
#include "model/text.h"
#include "model/tooldisplay.h"
#include "ui/theme/palette.h"

using namespace std::chrono_literals;

namespace halcyra::approvals {

namespace {

using Kind = model::SessionPhase::Kind;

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

QString contextDetail(const model::SessionState &s)
{
    switch (s.phase.kind()) {
    case Kind::idle:
        return QStringLiteral("Idle");
    case Kind::processing:
    case Kind::compacting:
        return s.conversationInfo->lastToolName
                   ? QStringLiteral("Processing... ") + *s.conversationInfo->lastToolName
                   : QStringLiteral("Processing...");
    case Kind::waitingForInput:
        return QStringLiteral("Done · waiting for input");
    default:
        return QString();
    }
}

} // namespace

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
    default:
        return {};
    }
}

QHash<int, QByteArray> ApprovalRowsModel::roleNames() const
{
    return {
        {ToolUseIdRole, "toolUseId"}, {TitleRole, "title"},     {SummaryRole, "summary"},    {AgeRole, "age"},
        {HighRiskRole, "highRisk"},   {FocusedRole, "focused"}, {SessionIdRole, "sessionId"}};
}

void ApprovalRowsModel::setRows(const QList<Row> &rows)
{
    // Merged by session and tool-use id: rows keep their delegates while
    // their request stays, and only the texts that changed are reported.
    const auto keyOf = [](const Row &r) { return std::pair(r.sessionId, r.toolUseId); };
    const std::optional<std::pair<QString, QString>> focused =
        m_rows.isEmpty() ? std::nullopt : std::optional(keyOf(m_rows.first()));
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
        return roles.isEmpty() ? ui::models::ChangedRoles() : roles; // the session is in the key
    });
    // The focused row is always the first: tell the one that left that place too.
    if (m_rows.isEmpty() || keyOf(m_rows.first()) == focused)
        return;
    emit dataChanged(index(0), index(0), {FocusedRole});
    for (qsizetype i = 1; i < m_rows.size(); ++i) {
        if (keyOf(m_rows[i]) == focused) {
            emit dataChanged(index(int(i)), index(int(i)), {FocusedRole});
            break;
        }
    }
}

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
}

ApprovalQueueViewModel::ApprovalQueueViewModel(SessionAnswers &answers, Navigation &panel,
                                               platform::Clock &clock, QObject *parent)
    : QObject(parent), m_answers(answers), m_panel(panel), m_clock(clock)
{
}

void ApprovalQueueViewModel::setSessions(const QList<model::SessionState> &sessions)
{
    m_sessions = sessions;
    m_pending = heldRequests(sessions);
    rebuildRows();
    if (m_onScreen)
        closeWhenEmpty();
}

void ApprovalQueueViewModel::closeWhenEmpty()
{
    if (m_pending.isEmpty() && m_panel.isShowing(NotchContentKind::ApprovalQueue))
        m_panel.close(NotchCloseReason::Explicit);
}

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
    m_onScreen = false;
    m_tickTask.cancel();
}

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
    rebuildRows();
    closeWhenEmpty();
}

bool ApprovalQueueViewModel::isHighRisk(const HeldRequest &r) const
{
    return model::isHighRiskCommand(r.context.toolName, r.context.toolInput);
}

QString ApprovalQueueViewModel::requestSummary(const HeldRequest &r)
{
    const QString tool = r.context.toolName.isEmpty() ? QStringLiteral("Unknown") : r.context.toolName;
    const ToolInput &input = r.context.toolInput;
    if (!input || input->isEmpty())
        return model::excerpt(tool, model::kLabelExcerpt);
    if (auto command = inputString(input, QStringLiteral("command")))
        return model::excerpt(tool, model::kLabelExcerpt) + QStringLiteral(": ") +
               model::truncatedWithEllipsis(*command, 60);
    if (auto path = inputString(input, QStringLiteral("file_path")))
        return model::excerpt(QString(tool + QStringLiteral(": ") + model::lastPathComponent(*path)),
                              model::kLabelExcerpt);
    return model::excerpt(tool, model::kLabelExcerpt);
}

QString ApprovalQueueViewModel::ageText(qint64 seconds)
{
    return seconds > 59 ? QString::number(seconds / 60) + QStringLiteral("m ago")
                        : QString::number(seconds) + QStringLiteral("s ago");
}

void ApprovalQueueViewModel::rebuildRows()
{
    const QDateTime now = m_clock.now();
    QHash<QString, const model::SessionState *> byId;
    for (const model::SessionState &s : std::as_const(m_sessions))
        if (!byId.contains(s.sessionId))
            byId.insert(s.sessionId, &s);
    QList<ApprovalRowsModel::Row> rows;
    for (const HeldRequest &r : std::as_const(m_pending)) {
        ApprovalRowsModel::Row row;
        row.toolUseId = r.context.toolUseId;
        row.sessionId = r.sessionId;
        // The first session of that id, as the list holds it.
        const auto session = byId.constFind(r.sessionId);
        row.title = session != byId.cend()
                        ? model::excerpt(model::sessionTitle(**session), model::kLabelExcerpt)
                        : model::prefixCharacters(r.sessionId, 8);
        row.summary = requestSummary(r);
        row.age = ageText(r.context.receivedAt.msecsTo(now) / 1000);
        row.highRisk = isHighRisk(r);
        rows << row;
    }
    m_rows.setRows(rows);

    QList<model::SessionState> others;
    for (const model::SessionState &s : std::as_const(m_sessions))
        if (s.phase.kind() != Kind::waitingForApproval)
            others << s;
    std::stable_sort(others.begin(), others.end(),
                     [](const model::SessionState &a, const model::SessionState &b) {
                         return contextRank(a.phase.kind()) < contextRank(b.phase.kind());
                     });
    QList<ContextSessionsModel::Row> context;
    for (const model::SessionState &s : std::as_const(others)) {
        const model::SessionIdentity identity = model::SessionIdentity::of(s);
        context << ContextSessionsModel::Row{s.id(),
                                             s.sessionId,
                                             model::excerpt(identity.title, model::kLabelExcerpt),
                                             contextDetail(s),
                                             ui::theme::statusColor(identity.status),
                                             identity.dotGlows};
    }
    m_context.setRows(context);
    emit changed();
}

QString ApprovalQueueViewModel::summaryText() const
{
    int processing = 0, done = 0, idle = 0;
    for (const model::SessionState &s : m_sessions) {
        switch (s.phase.kind()) {
        case Kind::processing:
        case Kind::compacting:
            ++processing;
            break;
        case Kind::waitingForInput:
            ++done;
            break;
        case Kind::idle:
            ++idle;
            break;
        default:
            break;
        }
    }
    QStringList parts;
    const std::pair<int, const char *> counts[] = {
        {processing, " processing"}, {int(m_pending.size()), " pending"}, {done, " done"}, {idle, " idle"}};
    for (const auto &[n, label] : counts)
        if (n != 0)
            parts << QString::number(n) + QLatin1String(label);
    return QString::number(m_sessions.size()) + QStringLiteral(" sessions: ") +
           parts.join(QStringLiteral(", "));
}

int ApprovalQueueViewModel::safeCount() const
{
    return int(std::count_if(m_pending.cbegin(), m_pending.cend(),
                             [this](const HeldRequest &r) { return !isHighRisk(r); }));
}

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
    if (find(sessionId, toolUseId))
        m_answers.answer(PermissionReply::allow(sessionId, toolUseId), this, {});
}

void ApprovalQueueViewModel::deny(const QString &sessionId, const QString &toolUseId)
{
    if (find(sessionId, toolUseId))
        m_answers.answer(PermissionReply::deny(sessionId, toolUseId), this, {});
}

void ApprovalQueueViewModel::requestBatch()
{
    m_batchIds.clear();
    for (const HeldRequest &r : std::as_const(m_pending))
        if (!isHighRisk(r))
            m_batchIds << std::pair(r.sessionId, r.context.toolUseId);
    m_showBatchConfirm = true;
    emit batchChanged();
    m_batchHide = m_clock.schedule(3000ms, this, [this] {
        m_showBatchConfirm = false;
        m_batchIds.clear();
        emit batchChanged();
    });
}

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
    m_showBatchConfirm = false;
    m_batchIds.clear();
    emit batchChanged();
}

void ApprovalQueueViewModel::focusSession(const QString &sessionId)
{
    m_panel.showChat(sessionId);
}

} // namespace halcyra::approvals
