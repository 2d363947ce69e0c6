/*
 * Checks which reply each option of each kind of card produces. card() builds a request for
 * session "s" with tool-use id "t1" through the same builders the app uses, and the test slot
 * picks that card's first option with a given action. It passes the card, the option and a set of
 * chosen indices to replyFor, and describe() flattens the resulting OptionReply into one line that
 * a row can compare as text. The card kind decides the permission context: a plain Bash call, a
 * question, a plan or question shown in the pane's dialog, a dialog read with its rows, or a
 * prompt built from an assistant message with numbered choices.
 */
#include "approvals/optionreply.h"
#include "cards.h"

#include <QJsonDocument>
#include <QTest>

using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;
using namespace Qt::StringLiterals;

namespace {

// A card as the builders make it for a request of session "s" (tool-use id "t1").
InputRequest card(const QString &kind)
{
    // One question, "Which?", with options A and B; the expected updatedInput of the question rows
    // echoes exactly this structure with "answers" added.
    const char *question = R"({"questions":[{"question":"Which?","options":[{"label":"A"},{"label":"B"}]}]})";
    model::SessionState s = session(u"s"_s);
    s.isInTmux = true; // Claude Code's dialog is reached through its pane
    // The default context is a Bash call at second 1; each kind below either replaces it or
    // extends it before the phase is set from it.
    model::PermissionContext context{u"t1"_s, u"Bash"_s, toolInput(R"({"command":"npm test"})"), t0(1)};
    if (kind == u"question")
        context = {u"t1"_s, u"AskUserQuestion"_s, toolInput(question), t0(1)};
    // The plan's dialog carries both its question and its rows, and the rows for this kind expect
    // the option to be matched by its whole label.
    if (kind == u"plan in the dialog") {
        context = {u"t1"_s, u"ExitPlanMode"_s, toolInput(R"({"plan":"# Plan\n\nDo it."})"), t0(1)};
        context.inTerminalDialog = true;
        // Its dialog as read from the pane.
        context.dialogQuestion = u"Exit plan mode?"_s;
        context.dialogOptions = {u"Yes, and switch to default (ask each time) for this session"_s, u"No"_s};
    }
    // Unlike the plan, this dialog gets a question but no rows, and its expected reply matches the
    // option only by the start of its label.
    if (kind == u"question in the dialog") {
        context = {u"t1"_s, u"AskUserQuestion"_s, toolInput(question), t0(1)};
        context.inTerminalDialog = true;
        context.dialogQuestion = u"Which?"_s;
    }
    // Keeps the Bash context and only adds what was read from the dialog, so the card describes
    // the same call its dialog asks about.
    if (kind == u"read from the dialog") {
        context.inTerminalDialog = true;
        context.dialogQuestion = u"Do you want to proceed?"_s;
        context.dialogOptions = {u"Yes"_s, u"No"_s};
        // About the card's own call.
        context.dialogToolLine = u"Bash command"_s;
        context.dialogCommand = u"npm test"_s;
    }
    // Set for every kind before the prompt branch, which then overrides it with a
    // waiting-for-input phase.
    s.phase = model::SessionPhase::waitingForApproval(context);
    // A prompt with choices is not an approval: the card is built from an assistant message whose
    // text lists numbered choices, and choosing the first is expected to type "1".
    if (kind == u"prompt with choices") {
        s.phase = model::SessionPhase::waitingForInput();
        return makeDecisionPromptRequest(
            s, {assistant(u"a1"_s, u"Which way?\n\n1. Patch the parser\n2. Rewrite it"_s, 2)}, t0(3));
    }
    return makeToolApprovalRequest(s, context);
}

// What the reply does, as one line; `{key}` stands for the option's key.
QString describe(const OptionReply &r, const InputOption &option)
{
    QString out;
    // Each reply kind maps to a fixed leading word, so a row's expected string names both the kind
    // and what it carries.
    switch (r.kind) {
    case OptionReply::Kind::Reply: {
        const model::PermissionReply &p = *r.reply;
        // Only Deny and AllowAlways are named; any other decision reads as "allow".
        out = p.decision == model::PermissionReply::Decision::Deny          ? u"deny"_s
              : p.decision == model::PermissionReply::Decision::AllowAlways ? u"always"_s
                                                                            : u"allow"_s;
        out += u' ' + p.sessionId + u' ' + p.toolUseId;
        // Printed as compact JSON; QJsonObject keeps its keys sorted, which is why the expected
        // rows list "answers" before "questions".
        if (p.updatedInput)
            out += u' ' + QString::fromUtf8(QJsonDocument(*p.updatedInput).toJson(QJsonDocument::Compact));
        // Only whether permission updates are present is shown, as " with rules"; their content is
        // not compared here.
        if (!p.permissionUpdates.isEmpty())
            out += u" with rules"_s;
        break;
    }
    case OptionReply::Kind::TypeAnswer:
        out = u"type "_s + r.text;
        break;
    // Both dialog kinds share one format. The option's own key is replaced by {key}, so rows need
    // not know it, and the questions the reply may match are joined with " or ". For example, a
    // pick whose text is the key, with wholeLabel set and one question "Do you want to proceed?",
    // reads: pick {key} whole in "Do you want to proceed?".
    case OptionReply::Kind::PickInDialog:
    case OptionReply::Kind::RefuseInDialog:
        out = (r.kind == OptionReply::Kind::PickInDialog ? u"pick "_s : u"refuse "_s) +
              (r.text == option.key ? u"{key}"_s : r.text) +
              (r.wholeLabel ? u" whole"_s : u" by its start"_s) + u" in \""_s +
              r.questions.join(u"\" or \""_s) + u'"';
        break;
    case OptionReply::Kind::GoToTerminal:
        out = u"terminal"_s;
        break;
    case OptionReply::Kind::Unfit:
        out = u"unfit"_s;
        break;
    }
    return out;
}

} // namespace

// What each kind of option of each kind of card does when chosen.
class TstOptionReply : public QObject
{
    Q_OBJECT

private slots:
    void replyOfEachOption_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<int>("action"); // the card's first option with this action
        // One inner list per question, holding the indices of the options picked. An empty inner
        // list expects "A", the option's own answer, while {1} expects "B".
        QTest::addColumn<QList<QList<int>>>("chosen");
        QTest::addColumn<QString>("reply");
        using A = InputOption::Action;
        // No choices at all, for cards that ask no questions.
        const QList<QList<int>> none;
        QTest::newRow("allow") << u"Bash"_s << int(A::Allow) << none << u"allow s t1"_s;
        QTest::newRow("allow always")
            << u"Bash"_s << int(A::AllowAlways) << none << u"always s t1 with rules"_s;
        QTest::newRow("deny") << u"Bash"_s << int(A::Deny) << none << u"deny s t1"_s;
        QTest::newRow("go to the terminal")
            << u"read from the dialog"_s << int(A::GoToTerminal) << none << u"terminal"_s;
        QTest::newRow("a question answered by its number")
            << u"question"_s << int(A::AllowAndSelect) << QList<QList<int>>{{}}
            << uR"(allow s t1 {"answers":{"Which?":"A"},"questions":[{"options":[{"label":"A"},{"label":"B"}],"question":"Which?"}]})"_s;
        QTest::newRow("a question answered by the choices made")
            << u"question"_s << int(A::AllowAndSelect) << QList<QList<int>>{{1}}
            << uR"(allow s t1 {"answers":{"Which?":"B"},"questions":[{"options":[{"label":"A"},{"label":"B"}],"question":"Which?"}]})"_s;
        // Two choice lists for a card with a single question do not fit it, so replyFor gives
        // Unfit rather than a reply.
        QTest::newRow("choices that do not fit the questions")
            << u"question"_s << int(A::AllowAndSelect) << QList<QList<int>>{{}, {0}} << u"unfit"_s;
        QTest::newRow("a prompt's choice typed")
            << u"prompt with choices"_s << int(A::SelectOption) << none << u"type 1"_s;
        QTest::newRow("a row read from the dialog")
            << u"read from the dialog"_s << int(A::ChooseInDialog) << none
            << u"pick {key} whole in \"Do you want to proceed?\""_s;
        QTest::newRow("a question picked in the dialog")
            << u"question in the dialog"_s << int(A::ChooseInDialog) << none
            << u"pick {key} by its start in \"Which?\""_s;
        QTest::newRow("a plan approved in the dialog")
            << u"plan in the dialog"_s << int(A::ChooseInDialog) << none
            << u"pick {key} whole in \"Exit plan mode?\""_s;
        QTest::newRow("a plan refused in the dialog")
            << u"plan in the dialog"_s << int(A::RefuseInDialog) << none
            << u"refuse {key} whole in \"Exit plan mode?\""_s;
    }
    void replyOfEachOption()
    {
        QFETCH(QString, card);
        QFETCH(int, action);
        QFETCH(QList<QList<int>>, chosen);
        QFETCH(QString, reply);
        const InputRequest c = ::card(card);
        // Only the first option with the action is tested, so on a card offering several such
        // options the later ones go unchecked.
        const auto option = std::find_if(c.options.cbegin(), c.options.cend(),
                                         [&](const InputOption &o) { return int(o.action) == action; });
        QVERIFY2(option != c.options.cend(), "the card offers no such option");
        // describe needs the option as well as the reply, so that it can spot the option's key
        // inside a dialog reply's text.
        QCOMPARE(describe(replyFor(c, *option, chosen), *option), reply);
    }
};

QTEST_GUILESS_MAIN(TstOptionReply)
#include "tst_optionreply.moc"
