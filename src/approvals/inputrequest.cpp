#include "inputrequest.h"

#include "approvals/choiceoptions.h"
#include "approvals/permissionrules.h"
#include "approvals/textutil.h"
#include "model/excerpt.h"
#include "model/sessionidentity.h"
#include "model/text.h"
#include "model/tooldisplay.h"

#include <algorithm>

namespace halcyra::approvals {

namespace {

const QString kAskUserQuestion = QStringLiteral("AskUserQuestion");
const QString kWaitingDefault = QStringLiteral("Claude is waiting for your input");

InputRequest commonFields(const model::SessionState &s)
{
    InputRequest r;
    r.sessionId = s.sessionId;
    r.sessionName = model::sessionTitle(s);
    r.branch = branchFromCwd(s.cwd);
    r.worktree = worktreeFromCwd(s.cwd);
    if (s.conversationInfo->lastToolName)
        r.lastToolContext = ToolContext{*s.conversationInfo->lastToolName,
                                        s.conversationInfo->lastMessage.value_or(QString()), true};
    r.recentTools = s.conversationInfo->recentTools;
    return r;
}

// What the card shows of outside text, bounded (see model::excerpt): the
// message, the labels and descriptions, the names. The options' rules and
// keys, which answer the request, stay as they are.
InputRequest boundedForDisplay(InputRequest r)
{
    r.sessionName = model::excerpt(r.sessionName, model::kLabelExcerpt);
    r.branch = model::excerpt(r.branch, model::kLabelExcerpt);
    r.message = model::excerpt(r.message, model::kMessageExcerpt);
    if (r.lastToolContext)
        r.lastToolContext->summary = model::excerpt(r.lastToolContext->summary, model::kLabelExcerpt);
    for (InputOption &o : r.options) {
        o.label = model::excerpt(o.label, model::kLabelExcerpt);
        if (o.description)
            o.description = model::excerpt(*o.description, model::kDescriptionExcerpt);
    }
    return r;
}

InputOption option(int id, const QString &label, InputOption::Action action)
{
    InputOption o;
    o.id = id;
    o.label = label;
    o.action = action;
    return o;
}

void appendGoToTerminal(QList<InputOption> &options)
{
    options << option(int(options.size()) + 1, QStringLiteral("Go to terminal"),
                      InputOption::Action::GoToTerminal);
}

// The question form of an "AskUserQuestion" approval, when its input reads as one.
bool buildQuestionForm(InputRequest &r, const model::PermissionContext &context)
{
    if (context.toolName != kAskUserQuestion || !context.toolInput || context.toolInput->isEmpty())
        return false;
    const auto questions = context.toolInput->value(QStringLiteral("questions")).toList();
    if (!questions || questions->isEmpty())
        return false;
    for (const QJsonValue &q : *questions)
        if (!q.isObject())
            return false;
    const QJsonObject first = questions->first().toObject();
    if (first.isEmpty() || !first.value(QLatin1String("question")).isString())
        return false;

    r.message = first.value(QLatin1String("question")).toString();
    const QJsonValue opts = first.value(QLatin1String("options"));
    bool allObjects = opts.isArray();
    for (const QJsonValue &o : opts.toArray())
        allObjects = allObjects && o.isObject();
    if (allObjects) {
        // Option n answers with the key n whatever the card shows: the first
        // nine are offered, the rest left to the terminal.
        const QJsonArray list = opts.toArray();
        r.moreInTerminal = std::max<qsizetype>(0, list.size() - kMaxCardChoices);
        for (qsizetype i = 0; i < list.size() && i < kMaxCardChoices; ++i) {
            const QJsonObject o = list[i].toObject();
            const QString number = QString::number(i + 1);
            InputOption opt =
                option(int(i) + 1,
                       o.value(QLatin1String("label")).isString() ? o.value(QLatin1String("label")).toString()
                                                                  : QStringLiteral("Option ") + number,
                       InputOption::Action::AllowAndSelect);
            if (o.value(QLatin1String("description")).isString())
                opt.description = o.value(QLatin1String("description")).toString();
            opt.key = number;
            r.options << opt;
        }
    }
    appendGoToTerminal(r.options);
    return true;
}

} // namespace

bool InputRequest::isQuestionCard() const
{
    return toolApproval && toolApproval->toolName == kAskUserQuestion;
}

bool InputRequest::isActionable() const
{
    return std::any_of(options.cbegin(), options.cend(),
                       [](const InputOption &o) { return o.action != InputOption::Action::GoToTerminal; });
}

QList<InputOption> InputRequest::visibleOptions() const
{
    QList<InputOption> out;
    for (const InputOption &o : options)
        if (o.action != InputOption::Action::GoToTerminal)
            out << o;
    return out;
}

QString branchFromCwd(const QString &cwd)
{
    if (auto w = worktreeFromCwd(cwd))
        return *w;
    return model::lastPathComponent(cwd);
}

std::optional<QString> worktreeFromCwd(const QString &cwd)
{
    const QStringList parts = cwd.split(u'/', Qt::SkipEmptyParts);
    const qsizetype at = parts.indexOf(QStringLiteral("worktrees"));
    if (at < 0 || at + 1 >= parts.size())
        return std::nullopt;
    return parts[at + 1];
}

InputRequest makeToolApprovalRequest(const model::SessionState &session,
                                     const model::PermissionContext &context)
{
    InputRequest r = commonFields(session);
    r.id = context.toolUseId;
    r.receivedAt = context.receivedAt;
    r.toolApproval = context;
    if (buildQuestionForm(r, context))
        return boundedForDisplay(std::move(r));

    r.message = model::toolSummary(context.toolName, context.toolInput);
    r.options << option(1, QStringLiteral("Yes"), InputOption::Action::Allow);
    if (auto rule = suggestedPermissionRule(context.toolName, context.toolInput)) {
        InputOption always =
            option(2, alwaysAllowLabel(rule->toolName, rule->ruleContent), InputOption::Action::AllowAlways);
        always.rule = *rule;
        r.options << always;
    }
    r.options << option(int(r.options.size()) + 1, QStringLiteral("No"), InputOption::Action::Deny);
    return boundedForDisplay(std::move(r));
}

namespace {

// An AskUserQuestion call still waiting for its answer: no result read, and
// neither settled nor interrupted.
bool isUnansweredQuestion(const model::ToolCallItem &call)
{
    return call.name == kAskUserQuestion && call.parsedQuestions && !call.parsedQuestions->isEmpty() &&
           (call.status == model::ToolStatus::running ||
            call.status == model::ToolStatus::waitingForApproval) &&
           !call.result && !call.structuredResult;
}

// The items of the turn that just ended, newest first: back to the chat's
// newest prompt, leaving out whatever is not newer than the turn's start.
// Items a hook announced sit after those read, so every item is looked at
// back to the prompt (an item read late may follow newer ones).
QList<const model::ChatHistoryItem *> turnItemsNewestFirst(const model::SessionState &session,
                                                           const model::ChatItemList &chat)
{
    QList<const model::ChatHistoryItem *> items;
    for (auto it = chat.crbegin(); it != chat.crend(); ++it) {
        if (it->type.get<model::UserChatText>())
            break;
        if (session.turnStartedAt && !(it->timestamp > *session.turnStartedAt))
            continue;
        items << &*it;
    }
    return items;
}

} // namespace

InputRequest makeDecisionPromptRequest(const model::SessionState &session, const model::ChatItemList &chat,
                                       const QDateTime &now)
{
    InputRequest r = commonFields(session);
    r.receivedAt = now;
    r.message = kWaitingDefault;
    // The id follows what the session shows, not the time of the build, so an
    // unchanged waiting session keeps its card (and an answered one stays
    // answered) across rebuilds.
    // "input-<session id>-<chat item id>", a "%" or "-" in the session id
    // written "%25" or "%2D": the first bare "-" ends the session id, so two
    // sessions never make the same id ("a-b" with item "c", "a" with "b-c").
    QString sessionPart = session.sessionId;
    sessionPart.replace(u'%', QStringLiteral("%25")).replace(u'-', QStringLiteral("%2D"));
    const QString idPrefix = QStringLiteral("input-") + sessionPart + u'-';
    r.id = chat.isEmpty() ? idPrefix + QStringLiteral("none") : idPrefix + chat.last().id;

    // Only the turn that just ended asks anything: a list or a question of an
    // earlier turn was answered or passed over when the next prompt came.
    const QList<const model::ChatHistoryItem *> turn = turnItemsNewestFirst(session, chat);
    for (const model::ChatHistoryItem *item : turn) {
        const model::ToolCallItem *call = item->toolCall();
        if (!call || !isUnansweredQuestion(*call))
            continue;
        const model::QuestionItem &q = call->parsedQuestions->first();
        r.id = idPrefix + item->id;
        r.message = q.question;
        for (qsizetype i = 0; i < q.options.size() && i < kMaxCardChoices; ++i) {
            InputOption o = option(int(i) + 1, q.options[i].label, InputOption::Action::SelectOption);
            o.description = q.options[i].description;
            o.key = QString::number(i + 1);
            r.options << o;
        }
        r.moreInTerminal = std::max<qsizetype>(0, q.options.size() - kMaxCardChoices);
        appendGoToTerminal(r.options);
        return boundedForDisplay(std::move(r));
    }

    // The turn's final text offers choices only when the turn ends with it
    // (thinking aside): with a tool call or an interruption after it, the
    // turn's end is not in the chat yet, or no question was asked.
    const auto ending = std::find_if(turn.cbegin(), turn.cend(), [](const model::ChatHistoryItem *item) {
        return !item->type.get<model::ThinkingChatText>();
    });
    if (ending != turn.cend()) {
        if (const auto *text = (*ending)->type.get<model::AssistantChatText>();
            text && !text->text.isEmpty()) {
            ChoiceOptions choices = parseChoiceOptions(text->text);
            r.options = std::move(choices.options);
            r.moreInTerminal = choices.moreInTerminal;
        }
    }
    for (const model::ChatHistoryItem *item : turn) {
        const auto *text = item->type.get<model::AssistantChatText>();
        if (text && !text->text.isEmpty()) {
            r.message = text->text;
            break;
        }
    }
    appendGoToTerminal(r.options);
    return boundedForDisplay(std::move(r));
}

bool isRecommendationLine(const QString &trimmedLine)
{
    return trimmedLine.startsWith(QStringLiteral("RECOMMENDATION:")) ||
           trimmedLine.startsWith(QStringLiteral("Recommended:"));
}

std::optional<QString> recommendationLine(const InputRequest &card)
{
    for (const QString &line : splitLines(card.message)) {
        const QString trimmed = trimSpacesAndTabs(line);
        if (isRecommendationLine(trimmed))
            return trimmed;
    }
    return std::nullopt;
}

QString removingRecommendationLines(const QString &text)
{
    QStringList kept;
    for (const QString &line : splitLines(text))
        if (!isRecommendationLine(trimSpacesAndTabs(line)))
            kept << line;
    return kept.join(u'\n').trimmed();
}

QString displayMessage(const InputRequest &card)
{
    if (card.isToolApproval() && !card.isQuestionCard())
        return card.message;
    return removingRecommendationLines(card.message);
}

bool sameContent(const InputRequest &a, const InputRequest &b)
{
    return a.id == b.id && a.sessionId == b.sessionId && a.sessionName == b.sessionName &&
           a.branch == b.branch && a.worktree == b.worktree && a.receivedAt == b.receivedAt &&
           a.toolApproval == b.toolApproval && a.message == b.message &&
           a.lastToolContext == b.lastToolContext && a.recentTools == b.recentTools &&
           a.options == b.options && a.moreInTerminal == b.moreInTerminal &&
           a.defaultOptionIndex == b.defaultOptionIndex && a.shouldTrackLifecycle == b.shouldTrackLifecycle;
}

} // namespace halcyra::approvals
