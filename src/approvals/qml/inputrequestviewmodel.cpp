#include "inputrequestviewmodel.h"

#include "approvals/optionreply.h"

#include "model/sessionidentity.h"
#include "model/text.h"
#include "model/tooldisplay.h"
#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcInputRequest, "InputRequest")
// The chat's rows and the card's recent tools share one debug category.
HALCYRA_DEFINE_LOG(lcCardRecentTools, "ChatRows")

using namespace std::chrono_literals;

namespace halcyra::approvals {

namespace {

bool writtenChoice(const InputOption &o)
{
    return o.action == InputOption::Action::SelectOption || o.action == InputOption::Action::AllowAndSelect;
}

} // namespace

QVariant OptionListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const InputOption &o = m_options[index.row()];
    switch (role) {
    case NumberRole:
        return o.id;
    // Labels quote the request ("don't ask again for: <command>"): drawn as they read.
    // A choice Claude Code wrote (a list's item, a question's option) is
    // Markdown, drawn as text.
    case LabelRole:
    case Qt::DisplayRole:
        return withVisibleControls(writtenChoice(o) ? model::plainMarkdown(o.label) : o.label);
    case DescriptionRole:
        return withVisibleControls(writtenChoice(o) ? model::plainMarkdown(o.description.value_or(QString()))
                                                    : o.description.value_or(QString()));
    case HighlightedRole:
        return index.row() == m_highlighted;
    case IsDefaultRole:
        return index.row() == m_default;
    case CheckableRole:
        return !m_checked.isEmpty() && o.key != QLatin1String("submit");
    case CheckedRole:
        return m_checked.value(index.row(), false);
    default:
        return {};
    }
}

QHash<int, QByteArray> OptionListModel::roleNames() const
{
    return {{NumberRole, "number"},           {LabelRole, "label"},         {DescriptionRole, "description"},
            {HighlightedRole, "highlighted"}, {IsDefaultRole, "isDefault"}, {CheckableRole, "checkable"},
            {CheckedRole, "checked"}};
}

void OptionListModel::setCard(const QString &cardId, const QList<InputOption> &options, int defaultIndex)
{
    if (cardId == m_cardId && options == m_options && defaultIndex == m_default)
        return;
    beginResetModel();
    m_cardId = cardId;
    m_options = options;
    m_default = defaultIndex;
    endResetModel();
}

void OptionListModel::setChecked(const QList<bool> &checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    if (!m_options.isEmpty())
        emit dataChanged(index(0), index(int(m_options.size()) - 1), {CheckableRole, CheckedRole});
}

void OptionListModel::setHighlighted(int index)
{
    if (index == m_highlighted)
        return;
    const int old = m_highlighted;
    m_highlighted = index;
    for (int row : {old, index})
        if (row >= 0 && row < m_options.size())
            emit dataChanged(this->index(row), this->index(row), {HighlightedRole});
}

InputRequestViewModel::InputRequestViewModel(ApprovalPresenter &presenter, CardKeys &keys,
                                             SessionAnswers &answers, Navigation &panel,
                                             platform::Clock &clock, platform::AppSettings &settings,
                                             QObject *parent)
    : QObject(parent), m_presenter(presenter), m_keys(keys), m_answers(answers), m_panel(panel),
      m_clock(clock), m_settings(settings)
{
    connect(&m_presenter, &ApprovalPresenter::cardsChanged, this, &InputRequestViewModel::syncCard);
    connect(&m_presenter, &ApprovalPresenter::currentIndexChanged, this, &InputRequestViewModel::syncCard);
    // However the last decision left, a keyboard the panel was given goes back.
    connect(this, &InputRequestViewModel::lastDecisionLeft, &m_keys, &CardKeys::lastDecisionLeft);
    connect(&m_keys, &CardKeys::keyboardChanged, this, &InputRequestViewModel::keyboardChanged);
}

InputRequestViewModel::Content InputRequestViewModel::content() const
{
    if (!m_card)
        return Content::Empty;
    if (failureShown())
        return Content::Failed;
    if (m_showProcessing)
        return Content::Processing;
    return m_card->isActionable() ? Content::Options : Content::TerminalOnly;
}

QString InputRequestViewModel::counterText() const
{
    const qsizetype n = m_presenter.cards().size();
    if (!m_card || n < 2)
        return QString();
    return QString::number(m_presenter.currentIndex() + 1) + u'/' + QString::number(n);
}

QString InputRequestViewModel::toolLabel() const
{
    // A subagent's request says whose it is, as Claude Code's own dialog does.
    QString whose;
    if (m_card && m_card->toolApproval && m_card->toolApproval->agentType &&
        !m_card->toolApproval->agentType->isEmpty())
        whose = QStringLiteral(" · from the %1 agent").arg(*m_card->toolApproval->agentType);
    // Claude Code's dialog the card answers in is hidden in its terminal for
    // the moment (its transcript view, Claude Code suspended): an answer goes
    // in only once it shows again.
    if (m_card && m_card->toolApproval && m_card->toolApproval->dialogHidden &&
        !m_card->toolApproval->dialogOptions.isEmpty())
        whose += QStringLiteral(" · its dialog is hidden in the terminal for the moment");
    if (m_card && m_card->isToolApproval() && !m_card->isQuestionCard())
        return model::cardToolLabel(m_card->toolName()) + whose;
    if (!m_card || !stepsQuestions(*m_card))
        return QStringLiteral("Question") + whose;
    const CardQuestion &q = m_card->questions.at(m_questionStep);
    QString label =
        m_card->questions.size() > 1
            ? QStringLiteral("Question %1 of %2").arg(m_questionStep + 1).arg(m_card->questions.size())
            : QStringLiteral("Question");
    if (!q.header.isEmpty())
        label += QStringLiteral(" · ") + q.header;
    if (q.multiSelect)
        label += QStringLiteral(" · choose any, then Submit");
    return label + whose;
}

bool InputRequestViewModel::stepsQuestions(const InputRequest &card)
{
    return asksQuestionByQuestion(card);
}

QList<InputOption> InputRequestViewModel::shownRows() const
{
    if (!m_card)
        return {};
    if (stepsQuestions(*m_card))
        return questionRows(m_card->questions.at(m_questionStep));
    return m_card->visibleOptions();
}

void InputRequestViewModel::showRows()
{
    if (m_card && stepsQuestions(*m_card)) {
        // Each question as the card asks it, one after another.
        const CardQuestion &q = m_card->questions.at(m_questionStep);
        m_message = questionBlock(q);
        QList<bool> checked;
        if (q.multiSelect)
            for (qsizetype i = 0; i <= q.options.size(); ++i)
                checked << m_chosen.value(m_questionStep).contains(int(i));
        // A question that takes several choices has no default among them.
        m_options.setCard(m_card->id + u'#' + QString::number(m_questionStep), shownRows(),
                          q.multiSelect ? -1 : 0);
        m_options.setChecked(checked);
    } else {
        m_options.setCard(m_card ? m_card->id : QString(), shownRows(),
                          m_card ? m_card->defaultOptionIndex : 0);
        m_options.setChecked({});
    }
    m_options.setHighlighted(m_highlightedIndex);
}

void InputRequestViewModel::chooseQuestionRow(const InputRequest &card, int rowIndex)
{
    const QList<InputOption> rows = shownRows();
    if (rowIndex == rows.size() && card.options.last().action == InputOption::Action::GoToTerminal) {
        answerWith(card, card.options.last()); // the number after the rows: the terminal
        return;
    }
    if (rowIndex < 0 || rowIndex >= rows.size() || m_answered.contains(card.key()))
        return;
    const InputOption &row = rows.at(rowIndex);
    const CardQuestion &q = card.questions.at(m_questionStep);
    QList<int> &chosen = m_chosen[m_questionStep];
    if (q.multiSelect && row.key != QLatin1String("submit")) {
        const int at = row.key.toInt() - 1;
        if (!chosen.removeOne(at))
            chosen << at;
        showRows();
        return;
    }
    if (!q.multiSelect)
        chosen = {row.key.toInt() - 1};
    else if (chosen.isEmpty())
        return; // Submit with nothing chosen
    if (m_questionStep + 1 < card.questions.size()) {
        setQuestionStep(m_questionStep + 1);
        // The next question is new to the reader: a second press of a double
        // tap (or of a bouncing key) answers nothing, nor does a click, by
        // the time each press was made.
        m_keys.restartAnswerGuardAtPress();
        setHighlightedIndex(0);
        showRows();
        emit cardChanged();
        return;
    }
    answerWith(card, row);
}

QVariantList InputRequestViewModel::recentTools() const
{
    QVariantList out;
    if (!m_card)
        return out;
    for (const ToolContext &t : m_card->recentTools)
        out << QVariant::fromValue(CardToolView{true, model::toolDisplayName(t.toolName), t.succeeded, {}});
    return out;
}

QVariant InputRequestViewModel::lastTool() const
{
    // A tool approval's last call in the transcript is the pending one itself:
    // only the calls that ran (the recent tools) are shown there.
    if (!m_card || !m_card->recentTools.isEmpty() || !m_card->lastToolContext || m_card->isToolApproval() ||
        m_card->lastToolContext->toolName == QLatin1String("AskUserQuestion"))
        return QVariant::fromValue(CardToolView());
    const ToolContext &t = *m_card->lastToolContext;
    return QVariant::fromValue(
        CardToolView{true, model::toolDisplayName(t.toolName), t.succeeded, t.summary});
}

QString InputRequestViewModel::plainMessage() const
{
    if (!m_card)
        return QString();
    if (m_message.prose) // a plan: drawn from its runs, under this
        return m_message.lead;
    return m_card->isToolApproval() && !m_card->isQuestionCard() ? m_card->message
                                                                 : model::plainMarkdown(m_card->message);
}

QString InputRequestViewModel::moreOptionsText() const
{
    if (!m_card || m_card->moreInTerminal <= 0)
        return QString();
    return QString::number(m_card->moreInTerminal) + QStringLiteral(" more in the terminal");
}

QString InputRequestViewModel::recommendation() const
{
    return m_card ? model::plainMarkdown(recommendationLine(*m_card).value_or(QString())) : QString();
}

void InputRequestViewModel::appear()
{
    m_onScreen = true;
    m_card.reset();
    m_showProcessing = false;
    syncCard();
}

void InputRequestViewModel::disappear()
{
    m_onScreen = false;
    m_keys.setEntranceRunning(false);
    if (!m_presenter.currentCard())
        m_keys.clearOnKeyAction();
}

void InputRequestViewModel::syncCard()
{
    if (!m_onScreen)
        return;
    const std::optional<InputRequest> current = m_presenter.currentCard();
    const bool sameCard = current && m_card && current->key() == m_card->key();
    // The card on screen and its counter as they were: nothing to redraw.
    if (sameCard && sameContent(*current, *m_card) && counterText() == m_shownCounter)
        return;
    // Its answers changed where it stands (the dialog read from the pane
    // after the card showed, a question's next part): a new card for the
    // keys, whatever the user did on the rows it had.
    const bool newRows = sameCard && !sameAnswers(*m_card, *current);
    const std::optional<InputRequest> before = std::exchange(m_card, current);
    m_shownCounter = counterText();
    logRecentTools();
    if (!sameCard) {
        if (current) {
            cardCameOnScreen();
        } else {
            // The last card left the screen (the card keys follow the queue
            // themselves).
            m_keys.clearOnKeyAction();
        }
        if (before)
            closeWhenDecisionLeft(*before);
    } else if (newRows) {
        rowsChangedInPlace();
    }
    m_message = m_card ? messageBlock(*m_card, m_wholeCommand ? MessageExtent::Whole : MessageExtent::Card)
                       : MessageBlock{};
    // The change is worked out once for a card (its input is fixed by its id).
    if (!sameCard)
        m_change = m_card ? cardChange(*m_card) : CardChange{};
    showRows();
    emit cardChanged();
    if (content() != m_lastContent) {
        m_lastContent = content();
        emit contentChanged();
    }
}

void InputRequestViewModel::logRecentTools()
{
    if (!m_card || !m_card->isToolApproval() || !lcCardRecentTools().isDebugEnabled())
        return;
    QStringList tools;
    for (const ToolContext &t : m_card->recentTools)
        tools << model::toolDisplayName(t.toolName) +
                     (t.succeeded ? QStringLiteral(" succeeded") : QStringLiteral(" failed"));
    const QString line = QStringLiteral("Card recent tools ") + m_card->sessionId + u' ' +
                         m_card->toolName() + QStringLiteral(": ") + tools.join(QStringLiteral(", "));
    if (line == m_loggedRecentTools)
        return;
    m_loggedRecentTools = line;
    qCDebug(lcCardRecentTools).noquote() << line;
}

void InputRequestViewModel::cardCameOnScreen()
{
    m_displayedAt = m_clock.now();
    m_wholeCommand = false;
    setQuestionStep(0);
    m_chosen = QList<QList<int>>(m_card->questions.size());
    m_keys.restartAnswerGuard();
    trackDisplayed(*m_card);
    setHighlightedIndex(m_card->defaultOptionIndex);
    m_showProcessing = false;
    m_keys.setProcessing(false);
    if (m_settings.hasCompletedOnboarding() && !m_settings.hasSeenFirstCardTip() &&
        !model::isDemonstrationSession(m_card->sessionId))
        m_settings.setHasSeenFirstCardTip(true);
    // The keyboard stays where it is: a card never takes it (the user gives
    // it, CardKeys says how), the walkthrough's demo cards neither.
    m_keys.setOnKeyAction(
        [this](const InputRequest &card, const KeyAction &action) { handleKeyAction(card, action); });
}

void InputRequestViewModel::rowsChangedInPlace()
{
    qCInfo(lcInputRequest).noquote() << "The card of" << platform::shortSessionId(m_card->sessionId)
                                     << "changed its answers in place: its keys wait again";
    // An answer made meanwhile stays; the rows it was made on are gone.
    setQuestionStep(0);
    m_chosen = QList<QList<int>>(m_card->questions.size());
    m_keys.restartAnswerGuard();
    setHighlightedIndex(m_card->defaultOptionIndex);
}

void InputRequestViewModel::setQuestionStep(int step)
{
    if (step == m_questionStep)
        return;
    m_questionStep = step;
    emit partChanged();
}

void InputRequestViewModel::setHighlightedIndex(int index)
{
    if (index == m_highlightedIndex)
        return;
    m_highlightedIndex = index;
    m_options.setHighlighted(index);
    emit highlightedIndexChanged();
}

void InputRequestViewModel::setProcessing(bool on)
{
    m_showProcessing = on;
    m_keys.setProcessing(on);
    if (content() != m_lastContent) {
        m_lastContent = content();
        emit contentChanged();
    }
}

void InputRequestViewModel::entranceStarted()
{
    m_keys.setEntranceRunning(true);
}

void InputRequestViewModel::entranceEnded()
{
    m_keys.setEntranceRunning(false);
    if (m_card)
        qCDebug(lcInputRequest).noquote()
            << "The card of" << platform::shortSessionId(m_card->sessionId) << "is on screen";
}

void InputRequestViewModel::tapOption(int optionId)
{
    if (!m_card)
        return;
    // While a walkthrough step gates input, options answer to keys only.
    if (m_walkthrough && m_walkthrough->isActive() && m_walkthrough->isGated()) {
        m_walkthrough->nudge();
        return;
    }
    // A click on a card that just came (its rows still moving under a
    // resting pointer, or not yet read) answers nothing, as a key would not.
    if (!m_keys.clickMayAnswer())
        return;
    if (stepsQuestions(*m_card)) {
        if (m_showProcessing || failureShown())
            return;
        const QList<InputOption> rows = shownRows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].id == optionId)
                chooseQuestionRow(*m_card, int(i));
        return;
    }
    for (qsizetype i = 0; i < m_card->options.size(); ++i) {
        if (m_card->options[i].id == optionId) {
            performAction(*m_card, int(i));
            return;
        }
    }
}

bool InputRequestViewModel::highRisk() const
{
    return m_card && m_card->isToolApproval() &&
           model::isHighRiskCommand(m_card->toolName(), m_card->toolApproval->toolInput);
}

void InputRequestViewModel::showWholeCommand()
{
    if (!m_card || !m_message.cut || m_wholeCommand)
        return;
    m_wholeCommand = true;
    m_message = messageBlock(*m_card, MessageExtent::Whole);
    emit cardChanged();
}

void InputRequestViewModel::goToTerminal()
{
    if (m_card)
        openSessionTerminal(*m_card);
}

void InputRequestViewModel::handleKeyAction(const InputRequest &card, const KeyAction &action)
{
    if (m_walkthrough && m_walkthrough->isActive())
        m_walkthrough->handleCardInput(action);
    const bool busy = m_showProcessing || failureShown();
    switch (action.kind) {
    case KeyAction::Kind::Navigate:
        if (action.value < 1)
            m_presenter.showPreviousCard();
        else
            m_presenter.showNextCard();
        return;
    case KeyAction::Kind::MoveHighlight: {
        const int c =
            int(m_card && m_card->key() == card.key() ? shownRows().size() : card.visibleOptions().size());
        if (c > 0)
            setHighlightedIndex(((m_highlightedIndex + action.value) % c + c) % c);
        return;
    }
    case KeyAction::Kind::CloseNotch:
        if (!busy)
            m_panel.close(NotchCloseReason::Explicit);
        return;
    case KeyAction::Kind::GoToTerminal:
        if (!busy)
            openSessionTerminal(card);
        return;
    case KeyAction::Kind::Select: {
        if (busy)
            return;
        const int index = action.value == -1 ? m_highlightedIndex : action.value;
        if (stepsQuestions(card) && m_card && m_card->key() == card.key())
            chooseQuestionRow(card, index);
        else if (card.isActionable())
            performAction(card, index);
        else
            openSessionTerminal(card);
        return;
    }
    }
}

void InputRequestViewModel::performAction(const InputRequest &card, int optionIndex)
{
    if (optionIndex < 0 || optionIndex >= card.options.size())
        return;
    qCDebug(lcInputRequest).noquote()
        << "Answering" << platform::shortSessionId(card.sessionId) << "with option" << optionIndex + 1;
    answerWith(card, card.options[optionIndex]);
}

void InputRequestViewModel::answerWith(const InputRequest &card, const InputOption &option)
{
    // One answer per card: a second press while the first is on its way, or
    // after it, sends nothing.
    if (m_answered.contains(card.key()))
        return;
    trackActed(card, option);
    setProcessing(true);
    if (option.action == InputOption::Action::GoToTerminal) {
        openSessionTerminal(card);
        return;
    }
    m_answered.append(card.key());
    if (m_answered.size() > 64)
        m_answered.removeFirst();
    m_lastHandled = card.key();

    const OptionReply chosen = replyFor(card, option, m_chosen);
    if (chosen.kind != OptionReply::Kind::Unfit)
        m_keys.answerSent(card.key());
    switch (chosen.kind) {
    case OptionReply::Kind::TypeAnswer:
        m_answers.typeAnswer(card.sessionId, chosen.text);
        m_clock.schedule(500ms, this, [this] { finishAnswer(); });
        return;
    case OptionReply::Kind::PickInDialog:
    case OptionReply::Kind::RefuseInDialog: {
        // Claude Code takes this answer only in its own dialog: the card shows
        // its progress until the dialog is seen to take it, or says it could not.
        const CardKey key = card.key();
        auto onTaken = [this, key](const SessionAnswers::Taken &taken) {
            if (!taken) {
                qCWarning(lcInputRequest).noquote()
                    << "The answer did not reach Claude Code's dialog for"
                    << platform::shortSessionId(key.sessionId) << "-" << taken.error();
                m_answered.removeAll(key);
                answerFailed(key);
                return;
            }
            m_answerSteps[key] |= kReplyDone;
            finishWhenDone(key);
        };
        if (chosen.kind == OptionReply::Kind::RefuseInDialog)
            m_answers.refuseInDialog(card.sessionId, chosen.questions, chosen.text, this, std::move(onTaken));
        else
            m_answers.chooseInDialog(card.sessionId, chosen.questions, chosen.text, chosen.wholeLabel, this,
                                     std::move(onTaken));
        m_clock.schedule(500ms, this, [this, key] {
            m_answerSteps[key] |= kDelayOver;
            finishWhenDone(key);
        });
        return;
    }
    case OptionReply::Kind::Unfit:
        qCWarning(lcInputRequest) << "The answer of" << platform::shortSessionId(card.sessionId)
                                  << "does not fit its questions; nothing was sent";
        m_answered.removeAll(card.key());
        answerFailed(card.key());
        return;
    case OptionReply::Kind::GoToTerminal:
        m_clock.schedule(500ms, this, [this] { finishAnswer(); });
        return;
    case OptionReply::Kind::Reply:
        break;
    }
    const PermissionReply &reply = *chosen.reply;
    // The card shows its progress for at least 0.5 s and until the reply was
    // written (or found nothing left to answer); a failed write shows its error.
    const CardKey key = card.key();
    m_clock.schedule(500ms, this, [this, key] {
        m_answerSteps[key] |= kDelayOver;
        finishWhenDone(key);
    });
    m_answers.answer(reply, this, [this, key](ReplyOutcome outcome) {
        if (outcome == ReplyOutcome::Failed) {
            m_answerSteps.remove(key);
            answerFailed(key);
            return;
        }
        if (outcome == ReplyOutcome::NotHeld)
            qCInfo(lcInputRequest) << "The request of" << platform::shortSessionId(key.sessionId)
                                   << "no longer waits; nothing was sent";
        m_answerSteps[key] |= kReplyDone;
        finishWhenDone(key);
    });
}

void InputRequestViewModel::trackDisplayed(const InputRequest &card)
{
    if (!m_analytics || !card.shouldTrackLifecycle)
        return;
    m_analytics->track(
        QStringLiteral("input_request.displayed"),
        {{QStringLiteral("ms_since_received"), QString::number(card.receivedAt.msecsTo(m_clock.now()))},
         {QStringLiteral("content_type"),
          card.isToolApproval() ? QStringLiteral("tool_approval") : QStringLiteral("decision_prompt")}});
}

void InputRequestViewModel::trackActed(const InputRequest &card, const InputOption &option)
{
    if (!m_analytics || !card.shouldTrackLifecycle)
        return;
    services::AnalyticsProperties properties;
    switch (option.action) {
    case InputOption::Action::Allow:
        properties.insert(QStringLiteral("action"), QStringLiteral("allowed"));
        break;
    case InputOption::Action::Deny:
    case InputOption::Action::RefuseInDialog:
        properties.insert(QStringLiteral("action"), QStringLiteral("denied"));
        break;
    case InputOption::Action::GoToTerminal:
        properties.insert(QStringLiteral("action"), QStringLiteral("go_to_terminal"));
        break;
    case InputOption::Action::AllowAlways:
        properties.insert(QStringLiteral("action"), QStringLiteral("allowed_always"));
        if (!option.ruleTool.isEmpty())
            properties.insert(QStringLiteral("rule_tool"), option.ruleTool);
        break;
    case InputOption::Action::SelectOption:
    case InputOption::Action::AllowAndSelect:
    case InputOption::Action::ChooseInDialog:
        properties.insert(QStringLiteral("action"), QStringLiteral("option_selected"));
        properties.insert(QStringLiteral("selected_option_index"), option.key);
        break;
    }
    // The card answered is the one on screen; its time there is known once
    // it came on screen.
    if (m_card && m_card->key() == card.key() && m_displayedAt.isValid())
        properties.insert(QStringLiteral("ms_since_displayed"),
                          QString::number(m_displayedAt.msecsTo(m_clock.now())));
    m_analytics->track(QStringLiteral("input_request.acted"), properties);
}

void InputRequestViewModel::finishWhenDone(const CardKey &card)
{
    if (m_answerSteps.value(card) != (kDelayOver | kReplyDone))
        return;
    m_answerSteps.remove(card);
    if (m_lastHandled == card)
        finishAnswer();
    else
        m_presenter.markHandled(card);
}

void InputRequestViewModel::openSessionTerminal(const InputRequest &card)
{
    m_answers.focusTerminal(card.sessionId);
    setProcessing(false);
    m_panel.close(NotchCloseReason::Explicit);
}

void InputRequestViewModel::finishAnswer()
{
    // A card whose answer failed stays until its error has been shown.
    if (m_lastHandled && m_lastHandled != m_failedCard)
        m_presenter.markHandled(*m_lastHandled);
    m_lastHandled.reset();
    setProcessing(false);
    closeWhenEmptyLater();
}

void InputRequestViewModel::closeWhenDecisionLeft(const InputRequest &left)
{
    // One rule for a decision that leaves the screen, whatever removed it (an
    // answer here, a key in its own terminal, the hook hanging up, the
    // dialog gone from the pane): with no decision left the panel closes
    // (and gives back a keyboard it was given). One that is still queued
    // (the user looks at another card) has not left.
    if (!ApprovalPresenter::isDecision(left) || !m_panel.isShowing(NotchContentKind::InputRequest) ||
        m_panel.isOnboardingActive() || (m_walkthrough && m_walkthrough->isActive()))
        return;
    const QList<InputRequest> &cards = m_presenter.cards();
    if (std::any_of(cards.cbegin(), cards.cend(), [&](const InputRequest &c) {
            return c.key() == left.key() || ApprovalPresenter::isDecision(c);
        }))
        return;
    qCInfo(lcInputRequest).noquote() << "The decision of" << platform::shortSessionId(left.sessionId)
                                     << "left the card; none is left: the panel closes";
    emit lastDecisionLeft();
    closeWhenEmptyLater();
}

void InputRequestViewModel::closeWhenEmptyLater()
{
    // Once the last decision is gone the panel closes; the plain waits left
    // stay in the list, the dots and the queue. The walkthrough's cards
    // close with the last one.
    const auto done = [this] {
        if (m_walkthrough && m_walkthrough->isActive())
            return m_presenter.cards().isEmpty();
        const QList<InputRequest> &cards = m_presenter.cards();
        return std::none_of(cards.cbegin(), cards.cend(), ApprovalPresenter::isDecision);
    };
    if (!done() || m_closePending)
        return;
    m_closePending = true;
    m_clock.schedule(300ms, this, [this, done] {
        m_closePending = false;
        if (!done() || m_panel.isClosed())
            return;
        // A notice about an answer stays its whole time: the panel closes
        // once it goes.
        if (m_noticeShowing) {
            m_closeAfterNotice = true;
            return;
        }
        m_panel.close(NotchCloseReason::Explicit);
    });
}

void InputRequestViewModel::setNoticeShowing(bool showing)
{
    m_noticeShowing = showing;
    if (showing || !m_closeAfterNotice)
        return;
    m_closeAfterNotice = false;
    closeWhenEmptyLater();
}

void InputRequestViewModel::sendFailed(const QString &sessionId)
{
    // The failure belongs to the card whose answer failed: the newest answered
    // card of that session still queued, else that session's card on screen.
    std::optional<CardKey> target;
    for (auto it = m_answered.crbegin(); it != m_answered.crend() && !target; ++it) {
        if (it->sessionId != sessionId)
            continue;
        for (const InputRequest &c : m_presenter.cards())
            if (c.key() == *it)
                target = *it;
    }
    if (!target && m_card && m_card->sessionId == sessionId)
        target = m_card->key();
    if (!target) {
        qCInfo(lcInputRequest) << "Answer could not be typed for" << platform::shortSessionId(sessionId)
                               << "; its card is gone";
        return;
    }
    answerFailed(*target);
}

void InputRequestViewModel::answerFailed(const CardKey &card)
{
    // A session may hold several requests: the failure is this card's, not
    // another card of its session.
    const bool queued = std::any_of(m_presenter.cards().cbegin(), m_presenter.cards().cend(),
                                    [&](const InputRequest &c) { return c.key() == card; });
    if (!queued && !(m_card && m_card->key() == card)) {
        qCInfo(lcInputRequest) << "The answer of" << platform::shortSessionId(card.sessionId)
                               << "failed; its card is gone";
        return;
    }
    m_failedCard = card;
    setProcessing(false);
    m_clock.schedule(3000ms, this, [this, card] { dismissSendError(card); });
}

void InputRequestViewModel::dismissSendError(const CardKey &card)
{
    if (m_failedCard != card)
        return;
    m_failedCard.reset();
    if (m_answered.contains(card))
        m_presenter.markHandled(card);
    else
        syncCard();
    if (m_presenter.cards().isEmpty())
        m_panel.close(NotchCloseReason::Explicit);
}

} // namespace halcyra::approvals
