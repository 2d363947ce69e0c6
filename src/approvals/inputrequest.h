#pragma once

#include "approvals/domain.h"
#include "model/cardkey.h"
#include "model/chathistory.h"
#include "model/chatitemlist.h"
#include "model/conversation.h"
#include "model/sessionphase.h"
#include "model/sessionstate.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace halcyra::approvals {

using model::ToolContext;

// One answer a card offers.
struct InputOption
{
    enum class Action {
        AllowAlways,    // allow and add `rule`
        SelectOption,   // type `key` into the session (a prompt's choice)
        AllowAndSelect, // allow the tool request and pick `key` (a question asked through a tool)
        Allow,
        Deny,
        GoToTerminal,   // bring the session's terminal forward instead of answering
        ChooseInDialog, // pick `key` (an option's label) in Claude Code's own dialog, in its tmux pane
        RefuseInDialog, // refuse in that dialog: the option `key` starts, where it offers one, else Escape
    };

    int id = 0; // 1-based number shown beside the option
    QString label;
    std::optional<QString> description;
    Action action = Action::Allow;
    // AllowAlways only: the permission updates Claude Code applies with the
    // allow, and the tool of their first rule (empty for a mode switch).
    QJsonArray permissionUpdates;
    QString ruleTool;
    QString key; // SelectOption, AllowAndSelect, ChooseInDialog and RefuseInDialog only
    // Deny only: what Claude Code is told (it tells the model).
    std::optional<QString> reason;

    friend bool operator==(const InputOption &, const InputOption &) = default;
};

// One question of a card that asks Claude Code's questions (AskUserQuestion),
// with its choices as the card shows them.
struct CardQuestion
{
    QString question;
    QString header;
    bool multiSelect = false;
    QList<InputOption> options;

    friend bool operator==(const CardQuestion &, const CardQuestion &) = default;
};

// What tells one card from another: its session and its id together (a
// tool-use id comes from outside, and two sessions may send the same one).
using model::CardKey;

// One thing that needs the user: a held tool-permission request (a tool
// approval) or a session waiting for input (a decision prompt).
struct InputRequest
{
    // The tool-use id, or for a prompt "input-<session id>-<newest chat item
    // id>" ("%" and "-" in the session id written "%25" and "%2D").
    QString id;
    QString sessionId;
    QString sessionName;
    QString branch;
    std::optional<QString> worktree;
    QDateTime receivedAt;
    std::optional<model::PermissionContext> toolApproval; // absent for a decision prompt
    QString message;
    std::optional<ToolContext> lastToolContext;
    QList<ToolContext> recentTools;
    QList<InputOption> options;
    // An AskUserQuestion card: every question Claude Code asks, in order
    // (answered together, in one reply).
    QList<CardQuestion> questions;
    // Answers the card leaves to the terminal: the number keys reach nine
    // options, and a card shows no more than that.
    qsizetype moreInTerminal = 0;
    int defaultOptionIndex = 0;
    bool shouldTrackLifecycle = false;

    CardKey key() const { return {sessionId, id}; }
    bool isToolApproval() const { return toolApproval.has_value(); }
    bool isDecisionPrompt() const { return !toolApproval; }
    QString toolName() const { return toolApproval ? toolApproval->toolName : QString(); }
    // A tool approval for "AskUserQuestion".
    bool isQuestionCard() const;
    // Has an option that answers (anything but "Go to terminal").
    bool isActionable() const;
    // The options shown as rows: all but "Go to terminal".
    QList<InputOption> visibleOptions() const;

    // Cards are the same card when id, name and message match and the option
    // and recent-tool counts agree.
    friend bool operator==(const InputRequest &a, const InputRequest &b)
    {
        return a.id == b.id && a.sessionName == b.sessionName && a.message == b.message &&
               a.options.size() == b.options.size() && a.moreInTerminal == b.moreInTerminal &&
               a.recentTools.size() == b.recentTools.size();
    }
};

// Everything a card shows and answers with is the same (the request's tool
// input is fixed by its tool-use id).
bool sameContent(const InputRequest &a, const InputRequest &b);
// The same answers: options, their default, questions, and what is left to
// the terminal. A card whose answers change where it stands is a new card
// for its keys and for its size.
bool sameAnswers(const InputRequest &a, const InputRequest &b);

// The questions Claude Code's plan dialog asks (2.1.346): with a plan to
// approve, and without one. Its answers are taken only there, not from a hook.
inline const QStringList kPlanDialogQuestions{QStringLiteral("Would you like to proceed?"),
                                              QStringLiteral("Exit plan mode?")};

// The most options a card shows: those the number keys 1 to 9 reach.
inline constexpr qsizetype kMaxCardChoices = 9;

// A held AskUserQuestion is answered through its hook: Claude Code takes the
// call's input with "answers" added, one entry per question (its text) holding
// the labels chosen, several joined with ", " as its own dialog joins them.
// `chosen` holds, for each question in order, the 0-based indices of the
// options chosen: exactly one for a single choice, at least one for
// `multiSelect`. Nothing when the choices do not fit the questions.
std::optional<QJsonObject> answeredQuestionInput(const model::PermissionContext &context,
                                                 const QList<QList<int>> &chosen);

// The rows a question card shows for one of its questions: its choices, and
// for `multiSelect` a last row "Submit" (key "submit") that sends the choices
// toggled.
QList<InputOption> questionRows(const CardQuestion &question);
// Whether the card asks Claude Code's questions one after another, each on
// a part of its own: a question card with questions it can answer.
bool asksQuestionByQuestion(const InputRequest &card);

// What a tool approval's card shows under its tool label, which already names
// the tool: what the call works on (a pattern, a command in one line; a file
// as model::shownPath names it from the session's folder `cwd`; a fetch's URL,
// then what it is asked to do with the page; an MCP call's fields as
// model::mcpInputLines lists them); empty when the input has nothing to show.
QString approvalMessage(const model::PermissionContext &context, const QString &cwd);
// The most characters a card's file path takes before folders in its middle
// are left out: about a line of the narrowest card.
inline constexpr qsizetype kCardPathCharacters = 60;
InputRequest makeToolApprovalRequest(const model::SessionState &session,
                                     const model::PermissionContext &context);
// The card of a session waiting for input, built from the turn that just
// ended only: the chat's items after its newest prompt and, when the session
// knows when that turn started (`SessionState::turnStartedAt`), newer than
// that (the chat may not hold the turn yet when the session turns idle).
// An AskUserQuestion of that turn still without a result is a question card;
// otherwise the turn's final text, with the choices its final list offers;
// with nothing of that turn, "Claude is waiting for your input".
InputRequest makeDecisionPromptRequest(const model::SessionState &session, const model::ChatItemList &chat,
                                       const QDateTime &now);
// Whether the chat holds how the session's turn ended, so that its card can
// show it: true when the app never saw the turn start; otherwise once the
// turn's newest item (thinking and still-open tool calls aside, such as a
// background agent's) is a text, a mark, or a question still asked, and not
// a finished tool call whose answer Claude Code has yet to write. Claude Code
// may write its last answer to the transcript only after its Stop hook ran.
bool turnEndRead(const model::SessionState &session, const model::ChatItemList &chat);

// The first line starting "RECOMMENDATION:" or "Recommended:", trimmed, of a
// decision prompt's or a question's message; nothing for any other card.
std::optional<QString> recommendationLine(const InputRequest &card);
// The shown option (its place among visibleOptions) the recommendation line
// names: by its key or number after the prefix ("2", "Option B", "(b) ..."),
// else the one option whose label the line holds; nothing when it names
// none, or more than one.
std::optional<int> recommendedOption(const InputRequest &card);
// The message without recommendation lines, for prompts and questions.
QString displayMessage(const InputRequest &card);

QString branchFromCwd(const QString &cwd);
std::optional<QString> worktreeFromCwd(const QString &cwd);

// Text helpers shared with the message text.
bool isRecommendationLine(QStringView trimmedLine);
QString removingRecommendationLines(const QString &text);

} // namespace halcyra::approvals
