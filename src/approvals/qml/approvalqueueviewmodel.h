#pragma once

#include "approvals/ports.h"
#include "model/excerpt.h"
#include "model/sessionstate.h"
#include "platform/clock.h"
#include "ui/models/keyedlistmodel.h"

#include <QColor>
#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace halcyra::approvals {

// The held requests, oldest first, merged by session and tool-use id so rows
// keep their state while their request stays (two sessions may send the same
// tool-use id).
class ApprovalRowsModel : public ui::models::KeyedListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        ToolUseIdRole = Qt::UserRole + 1,
        TitleRole,
        SummaryRole,
        AgeRole,
        HighRiskRole,
        FocusedRole,
        SessionIdRole,
        CommandRole,
        CommandMoreRole
    };
    struct Row
    {
        QString toolUseId;
        QString sessionId;
        QString title;
        QString summary;
        QString age;
        bool highRisk = false;
        // What Allow runs, for a Bash request: its command's first line
        // within kQueueCommandExcerpt (see commandExcerpt) and how many lines
        // follow ("+3 lines"); empty for other tools.
        QString command;
        QString commandMore;
        friend bool operator==(const Row &, const Row &) = default;
    };
    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

// How much of a command a queue row lays out: one line, which the row
// elides at its width (the card and Review show all of it).
inline constexpr model::ExcerptLimits kQueueCommandExcerpt{300, 1};

// A command as its queue row shows it.
struct QueueCommand
{
    QString line; // the first line as commandExcerpt shows it
    QString more; // "+3 lines": the lines after it, or empty
};

// The sessions that are not waiting for approval, busiest first, each with
// what its identity line shows: title, status line, and the phase dot.
class ContextSessionsModel : public ui::models::KeyedListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { SessionIdRole = Qt::UserRole + 1, TitleRole, DetailRole, DotColorRole, DotGlowRole };
    struct Row
    {
        QString id; // the session's identity (pid-sessionId)
        QString sessionId;
        QString title;
        QString detail;
        QColor dotColor;
        bool dotGlow = false;
        friend bool operator==(const Row &, const Row &) = default;
    };
    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }
    // One row at a time, for the sessions a publication names.
    void removeRowAt(qsizetype row);
    void insertRowAt(qsizetype row, const Row &value);
    void setRowAt(qsizetype row, const Row &value);

private:
    QList<Row> m_rows;
};

// Every permission request the hook server holds, across sessions, as the
// published session list shows them (no polling of the server), with
// Allow/Deny through the one answer path, batch approval of the low-risk
// ones, and the other sessions for context.
class ApprovalQueueViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    Q_PROPERTY(int safeCount READ safeCount NOTIFY changed)
    Q_PROPERTY(bool showBatchConfirm READ showBatchConfirm NOTIFY batchChanged)
    Q_PROPERTY(int batchConfirmCount READ batchConfirmCount NOTIFY batchChanged)
    Q_PROPERTY(QAbstractItemModel *requests READ requests CONSTANT)
    Q_PROPERTY(QAbstractItemModel *contextSessions READ contextSessions CONSTANT)
public:
    ApprovalQueueViewModel(SessionAnswers &answers, Navigation &panel, platform::Clock &clock,
                           QObject *parent = nullptr);

    // What Allow on a question or a plan does: opens its card.
    void setCardOpener(CardOpener opener) { m_openCard = std::move(opener); }

    void setSessions(const QList<model::SessionState> &sessions);
    // The same, looking only at the sessions `ids` names (those that changed,
    // came or went since the previous list, the others keeping their order);
    // `places` gives each session id's place in `sessions`. The first list is
    // taken whole.
    void setSessions(const QList<model::SessionState> &sessions, const QHash<QString, qsizetype> &places,
                     const QSet<QString> &ids);

    QString summaryText() const;
    bool isEmpty() const { return m_pending.isEmpty(); }
    int safeCount() const;
    bool showBatchConfirm() const { return m_showBatchConfirm; }
    int batchConfirmCount() const { return int(m_batchIds.size()); }
    QAbstractItemModel *requests() { return &m_rows; }
    QAbstractItemModel *contextSessions() { return &m_context; }

    // The view came on screen / left it: the ages refresh every 0.5 s in between.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // A held request is named by its session and its tool-use id. Allow on a
    // question or a plan opens its card, where it is answered.
    Q_INVOKABLE void approve(const QString &sessionId, const QString &toolUseId);
    Q_INVOKABLE void deny(const QString &sessionId, const QString &toolUseId);
    Q_INVOKABLE void requestBatch();
    Q_INVOKABLE void confirmBatch();
    Q_INVOKABLE void cancelBatch();
    Q_INVOKABLE void focusSession(const QString &sessionId);

    // One refresh: the ages, and the close of an empty queue.
    void tick();

    static QString requestSummary(const HeldRequest &request);
    // The command a request runs once allowed, as its row shows it; empty when it runs none.
    static QueueCommand requestCommand(const HeldRequest &request);
    static QString ageText(qint64 seconds);

signals:
    void changed();
    void batchChanged();

private:
    void rebuildRows();
    void rebuildRequestRows();
    void updateContext(const QList<model::SessionState> &before,
                       const QHash<QString, qsizetype> &placesBefore, const QSet<QString> &ids);
    void count(const model::SessionState &session, int by);
    void scheduleTick();
    void closeWhenEmpty();
    bool isHighRisk(const HeldRequest &r) const;
    // What Approve All approves: a request that is not risky and takes a plain allow.
    bool inBatch(const HeldRequest &r) const;
    std::optional<HeldRequest> find(const QString &sessionId, const QString &toolUseId) const;
    // The confirmation names only requests still held, and goes with the last.
    void keepBatchToHeld();

    SessionAnswers &m_answers;
    Navigation &m_panel;
    CardOpener m_openCard;
    platform::Clock &m_clock;
    QList<model::SessionState> m_sessions;
    QHash<QString, qsizetype> m_places; // the first session of each id
    bool m_seenList = false;
    // The sessions processing, done and idle, for the summary line.
    int m_processing = 0;
    int m_done = 0;
    int m_idle = 0;
    QList<HeldRequest> m_pending;
    // Each row's command as shown, by session and tool-use id: laid out once per request.
    QHash<std::pair<QString, QString>, QueueCommand> m_commands;
    ApprovalRowsModel m_rows;
    ContextSessionsModel m_context;
    bool m_onScreen = false;
    platform::ScheduledTask m_tickTask;
    bool m_showBatchConfirm = false;
    QList<std::pair<QString, QString>> m_batchIds; // (session, tool-use id): what the confirmation names
};

} // namespace halcyra::approvals
