#include "inputrequest.h"

#include "approvals/choiceoptions.h"
#include "approvals/permissionrules.h"
#include "approvals/textutil.h"
#include "model/excerpt.h"
#include "model/hookresponse.h"
#include "model/sessionidentity.h"
#include "model/text.h"
#include "model/tooldisplay.h"

#include <QDir>
#include <QSet>

#include <algorithm>

namespace halcyra::approvals {

namespace {

const QString kAskUserQuestion = QStringLiteral("AskUserQuestion");
const QString kExitPlanMode = QStringLiteral("ExitPlanMode");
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
    const auto bound = [](QList<InputOption> &options) {
        for (InputOption &o : options) {
            o.label = model::excerpt(o.label, model::kLabelExcerpt);
            if (o.description)
                o.description = model::excerpt(*o.description, model::kDescriptionExcerpt);
        }
    };
    bound(r.options);
    for (CardQuestion &q : r.questions) {
        q.question = model::excerpt(q.question, model::kMessageExcerpt);
        q.header = model::excerpt(q.header, model::kLabelExcerpt);
        bound(q.options);
    }
    // The default (the highlighted row, its star) of a prompt or a question
    // is the option its recommendation names, found in the text the card
    // shows, so the two never point at different rows. A tool approval keeps
    // the default its builder chose: its message is the tool's input, and no
    // text of a request chooses what Return answers.
    if (r.isDecisionPrompt() || r.isQuestionCard()) {
        const std::optional<int> named = recommendedOption(r);
        const QList<InputOption> shown = r.visibleOptions();
        r.defaultOptionIndex =
            named && shown.at(*named).action != InputOption::Action::AllowAlways ? *named : 0;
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

// Whether a choice of Claude Code's own dialog answers this once and leaves
// it asking next time: not one that switches the session into a mode that
// stops asking ("Yes, and use auto mode", "Yes, auto-accept edits", "bypass
// permissions", "allow all edits during this session") nor one that writes a
// rule ("don't ask again", "always allow access to ..."). Return picks only
// such a choice.
bool keepsAsking(const QString &label)
{
    static const QLatin1StringView kStopsAsking[] = {
        QLatin1StringView("auto"),      QLatin1StringView("bypass"),   QLatin1StringView("accept"),
        QLatin1StringView("don't ask"), QLatin1StringView("always"),   QLatin1StringView("allow all"),
        QLatin1StringView("skip"),      QLatin1StringView("remember"),
    };
    QString folded = label;
    folded.replace(u'\u2019', u'\'');
    return std::none_of(std::begin(kStopsAsking), std::end(kStopsAsking),
                        [&](QLatin1StringView word) { return folded.contains(word, Qt::CaseInsensitive); });
}

void appendGoToTerminal(QList<InputOption> &options)
{
    options << option(int(options.size()) + 1, QStringLiteral("Go to terminal"),
                      InputOption::Action::GoToTerminal);
}

// A question's choices as a card offers them: the first nine (the number keys
// reach that far), each with its label as Claude Code sent it. Nothing when
// an option has no label to answer with.
std::optional<QList<InputOption>> questionChoices(const QJsonObject &question, qsizetype &more)
{
    more = 0;
    const QJsonValue opts = question.value(QLatin1String("options"));
    if (!opts.isArray())
        return std::nullopt;
    const QJsonArray list = opts.toArray();
    QList<InputOption> out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list[i].toObject();
        if (!list[i].isObject() || !o.value(QLatin1String("label")).isString())
            return std::nullopt;
        if (i >= kMaxCardChoices)
            continue;
        InputOption opt = option(int(i) + 1, o.value(QLatin1String("label")).toString(),
                                 InputOption::Action::AllowAndSelect);
        if (o.value(QLatin1String("description")).isString())
            opt.description = o.value(QLatin1String("description")).toString();
        opt.key = QString::number(i + 1);
        out << opt;
    }
    more = std::max<qsizetype>(0, list.size() - kMaxCardChoices);
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// A card that only the terminal answers: why first, then what was asked.
void terminalOnly(InputRequest &r, const QString &why, const QString &asked)
{
    r.message = why + (asked.isEmpty() ? QString() : QStringLiteral("\n\n") + asked);
    r.questions.clear();
    r.options.clear();
    r.moreInTerminal = 0;
    appendGoToTerminal(r.options);
}

// The question form of an "AskUserQuestion" approval: every question with
// its choices when its input reads as questions, else a card that sends to
// the terminal. The answer goes back
// through the hook (answeredQuestionInput), never as keys typed into Claude
// Code's dialog.
bool buildQuestionForm(InputRequest &r, const model::PermissionContext &context)
{
    if (context.toolName != kAskUserQuestion)
        return false;
    // A question whose input does not read as questions is answered in the
    // terminal: an allow without answers would not answer it.
    const auto questions =
        context.toolInput ? context.toolInput->value(QStringLiteral("questions")).toList() : std::nullopt;
    bool readable = questions && !questions->isEmpty();
    for (const QJsonValue &q : questions.value_or(QJsonArray()))
        readable = readable && q.isObject() && q.toObject().value(QLatin1String("question")).isString();
    if (!readable) {
        terminalOnly(r, QStringLiteral("Answer in the terminal: this question cannot be read here."),
                     QString());
        return true;
    }

    bool answerable = true;
    QStringList texts;
    for (const QJsonValue &value : *questions) {
        const QJsonObject q = value.toObject();
        CardQuestion question;
        question.question = q.value(QLatin1String("question")).toString();
        question.header = q.value(QLatin1String("header")).toString();
        question.multiSelect = q.value(QLatin1String("multiSelect")).toBool();
        qsizetype more = 0;
        if (auto choices = questionChoices(q, more)) {
            question.options = std::move(*choices);
            if (r.questions.isEmpty())
                r.moreInTerminal = more;
        } else {
            answerable = false;
        }
        texts << question.question;
        r.questions << std::move(question);
    }
    const QString asked = texts.join(u'\n');
    r.message = asked;
    if (!answerable) {
        // A choice without a label to send back: only the terminal can answer.
        terminalOnly(
            r, QStringLiteral("Answer in the terminal: this question's choices cannot be sent from here."),
            asked);
        return true;
    }
    // The answers go back keyed by each question's text: two alike could
    // not be told apart.
    if (QSet<QString>(texts.cbegin(), texts.cend()).size() != texts.size()) {
        terminalOnly(r,
                     QStringLiteral("Answer in the terminal: two of these questions read the same, and "
                                    "their answers could not be told apart."),
                     asked);
        return true;
    }
    // The card asks one question after another (the view steps through
    // them); its options are the first question's.
    r.options = questionRows(r.questions.first());
    appendGoToTerminal(r.options);
    return true;
}

// The question form of an "AskUserQuestion" call that Claude Code asks in
// its own dialog, no hook holding it: one question with one choice is
// answered by picking the choice in that dialog, through the session's tmux
// pane, once the pane shows the question offering it (a key typed blind
// could land in the dialog's field for an answer of one's own, and be sent
// as that). Several questions or several choices, or a session outside
// tmux, are answered in the terminal.
bool buildDialogQuestionForm(InputRequest &r, const model::SessionState &session,
                             const model::PermissionContext &context)
{
    if (!buildQuestionForm(r, context))
        return false;
    if (!r.isActionable())
        return true; // it says why the terminal answers it
    if (!session.isInTmux || r.questions.size() != 1 || r.questions.first().multiSelect) {
        terminalOnly(r,
                     QStringLiteral("Answer this question in the terminal: Claude Code asks it in its own "
                                    "dialog, which takes this answer only there."),
                     r.message);
        return true;
    }
    for (InputOption &o : r.options) {
        if (o.action == InputOption::Action::AllowAndSelect) {
            o.action = InputOption::Action::ChooseInDialog;
            o.key = o.label; // the dialog shows it with its description after it
        }
    }
    r.toolApproval->dialogQuestion = r.questions.first().question;
    r.questions.clear(); // one question: nothing to step through
    return true;
}

// Whether the dialog read from the pane asks about the call `context`
// names, by what it shows of it: a Bash call's command in its command box
// (blanks and line breaks alike), an agent's call as "Agent(description)".
// A dialog that shows neither (another tool's, or cut off by a short pane)
// does not count: its options would grant what the card cannot show.
bool dialogAsksAbout(const model::PermissionContext &context)
{
    const auto input = [&](const char *key) {
        return context.toolInput ? context.toolInput->value(QLatin1String(key)).toString().value_or(QString())
                                 : QString();
    };
    const QString command = context.dialogCommand.simplified();
    if (command.isEmpty())
        return false;
    if (context.toolName == QLatin1String("Bash"))
        return (context.dialogToolLine.isEmpty() || context.dialogToolLine.startsWith(u"Bash")) &&
               command == input("command").simplified();
    if (context.toolName == QLatin1String("Agent") || context.toolName == QLatin1String("Task"))
        return !input("description").isEmpty() &&
               command == QString(context.toolName + u'(' + input("description") + u')').simplified();
    return false;
}

// The plan form of an "ExitPlanMode" approval: the plan, and the answers
// Claude Code's own dialog offers for it, as read from the session's tmux
// pane, each picked in that dialog, since Claude Code ignores a hook's allow
// for this tool; "No" goes back through the hook, which it honours. Without
// a pane to reach, only the terminal can answer, and the card says so.
bool buildPlanForm(InputRequest &r, const model::SessionState &session,
                   const model::PermissionContext &context)
{
    if (context.toolName != kExitPlanMode)
        return false;
    // An input without a readable plan entry: the terminal shows what is asked.
    if (!context.toolInput || (context.toolInput->contains(QStringLiteral("plan")) &&
                               !inputString(context.toolInput, QStringLiteral("plan")))) {
        terminalOnly(r, QStringLiteral("Answer in the terminal: this plan cannot be read here."), QString());
        return true;
    }
    const std::optional<QString> plan = inputString(context.toolInput, QStringLiteral("plan"));
    const bool hasPlan = plan && !plan->trimmed().isEmpty();
    r.message = hasPlan
                    ? *plan
                    : QStringLiteral("Claude wants to exit plan mode. No plan text was given: neither the "
                                     "request, nor the transcript, nor a plan file holds one.");
    if (!session.isInTmux) {
        r.message = QStringLiteral("Answer this plan in the terminal: Claude Code takes a plan's approval "
                                   "only in its own dialog, and this session runs outside tmux.\n\n") +
                    r.message;
        appendGoToTerminal(r.options);
        return true;
    }
    // The options are those of the plan dialog Claude Code shows, as read
    // from the pane: which dialog it shows depends on the model and the mode
    // (three options with a plan, "Exit plan mode?" with two, ...). Until it
    // is read nothing is offered, so no key picks an option the dialog may
    // not have.
    if (context.dialogOptions.isEmpty()) {
        appendGoToTerminal(r.options);
        return true;
    }
    // A tool's dialog read in its place (the plan's went, another call
    // asks): nothing here answers it.
    if (context.dialogToolLine.startsWith(u"Bash") || context.dialogToolLine == u"Tool use") {
        terminalOnly(r,
                     QStringLiteral("Answer in the terminal: Claude Code's dialog there asks about another "
                                    "call than this plan."),
                     r.message);
        return true;
    }
    const auto says = [](const QString &label, QLatin1StringView word) {
        return label == word || label.startsWith(word + u',') || label.startsWith(word + u' ');
    };
    std::optional<InputOption> refusal;
    for (qsizetype i = 0; i < context.dialogOptions.size(); ++i) {
        const QString &label = context.dialogOptions.at(i);
        const bool yes = says(label, QLatin1StringView("Yes"));
        const bool no = says(label, QLatin1StringView("No"));
        // A field to type feedback into, an option that neither approves nor
        // refuses, or one too long for a row whole: the terminal's.
        if (context.dialogTextFields.contains(int(i)) || (!yes && !no) ||
            model::excerpt(label, model::kLabelExcerpt) != label || (no && refusal) ||
            r.options.size() >= kMaxCardChoices - 1) {
            ++r.moreInTerminal;
            continue;
        }
        if (no) {
            refusal = option(0, label,
                             context.inTerminalDialog ? InputOption::Action::RefuseInDialog
                                                      : InputOption::Action::Deny);
            continue;
        }
        InputOption o = option(int(r.options.size()) + 1, label, InputOption::Action::ChooseInDialog);
        o.key = label;
        r.options << o;
    }
    if (r.options.isEmpty()) {
        terminalOnly(r,
                     QStringLiteral("Answer this plan in the terminal: Claude Code's dialog offers no "
                                    "approval this card can make."),
                     r.message);
        return true;
    }
    // Return, pressed out of habit, approves the plan and keeps asking
    // before each edit: it never switches the session into a mode that stops
    // asking. Without such an option it refuses.
    const auto safe = std::find_if(r.options.cbegin(), r.options.cend(),
                                   [](const InputOption &o) { return keepsAsking(o.label); });
    r.defaultOptionIndex = safe == r.options.cend() ? int(r.options.size()) : int(safe - r.options.cbegin());
    // The refusal: the dialog's own "No" where it has one, else Claude
    // Code's own way out. Held by the hook, it goes back through the hook,
    // which Claude Code honours; otherwise it is made in the dialog (its
    // "No", else Escape: 2.1.346's three-option dialog has none, and Escape
    // there rejects the plan and Claude Code keeps planning).
    if (!refusal)
        refusal = option(0, QStringLiteral("No, keep planning"),
                         context.inTerminalDialog ? InputOption::Action::RefuseInDialog
                                                  : InputOption::Action::Deny);
    refusal->id = int(r.options.size()) + 1;
    if (refusal->action == InputOption::Action::RefuseInDialog)
        refusal->key = refusal->label;
    else
        refusal->reason = QStringLiteral("The user did not approve the plan; keep planning.");
    r.options << *refusal;
    appendGoToTerminal(r.options);
    return true;
}

// Whether the always-allow answer fits in a reply the hook script passes on.
bool alwaysAllowFits(const AlwaysAllowChoice &choice)
{
    const model::HookResponse reply{QStringLiteral("allow"), std::nullopt, std::nullopt, choice.updates, {}};
    const std::optional<QByteArray> bytes = reply.jsonData();
    return bytes && bytes->size() <= model::HookResponse::maxBytes;
}

} // namespace

QList<InputOption> questionRows(const CardQuestion &question)
{
    QList<InputOption> rows = question.options;
    if (question.multiSelect) {
        InputOption submit =
            option(int(rows.size()) + 1, QStringLiteral("Submit"), InputOption::Action::AllowAndSelect);
        submit.key = QStringLiteral("submit");
        rows << submit;
    }
    return rows;
}

bool asksQuestionByQuestion(const InputRequest &card)
{
    return card.isQuestionCard() && !card.questions.isEmpty() && card.isActionable();
}

std::optional<QJsonObject> answeredQuestionInput(const model::PermissionContext &context,
                                                 const QList<QList<int>> &chosen)
{
    if (context.toolName != kAskUserQuestion || !context.toolInput)
        return std::nullopt;
    QJsonObject input = model::toJsonObject(*context.toolInput);
    const QJsonArray questions = input.value(QLatin1String("questions")).toArray();
    if (questions.isEmpty() || chosen.size() != questions.size())
        return std::nullopt;
    QJsonObject answers;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const QJsonObject q = questions[i].toObject();
        const QJsonValue text = q.value(QLatin1String("question"));
        const QJsonArray options = q.value(QLatin1String("options")).toArray();
        QList<int> picks = chosen[i];
        std::sort(picks.begin(), picks.end());
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        const bool multiSelect = q.value(QLatin1String("multiSelect")).toBool();
        if (!text.isString() || picks.isEmpty() || (!multiSelect && picks.size() != 1))
            return std::nullopt;
        QStringList labels;
        for (const int at : std::as_const(picks)) {
            const QJsonValue label = at >= 0 && at < options.size()
                                         ? options[at].toObject().value(QLatin1String("label"))
                                         : QJsonValue();
            if (!label.isString())
                return std::nullopt;
            labels << label.toString();
        }
        answers.insert(text.toString(), labels.join(QStringLiteral(", ")));
    }
    input.insert(QStringLiteral("answers"), answers);
    return input;
}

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

QString approvalMessage(const model::PermissionContext &context, const QString &cwd)
{
    if (!context.toolInput)
        return QString();
    if (model::mcpToolName(context.toolName))
        return model::mcpInputLines(*context.toolInput).join(u'\n');
    if (context.toolName == QLatin1String("Read") || context.toolName == QLatin1String("Edit") ||
        context.toolName == QLatin1String("Write") || context.toolName == QLatin1String("NotebookEdit")) {
        const model::AnyCodableMap &input = *context.toolInput;
        std::optional<QString> path = input.value(QStringLiteral("file_path")).toString();
        if (!path)
            path = input.value(QStringLiteral("notebook_path")).toString();
        if (path && !path->isEmpty())
            return model::shownPath(*path, cwd, QDir::homePath(), kCardPathCharacters);
    }
    if (context.toolName == QLatin1String("WebFetch")) {
        const auto text = [&](const char *key) {
            return context.toolInput->value(QLatin1String(key)).toString().value_or(QString());
        };
        const QString url = text("url");
        const QString prompt = text("prompt");
        if (!url.isEmpty() && !prompt.isEmpty())
            return url + u'\n' + prompt;
    }
    return model::toolSummaryDetail(context.toolName, *context.toolInput).value_or(QString());
}

InputRequest makeToolApprovalRequest(const model::SessionState &session,
                                     const model::PermissionContext &context)
{
    InputRequest r = commonFields(session);
    r.id = context.toolUseId;
    r.receivedAt = context.receivedAt;
    r.toolApproval = context;
    // A plan is picked in Claude Code's dialog, held by a hook or not; a
    // question no hook holds is answered there too.
    if (context.inTerminalDialog &&
        (buildPlanForm(r, session, context) || buildDialogQuestionForm(r, session, context)))
        return boundedForDisplay(std::move(r));
    if (context.inTerminalDialog) {
        // Claude Code asks in its own dialog and no hook waits here (it asked
        // while the app was not running, or without the hook): nothing sent
        // from the card could reach it.
        if (r.id.isEmpty())
            r.id = QStringLiteral("terminal-dialog");
        const QString what = approvalMessage(context, session.cwd);
        if (session.isInTmux && context.dialogOptions.size() >= 2 && !dialogAsksAbout(context)) {
            // The dialog asks about something else than the call this card
            // names (another call, or one its screen does not show whole): a
            // key would grant what the card does not show. Its own text, for
            // the terminal.
            QStringList shown{context.dialogToolLine, context.dialogDescription, context.dialogCommand};
            shown.removeAll(QString());
            r.message = QStringLiteral("Answer this request in the terminal: Claude Code's dialog there asks "
                                       "about a call this card cannot show.\n\n") +
                        shown.join(u'\n') + (shown.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                        context.dialogQuestion;
            appendGoToTerminal(r.options);
            return boundedForDisplay(std::move(r));
        }
        if (session.isInTmux && context.dialogOptions.size() >= 2) {
            // Its options as the dialog in the session's tmux pane shows them,
            // each picked there: an answer grants what its row reads, no more,
            // so an option too long for a row whole is left to the terminal.
            r.message = what;
            for (qsizetype i = 0; i < context.dialogOptions.size(); ++i) {
                const QString &label = context.dialogOptions.at(i);
                if (r.options.size() >= kMaxCardChoices ||
                    model::excerpt(label, model::kLabelExcerpt) != label) {
                    ++r.moreInTerminal;
                    continue;
                }
                // Return answers as Enter in the dialog would, unless the
                // pointer rests on a choice that stops Claude Code asking
                // (moved there in the pane): then the first that does not.
                if (i == context.dialogPointer && keepsAsking(label))
                    r.defaultOptionIndex = int(r.options.size());
                InputOption o = option(int(r.options.size()) + 1, label, InputOption::Action::ChooseInDialog);
                o.key = label;
                r.options << o;
            }
            if (!r.options.isEmpty()) {
                // Without a choice that keeps asking, Return goes to the terminal.
                if (!keepsAsking(r.options.at(std::min<qsizetype>(r.defaultOptionIndex, r.options.size() - 1))
                                     .label)) {
                    const auto safe = std::find_if(r.options.cbegin(), r.options.cend(),
                                                   [](const InputOption &o) { return keepsAsking(o.label); });
                    r.defaultOptionIndex = int(safe - r.options.cbegin());
                }
                appendGoToTerminal(r.options);
                return boundedForDisplay(std::move(r));
            }
            r.moreInTerminal = 0;
            r.defaultOptionIndex = 0;
        }
        // Its pane unread because the session's tmux server is not used: why.
        // Or not read for another reason (its server refused at a read, a
        // hook of the user's a read would set off, replies spoilt).
        const QString unread =
            !session.isInTmux ? QString()
            : !context.paneUnread.isEmpty()
                ? QStringLiteral(" Its tmux pane is not read: ") + context.paneUnread + u'.'
            : !session.tmuxSocketRefusal.isEmpty()
                ? QStringLiteral(" Its tmux pane is not read: the app does not use the tmux "
                                 "server it runs in, since ") +
                      session.tmuxSocketRefusal + u'.'
                : QString();
        r.message = QStringLiteral("Answer this request in the terminal: Claude Code asks it in its own "
                                   "dialog, which takes the answer only there.") +
                    unread + (what.isEmpty() ? QString() : QStringLiteral("\n\n") + what);
        appendGoToTerminal(r.options);
        return boundedForDisplay(std::move(r));
    }
    if (buildQuestionForm(r, context) || buildPlanForm(r, session, context))
        return boundedForDisplay(std::move(r));

    r.message = approvalMessage(context, session.cwd);
    r.options << option(1, QStringLiteral("Yes"), InputOption::Action::Allow);
    if (auto choice = alwaysAllowChoice(context.toolName, context.toolInput, context.permissionSuggestions);
        choice && alwaysAllowFits(*choice)) {
        InputOption always = option(2, choice->label, InputOption::Action::AllowAlways);
        always.permissionUpdates = choice->updates;
        always.ruleTool = choice->ruleTool;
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

bool turnEndRead(const model::SessionState &session, const model::ChatItemList &chat)
{
    if (!session.turnStartedAt)
        return true;
    for (const model::ChatHistoryItem *item : turnItemsNewestFirst(session, chat)) {
        if (item->type.get<model::ThinkingChatText>())
            continue;
        const model::ToolCallItem *call = item->toolCall();
        if (!call)
            return true;
        if (isUnansweredQuestion(*call))
            return true;
        if (call->status != model::ToolStatus::running &&
            call->status != model::ToolStatus::waitingForApproval)
            return false;
    }
    return false;
}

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
        const QList<model::QuestionItem> &questions = *call->parsedQuestions;
        const model::QuestionItem &q = questions.first();
        r.id = idPrefix + item->id;
        QStringList texts;
        for (const model::QuestionItem &each : questions)
            texts << each.question;
        r.message = texts.join(u'\n');
        // Claude Code asks in its own dialog here (no hook holds the call): a
        // key answers it only where one key is the whole answer, one question
        // with one choice. Several questions, or several choices, are
        // answered in the terminal.
        if (questions.size() == 1 && !q.multiSelect) {
            for (qsizetype i = 0; i < q.options.size() && i < kMaxCardChoices; ++i) {
                InputOption o = option(int(i) + 1, q.options[i].label, InputOption::Action::SelectOption);
                o.description = q.options[i].description;
                o.key = QString::number(i + 1);
                r.options << o;
            }
            r.moreInTerminal = std::max<qsizetype>(0, q.options.size() - kMaxCardChoices);
        }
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

bool isRecommendationLine(QStringView trimmedLine)
{
    return trimmedLine.startsWith(u"RECOMMENDATION:") || trimmedLine.startsWith(u"Recommended:");
}

std::optional<int> recommendedOption(const InputRequest &card)
{
    const std::optional<QString> line = recommendationLine(card);
    const QList<InputOption> options = card.visibleOptions();
    if (!line || options.isEmpty())
        return std::nullopt;
    const QString said = line->mid(line->indexOf(u':') + 1).trimmed();
    // Named by its key first: "2", "Option 2", "#2", "(b)", "B) Drop", "2. Drop".
    static const QRegularExpression key(
        QStringLiteral("^(?:option\\s+|choice\\s+)?[#(]?([0-9]+|[A-Za-z])(?=$|[).:\\],;\\s])"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = key.match(said); m.hasMatch()) {
        const QString named = m.captured(1);
        for (qsizetype i = 0; i < options.size(); ++i) {
            const InputOption &o = options[i];
            const QString optionKey = o.key.isEmpty() ? QString::number(o.id) : o.key;
            if (optionKey.compare(named, Qt::CaseInsensitive) == 0)
                return int(i);
        }
    }
    // Else by its label, when exactly one option's label is in the line.
    std::optional<int> found;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString label = options[i].label.trimmed();
        if (label.isEmpty() || !said.contains(label, Qt::CaseInsensitive))
            continue;
        if (found)
            return std::nullopt;
        found = int(i);
    }
    return found;
}

std::optional<QString> recommendationLine(const InputRequest &card)
{
    // Only a prompt's or a question's own text recommends; a tool approval's
    // message is what the tool was asked to do.
    if (!card.isDecisionPrompt() && !card.isQuestionCard())
        return std::nullopt;
    // Line by line through views of the message: nothing is copied but the
    // line found.
    const QStringView text(card.message);
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(start, end - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        while (!line.isEmpty() && isSpaceOrTab(line.front()))
            line = line.sliced(1);
        while (!line.isEmpty() && isSpaceOrTab(line.back()))
            line.chop(1);
        if (isRecommendationLine(line))
            return line.toString();
        start = end + 1;
    }
    return std::nullopt;
}

QString removingRecommendationLines(const QString &text)
{
    // A line taken out leaves no gap: the blank lines that stood around it
    // become one, as between any two paragraphs.
    QStringList kept;
    bool removed = false; // a line was taken out since the last one kept
    for (const QString &line : splitLines(text)) {
        const QString trimmed = trimSpacesAndTabs(line);
        if (isRecommendationLine(trimmed)) {
            removed = true;
            continue;
        }
        if (removed && trimmed.isEmpty() && (kept.isEmpty() || trimSpacesAndTabs(kept.last()).isEmpty()))
            continue;
        kept << line;
        removed = removed && trimmed.isEmpty();
    }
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
           a.toolApproval == b.toolApproval &&
           (!a.toolApproval || a.toolApproval->dialogHidden == b.toolApproval->dialogHidden) &&
           a.message == b.message && a.lastToolContext == b.lastToolContext &&
           a.recentTools == b.recentTools && a.options == b.options && a.questions == b.questions &&
           a.moreInTerminal == b.moreInTerminal && a.defaultOptionIndex == b.defaultOptionIndex &&
           a.shouldTrackLifecycle == b.shouldTrackLifecycle;
}

bool sameAnswers(const InputRequest &a, const InputRequest &b)
{
    return a.options == b.options && a.defaultOptionIndex == b.defaultOptionIndex &&
           a.questions == b.questions && a.moreInTerminal == b.moreInTerminal;
}

} // namespace halcyra::approvals
