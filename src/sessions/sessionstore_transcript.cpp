// The transcript side of the store: merging read messages into the chat,
// subagent tools under their Task, interrupts.
#include "sessionstore.h"

#include "platform/logging.h"
#include "sessions/sessionstore_record.h"
#include "transcripts/conversationparser.h"
#include "transcripts/toolresults.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace halcyra::sessions {

using model::ChatHistoryItem;
using model::ChatMessage;
using model::MessageBlock;
using model::SessionPhase;
using model::ToolCallItem;
using model::ToolStatus;

namespace {

// The id the item of a block gets.
QString blockItemId(const ChatMessage &message, const MessageBlock &block, qsizetype index)
{
    const QString position = QString::number(index);
    switch (block.kind()) {
    case model::MessageBlockKind::text:
        return message.id + QStringLiteral("-text-") + position;
    case model::MessageBlockKind::thinking:
        return message.id + QStringLiteral("-thinking-") + position;
    case model::MessageBlockKind::interrupted:
        return message.id + QStringLiteral("-interrupted-") + position;
    case model::MessageBlockKind::compactSummary:
        return message.id + QStringLiteral("-compacted-") + position;
    case model::MessageBlockKind::toolUse:
        return block.get<model::ToolUseBlock>()->id;
    }
    return {};
}

struct ToolOutcomes
{
    const QSet<QString> &completed;
    const QMap<QString, model::TranscriptToolResult> &results;
    const QMap<QString, model::ToolResultData> &structured;

    std::optional<model::ToolResultData> structuredFor(const QString &id) const
    {
        const auto it = structured.constFind(id);
        return it == structured.cend() ? std::nullopt : std::optional(*it);
    }
    model::ToolCompletionResult completionFor(const QString &id) const
    {
        const auto it = results.constFind(id);
        return model::ToolCompletionResult::from(it == results.cend() ? std::nullopt : std::optional(*it),
                                                 structuredFor(id));
    }
};

enum class Completion {
    settleNow, // a finished tool gets its final status in the item itself
    deferred,  // a finished tool stays running; a toolCompleted event settles it
};

// The chat item of one block; none for a duplicate. `existed` tells whether
// an id was in the chat before the merge began.
template <typename Existed>
std::optional<ChatHistoryItem>
makeChatItem(const MessageBlock &block, qsizetype index, const ChatMessage &message, Existed existed,
             const ToolOutcomes &outcomes, model::IdSet &seenIds, Completion completion)
{
    const QString id = blockItemId(message, block, index);
    switch (block.kind()) {
    case model::MessageBlockKind::text: {
        if (existed(id))
            return std::nullopt;
        const QString &text = block.get<model::TextBlock>()->text;
        if (message.role == model::ChatRole::user)
            return ChatHistoryItem{id, model::UserChatText{text}, message.timestamp};
        return ChatHistoryItem{id, model::AssistantChatText{text}, message.timestamp};
    }
    case model::MessageBlockKind::thinking:
        if (existed(id))
            return std::nullopt;
        return ChatHistoryItem{id, model::ThinkingChatText{block.get<model::ThinkingBlock>()->text},
                               message.timestamp};
    case model::MessageBlockKind::interrupted:
        if (existed(id))
            return std::nullopt;
        return ChatHistoryItem{id, model::InterruptedChatMark{}, message.timestamp};
    case model::MessageBlockKind::compactSummary:
        if (existed(id))
            return std::nullopt;
        return ChatHistoryItem{id, model::CompactedChatMark{block.get<model::CompactSummaryBlock>()->summary},
                               message.timestamp};
    case model::MessageBlockKind::toolUse: {
        if (seenIds.contains(id))
            return std::nullopt;
        seenIds.insert(id);
        const model::ToolUseBlock &use = *block.get<model::ToolUseBlock>();
        ToolCallItem call;
        call.name = use.name;
        call.input = use.input;
        call.status = ToolStatus::running;
        call.structuredResult = outcomes.structuredFor(id);
        call.parsedQuestions = use.parsedQuestions;
        if (outcomes.completed.contains(id) && completion == Completion::settleNow) {
            const model::ToolCompletionResult result = outcomes.completionFor(id);
            call.status = result.status;
            call.result = result.result;
        }
        return ChatHistoryItem{id, call, message.timestamp};
    }
    }
    return std::nullopt;
}

// A result read for a call that is already settled: its text and structured
// value are attached; an error turns a success into an error, any other
// status stays.
void attachLateResult(ToolCallItem &call, const model::ToolCompletionResult &completion)
{
    call.result = completion.result;
    call.structuredResult = completion.structuredResult;
    if (call.status == ToolStatus::success && completion.status == ToolStatus::error)
        call.status = ToolStatus::error;
}

// Orders the chat by time, stably; returns whether anything moved.
bool sortByTime(model::ChatItemList &items)
{
    return items.stableSort(
        [](const ChatHistoryItem &a, const ChatHistoryItem &b) { return a.timestamp < b.timestamp; });
}

} // namespace

void SessionStore::handleFileUpdated(const model::FileUpdatePayload &payload)
{
    const auto it = m_sessions.constFind(payload.sessionId);
    if (it == m_sessions.cend())
        return;
    Record &record = **it;
    model::SessionState &session = record.state;
    const QDateTime now = m_services.clock.now();
    const ToolOutcomes outcomes{payload.completedToolIds, payload.toolResults, payload.structuredResults};

    const model::ConversationInfo digest = m_services.parser.parse(session.sessionId, session.cwd);

    if (payload.replacesHistory)
        dropReadHistory(record);

    if (session.needsClearReconciliation) {
        QSet<QString> keep;
        for (const ChatMessage &message : payload.messages) {
            for (qsizetype i = 0; i < message.content.size(); ++i)
                keep.insert(blockItemId(message, message.content.at(i), i));
        }
        // Recent tool calls may be hook placeholders of the new conversation;
        // recent texts can only be transcript messages from before the clear.
        const QDateTime cutOff = now.addMSecs(-ClearKeepWindow.count());
        const qsizetype before = session.chatItems.size();
        session.chatItems.removeIf([&](const ChatHistoryItem &item) {
            return !keep.contains(item.id) && !(item.toolCall() && item.timestamp > cutOff);
        });
        session.toolTracker = model::ToolTracker{};
        session.subagentState = model::SubagentState{};
        // The read after a /clear reports every current result again.
        record.followedAgents.clear();
        session.needsClearReconciliation = false;
        record.reindex();
        qCDebug(lcSession) << "Clear reconciliation: kept" << session.chatItems.size() << "of" << before
                           << "items";
    }

    // The calls hooks announced before the transcript showed them sit at the
    // chat's end. They are taken off and put back where the transcript has
    // them; those it does not show yet go back after everything read.
    QList<ChatHistoryItem> announced = detachPlaceholders(record);
    auto takeAnnounced = [&announced](const QString &id) -> std::optional<ChatHistoryItem> {
        for (qsizetype i = 0; i < announced.size(); ++i) {
            if (announced.at(i).id == id)
                return announced.takeAt(i);
        }
        return std::nullopt;
    };

    const qsizetype existingCount = session.chatItems.size();
    auto existed = [&record, existingCount](const QString &id) {
        const qsizetype position = record.find(id);
        return position >= 0 && position < existingCount;
    };
    for (const ChatMessage &message : payload.messages) {
        for (qsizetype index = 0; index < message.content.size(); ++index) {
            const MessageBlock &block = message.content.at(index);
            if (const auto *use = block.get<model::ToolUseBlock>()) {
                record.placeholders.remove(use->id);
                if (std::optional<ChatHistoryItem> item = takeAnnounced(use->id)) {
                    ToolCallItem *call = item->toolCall();
                    call->name = use->name;
                    call->input = use->input;
                    if (use->parsedQuestions)
                        call->parsedQuestions = use->parsedQuestions;
                    item->timestamp = message.timestamp;
                    record.appendItem(std::move(*item));
                    continue;
                }
                const qsizetype position = record.find(use->id);
                if (position >= 0) {
                    if (!session.chatItems.at(position).toolCall())
                        continue;
                    ChatHistoryItem &item = session.chatItems.mutableItem(position);
                    if (ToolCallItem *call = item.toolCall()) {
                        call->name = use->name;
                        call->input = use->input;
                        if (use->parsedQuestions)
                            call->parsedQuestions = use->parsedQuestions;
                        item.timestamp = message.timestamp;
                    }
                    continue;
                }
            }
            if (auto item = makeChatItem(block, index, message, existed, outcomes,
                                         session.toolTracker.seenIds, Completion::deferred))
                record.appendItem(std::move(*item));
        }
    }

    for (ChatHistoryItem &item : announced)
        record.appendItem(std::move(item));

    if (!payload.isIncremental && sortByTime(session.chatItems))
        record.reindex();
    session.toolTracker.lastSyncTime = now;
    noteAgents(record, payload.structuredResults, payload.messages);
    populateSubagentTools(record, payload.cwd);

    // Tools whose results arrived: settled through the store, one at a time,
    // in chat order. An incremental read names the results it found, so only
    // those calls are looked at, however long the chat. A call already
    // settled (PostToolUse usually comes before the sync that reads its
    // result) only gains the result it lacks.
    auto isOpen = [](const ToolCallItem &call) {
        return call.status == ToolStatus::running || call.status == ToolStatus::waitingForApproval;
    };
    auto lacksResult = [&isOpen](const ToolCallItem &call) {
        return !isOpen(call) && !call.result && !call.structuredResult;
    };
    QStringList finished;
    QList<std::pair<qsizetype, QString>> settled;
    if (payload.isIncremental && payload.newlyCompletedToolIds) {
        QList<std::pair<qsizetype, QString>> open;
        for (const QString &id : *payload.newlyCompletedToolIds) {
            if (!payload.completedToolIds.contains(id))
                continue;
            if (const qsizetype position = record.findToolCall(id, isOpen); position >= 0)
                open.append({position, id});
            else if (const qsizetype done = record.findToolCall(id, lacksResult); done >= 0)
                settled.append({done, id});
        }
        std::sort(open.begin(), open.end());
        for (auto &[position, id] : open)
            finished.append(std::move(id));
    } else {
        for (qsizetype position = 0; position < session.chatItems.size(); ++position) {
            const ChatHistoryItem &item = session.chatItems.at(position);
            const ToolCallItem *call = item.toolCall();
            if (!call || !payload.completedToolIds.contains(item.id))
                continue;
            if (isOpen(*call))
                finished.append(item.id);
            else if (lacksResult(*call))
                settled.append({position, item.id});
        }
    }
    for (const auto &[position, id] : std::as_const(settled)) {
        model::ToolCompletionResult completion = outcomes.completionFor(id);
        ToolCallItem &call = record.toolCallAt(position);
        // A request that ended without an answer from here (its hook went
        // away: "No" in Claude Code's own dialog) takes the text Claude Code
        // wrote for it, so its row can say the call did not run.
        if (!completion.result && completion.status == ToolStatus::interrupted &&
            call.status == ToolStatus::error)
            completion.result = outcomes.results.value(id).content;
        if (completion.result || completion.structuredResult)
            attachLateResult(call, completion);
    }
    for (const QString &id : std::as_const(finished))
        process(model::events::ToolCompleted{payload.sessionId, id, outcomes.completionFor(id)});
    setConversationInfo(record, digest);
}

void SessionStore::dropReadHistory(Record &record)
{
    model::SessionState &session = record.state;
    // Only the calls hooks announced that no read has shown stay: they belong
    // to the conversation going on, whatever file holds it.
    const qsizetype before = session.chatItems.size();
    session.chatItems.removeIf(
        [&record](const ChatHistoryItem &item) { return !record.placeholders.contains(item.id); });
    model::ToolTracker tracker;
    tracker.inProgress = session.toolTracker.inProgress;
    tracker.lastSyncOffset = session.toolTracker.lastSyncOffset;
    tracker.lastSyncTime = session.toolTracker.lastSyncTime;
    for (const ChatHistoryItem &item : session.chatItems)
        tracker.seenIds.insert(item.id);
    for (auto it = tracker.inProgress.keyBegin(); it != tracker.inProgress.keyEnd(); ++it)
        tracker.seenIds.insert(*it);
    session.toolTracker = std::move(tracker);
    // The new file's results name its agents again.
    record.followedAgents.clear();
    record.reindex();
    qCInfo(lcSession).noquote() << "Transcript of" << platform::shortSessionId(session.sessionId)
                                << "replaced: dropped" << before - session.chatItems.size()
                                << "items read from the old one";
}

QList<ChatHistoryItem> SessionStore::detachPlaceholders(Record &record)
{
    model::ChatItemList &items = record.state.chatItems;
    qsizetype first = items.size();
    while (first > 0 && items.at(first - 1).toolCall() &&
           record.placeholders.contains(items.at(first - 1).id))
        --first;
    QList<ChatHistoryItem> detached;
    if (first == items.size())
        return detached;
    for (qsizetype i = first; i < items.size(); ++i)
        detached.append(items.at(i));
    record.firstPosition.removeFrom(items, first);
    items.truncate(first);
    return detached;
}

void SessionStore::noteAgents(Record &record, const QMap<QString, model::ToolResultData> &structuredResults,
                              const QList<ChatMessage> &messages)
{
    const QDateTime now = m_services.clock.now();
    auto follow = [&record](const QString &callId, const QString &agentId) -> Record::FollowedAgent & {
        Record::FollowedAgent &agent = record.followedAgents[callId];
        if (agent.agentId != agentId)
            agent = Record::FollowedAgent{agentId, std::nullopt, 0};
        return agent;
    };
    // A call's result names its agent. A background agent ("async_launched")
    // runs on after it; any other agent has finished when its result is written.
    for (auto it = structuredResults.cbegin(); it != structuredResults.cend(); ++it) {
        const auto *task = it->get<model::TaskResult>();
        if (!task || task->agentId.isEmpty())
            continue;
        Record::FollowedAgent &agent = follow(it.key(), task->agentId);
        if (task->status == QStringLiteral("completed") && !agent.endedAt)
            agent.endedAt = now;
    }
    // A background agent has finished when its notification is written; it
    // may be resumed and notify again, and is then read again.
    for (const ChatMessage &message : messages) {
        if (message.role != model::ChatRole::user)
            continue;
        for (const MessageBlock &block : message.content) {
            const auto *text = block.get<model::TextBlock>();
            if (!text)
                continue;
            if (const auto notice = transcripts::parseTaskNotification(text->text))
                follow(notice->toolUseId, notice->taskId).endedAt = now;
        }
    }
}

bool SessionStore::populateSubagentTools(Record &record, const QString &cwd)
{
    static const QRegularExpression withFraction(QStringLiteral("T\\d{2}:\\d{2}:\\d{2}\\.\\d+"));
    model::SessionState &session = record.state;
    const QDateTime now = m_services.clock.now();
    // The followed agents' calls, in chat order.
    QList<std::pair<qsizetype, QString>> positions;
    for (auto it = record.followedAgents.cbegin(); it != record.followedAgents.cend(); ++it) {
        const qsizetype position = record.findToolCall(
            it.key(), [](const ToolCallItem &call) { return transcripts::isSubagentTool(call.name); });
        if (position >= 0)
            positions.append({position, it.key()});
    }
    std::sort(positions.begin(), positions.end());
    bool changed = false;
    for (const auto &[position, id] : std::as_const(positions)) {
        const ChatHistoryItem &item = session.chatItems.at(position);
        const ToolCallItem *call = item.toolCall();
        Record::FollowedAgent &agent = record.followedAgents[id];

        // Changed only when it differs: the published sessions share the texts.
        auto describe = [&session](const QString &agentId, const QString &description) {
            session.subagentState.agentDescriptions.insert(agentId, description);
        };
        const auto active = session.subagentState.activeTasks.constFind(item.id);
        if (active != session.subagentState.activeTasks.cend() && active->description)
            describe(agent.agentId, *active->description);
        else if (call->input.contains(QStringLiteral("description")))
            describe(agent.agentId, call->input.value(QStringLiteral("description")));

        quint64 version = 0;
        const QList<model::SubagentToolInfo> infos =
            m_services.parser.parseSubagentTools(agent.agentId, cwd, session.sessionId, &version);
        if (infos.isEmpty())
            continue;
        // The call's tools were made from this very transcript: they stand.
        if (version != 0 && agent.version == version && !call->subagentTools.isEmpty())
            continue;
        agent.version = version;
        QList<model::SubagentToolCall> tools;
        tools.reserve(infos.size());
        // A tool without a readable time gets the current time once, and
        // keeps it on later reads.
        auto earlier = [call](const QString &id) {
            for (const model::SubagentToolCall &tool : call->subagentTools) {
                if (tool.id == id)
                    return tool.timestamp;
            }
            return QDateTime();
        };
        for (const model::SubagentToolInfo &info : infos) {
            QDateTime timestamp;
            if (info.timestamp && withFraction.match(*info.timestamp).hasMatch())
                timestamp = QDateTime::fromString(*info.timestamp, Qt::ISODateWithMs);
            if (!timestamp.isValid())
                timestamp = earlier(info.id);
            // A call whose result was read takes its outcome.
            ToolStatus status = ToolStatus::running;
            if (info.isCompleted)
                status = info.isInterrupted ? ToolStatus::interrupted
                         : info.isError     ? ToolStatus::error
                                            : ToolStatus::success;
            tools.append(model::SubagentToolCall{info.id, info.name, info.input, status,
                                                 timestamp.isValid() ? timestamp : now, info.structuredResult,
                                                 info.errorText});
        }
        qCDebug(lcSession).noquote() << "Populated" << infos.size() << "subagent tools for" << call->name
                                     << idPrefix(item.id, 12) << "from agent" << idPrefix(agent.agentId, 8);
        // Last use of `item` and `call`: changing the item may move it to a
        // fresh copy of its chunk. An unchanged list leaves the chunk shared.
        if (call->subagentTools != tools) {
            session.chatItems.mutableItem(position).toolCall()->subagentTools = std::move(tools);
            changed = true;
        }
    }
    // Ended agents are read a last time once they settled, then no more.
    for (auto it = record.followedAgents.begin(); it != record.followedAgents.end();) {
        if (it->endedAt && it->endedAt->msecsTo(now) >= AgentSettle.count())
            it = record.followedAgents.erase(it);
        else
            ++it;
    }
    return changed;
}

void SessionStore::handleSubagentEvent(const model::SessionEvent &event)
{
    const auto it = m_sessions.constFind(event.sessionId());
    if (it == m_sessions.cend())
        return;
    model::SubagentState &state = (*it)->state.subagentState;
    if (const auto *started = event.get<model::events::SubagentStarted>()) {
        model::TaskContext task;
        task.taskToolId = started->taskToolId;
        task.startTime = m_services.clock.now();
        state.activeTasks.insert(started->taskToolId, task);
    } else if (const auto *executed = event.get<model::events::SubagentToolExecuted>()) {
        state.addSubagentTool(executed->tool);
    } else if (const auto *completed = event.get<model::events::SubagentToolCompleted>()) {
        state.updateSubagentToolStatus(completed->toolId, completed->status);
    } else if (const auto *stopped = event.get<model::events::SubagentStopped>()) {
        state.activeTasks.remove(stopped->taskToolId);
    }
}

void SessionStore::handleInterruptDetected(const QString &sessionId)
{
    const auto it = m_sessions.constFind(sessionId);
    if (it == m_sessions.cend())
        return;
    Record &record = **it;
    model::SessionState &session = record.state;
    endSubagentTracking(session.subagentState);
    // The request on show was answered where Claude Code asked it (Escape or
    // "No" in its own dialog): its hook's hang-up may come later, or never
    // reach the app first, and must not keep the session waiting.
    if (const model::PermissionContext *asked = session.phase.permissionContext()) {
        const QString toolUseId = asked->toolUseId;
        record.endedRequest = toolUseId;
        releasePermission(session, toolUseId);
        if (!toolUseId.isEmpty()) {
            const qsizetype at = record.findToolCall(toolUseId, [](const ToolCallItem &call) {
                return call.status == ToolStatus::waitingForApproval;
            });
            if (at >= 0)
                record.toolCallAt(at).status = ToolStatus::interrupted;
        }
    }
    auto running = [](const model::SubagentToolCall &tool) { return tool.status == ToolStatus::running; };
    for (qsizetype i = 0; i < session.chatItems.size(); ++i) {
        const ToolCallItem *call = session.chatItems.at(i).toolCall();
        if (!call)
            continue;
        const bool innerRunning =
            std::any_of(call->subagentTools.cbegin(), call->subagentTools.cend(), running);
        if (call->status != ToolStatus::running && !innerRunning)
            continue;
        ToolCallItem &changed = *session.chatItems.mutableItem(i).toolCall();
        if (changed.status == ToolStatus::running)
            changed.status = ToolStatus::interrupted;
        // The calls its subagent was making stop with it.
        for (model::SubagentToolCall &tool : changed.subagentTools) {
            if (tool.status == ToolStatus::running)
                tool.status = ToolStatus::interrupted;
        }
    }
    // A refusal the app picked in Claude Code's dialog is that interrupt:
    // the session waits for the user's next word, as its outcome said.
    const bool refusedByPick = record.settledPick && record.settledPick->refused &&
                               session.phase.kind() == SessionPhase::Kind::waitingForInput;
    if (!refusedByPick && session.phase.canTransition(SessionPhase::idle()))
        session.phase = SessionPhase::idle();
}

// --- History -------------------------------------------------------------------

void SessionStore::loadHistory(const QString &sessionId, const QString &cwd)
{
    transcripts::ConversationParser &parser = m_services.parser;
    // The parser keeps no messages or results once reported: it reads the
    // current conversation again.
    transcripts::TranscriptConversation history = parser.parseHistory(sessionId, cwd);
    model::events::HistoryLoaded loaded;
    loaded.sessionId = sessionId;
    loaded.messages = std::move(history.messages);
    loaded.completedTools = completedIds(history.toolResults);
    loaded.toolResults = std::move(history.toolResults);
    loaded.structuredResults = std::move(history.structuredResults);
    loaded.conversationInfo = parser.parse(sessionId, cwd);
    process(std::move(loaded));
}

void SessionStore::handleHistoryLoaded(const model::events::HistoryLoaded &event)
{
    const auto it = m_sessions.constFind(event.sessionId);
    if (it == m_sessions.cend())
        return;
    Record &record = **it;
    model::SessionState &session = record.state;
    setConversationInfo(record, event.conversationInfo);

    const qsizetype existingCount = session.chatItems.size();
    auto existed = [&record, existingCount](const QString &id) {
        const qsizetype position = record.find(id);
        return position >= 0 && position < existingCount;
    };
    const ToolOutcomes outcomes{event.completedTools, event.toolResults, event.structuredResults};
    for (const ChatMessage &message : event.messages) {
        for (qsizetype index = 0; index < message.content.size(); ++index) {
            if (auto item = makeChatItem(message.content.at(index), index, message, existed, outcomes,
                                         session.toolTracker.seenIds, Completion::settleNow))
                record.appendItem(std::move(*item));
        }
    }
    if (sortByTime(session.chatItems))
        record.reindex();
    // The subagents' calls, read from their own transcripts, as a sync does.
    noteAgents(record, event.structuredResults, event.messages);
    populateSubagentTools(record, session.cwd);
}

} // namespace halcyra::sessions
