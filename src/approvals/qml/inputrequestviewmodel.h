#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/cardchange.h"
#include "approvals/cardkeys.h"
#include "approvals/messagetext.h"
#include "platform/appsettings.h"
#include "platform/clock.h"
#include "services/analyticstracker.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halcyra::approvals {

// A tool the card names under its message: the last one the session ran,
// or each of its recent ones.
struct CardToolView
{
    Q_GADGET
    Q_PROPERTY(bool shown MEMBER shown)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool succeeded MEMBER succeeded)
    Q_PROPERTY(QString summary MEMBER summary)
public:
    bool shown = false;
    QString name;
    bool succeeded = false;
    QString summary;
};

// The option rows of the current card (all options but "Go to terminal").
class OptionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        NumberRole = Qt::UserRole + 1,
        LabelRole,
        DescriptionRole,
        HighlightedRole,
        IsDefaultRole,
        CheckableRole, // a choice of a question that takes several
        CheckedRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_options.size());
    }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A new card replaces the rows; the same card only moves the highlight.
    void setCard(const QString &cardId, const QList<InputOption> &options, int defaultIndex);
    void setHighlighted(int index);
    // Which rows are ticked, for a question that takes several choices
    // (empty: no row is a choice to tick).
    void setChecked(const QList<bool> &checked);

private:
    QString m_cardId;
    QList<InputOption> m_options;
    int m_default = 0;
    int m_highlighted = 0;
    QList<bool> m_checked;
};

// Drives the input-request card: shows the presenter's current card, carries
// the user's answer to the session monitor, and runs the processing and
// failure states with their delays.
class InputRequestViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString cardId READ cardId NOTIFY cardChanged)
    Q_PROPERTY(QString sessionName READ sessionName NOTIFY cardChanged)
    Q_PROPERTY(QString branch READ branch NOTIFY cardChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY cardChanged)
    Q_PROPERTY(QString toolLabel READ toolLabel NOTIFY cardChanged)
    Q_PROPERTY(QVariantList recentTools READ recentTools NOTIFY cardChanged)
    Q_PROPERTY(QVariant lastTool READ lastTool NOTIFY cardChanged)
    Q_PROPERTY(bool messageStyled READ messageStyled NOTIFY cardChanged)
    Q_PROPERTY(bool messageMonospace READ messageMonospace NOTIFY cardChanged)
    Q_PROPERTY(bool messageProse READ messageProse NOTIFY cardChanged)
    Q_PROPERTY(bool commandCut READ commandCut NOTIFY cardChanged)
    Q_PROPERTY(bool highRisk READ highRisk NOTIFY cardChanged)
    Q_PROPERTY(QString messageText READ messageText NOTIFY cardChanged)
    Q_PROPERTY(qreal messageOpacity READ messageOpacity NOTIFY cardChanged)
    Q_PROPERTY(qreal messageLineSpacing READ messageLineSpacing NOTIFY cardChanged)
    Q_PROPERTY(QVariant changeDiff READ changeDiff NOTIFY cardChanged)
    Q_PROPERTY(QVariant newFile READ newFile NOTIFY cardChanged)
    Q_PROPERTY(QString recommendation READ recommendation NOTIFY cardChanged)
    Q_PROPERTY(QString plainMessage READ plainMessage NOTIFY cardChanged)
    Q_PROPERTY(QAbstractItemModel *options READ options CONSTANT)
    Q_PROPERTY(QString moreOptionsText READ moreOptionsText NOTIFY cardChanged)
    Q_PROPERTY(int highlightedIndex READ highlightedIndex NOTIFY highlightedIndexChanged)
    Q_PROPERTY(bool keysGiven READ keysGiven NOTIFY keyboardChanged)
public:
    enum class Content { Empty, Options, TerminalOnly, Processing, Failed };
    Q_ENUM(Content)

    // The settings hold whether the first card's tip was shown.
    InputRequestViewModel(ApprovalPresenter &presenter, CardKeys &keys, SessionAnswers &answers,
                          Navigation &panel, platform::Clock &clock, platform::AppSettings &settings,
                          QObject *parent = nullptr);

    void setWalkthrough(Walkthrough *walkthrough) { m_walkthrough = walkthrough; }
    // Where "input_request.displayed" and "input_request.acted" go, for cards
    // that ask for their lifecycle to be tracked; none without.
    void setAnalytics(services::AnalyticsTracker *analytics) { m_analytics = analytics; }

    Content content() const;
    // The current card's id; a new id is a new card coming on screen.
    QString cardId() const { return m_card ? m_card->id : QString(); }
    QString sessionName() const { return m_card ? m_card->sessionName : QString(); }
    // The folder or worktree beside the session's name, unless it only says
    // the name again (a session titled by its project, as it starts).
    QString branch() const
    {
        return m_card && m_card->branch != m_card->sessionName ? m_card->branch : QString();
    }
    QString counterText() const;
    QString toolLabel() const;
    QVariantList recentTools() const; // CardToolViews
    QVariant lastTool() const;        // a CardToolView
    // The message is Qt styled text (a plan's runs, escaped).
    bool messageStyled() const { return m_message.styled; }
    // A command the card approves: every line of it, in a fixed-pitch font,
    // coloured (CommandText).
    bool messageMonospace() const { return m_message.monospace; }
    // Styled written text (a plan to approve), in the body font.
    bool messageProse() const { return m_message.prose; }
    // The command goes on past what the card lays out (its last line says how much).
    bool commandCut() const { return m_message.cut; }
    // The whole command holds a destructive fragment ("rm -rf", "sudo", ...).
    bool highRisk() const;
    QString messageText() const { return m_message.styled ? m_message.richText() : m_message.text; }
    qreal messageOpacity() const { return m_message.opacity; }
    qreal messageLineSpacing() const { return m_message.lineSpacing; }
    // What an Edit or Write approval changes (cardChange), for the chat's
    // line diff and file views; null for other cards.
    QVariant changeDiff() const { return m_change.diff ? QVariant(m_change.diff->toVariant()) : QVariant(); }
    QVariant newFile() const
    {
        return m_change.newFile ? QVariant(m_change.newFile->toVariant()) : QVariant();
    }
    QString recommendation() const;
    // A card answered only in the terminal: its text, a decision's as plain
    // text (what Claude Code wrote is Markdown, and the card draws none); a
    // plan's, only what the card says before the plan, drawn from its runs.
    QString plainMessage() const;
    QAbstractItemModel *options() { return &m_options; }
    // "N more in the terminal" under the options when the card left some out;
    // empty otherwise.
    QString moreOptionsText() const;
    int highlightedIndex() const { return m_highlightedIndex; }
    // The panel has the keyboard the user gave it: the card's keys work.
    // Without it the card's hint says how to give it.
    bool keysGiven() const { return m_keys.hasKeyboard(); }
    std::optional<InputRequest> card() const { return m_card; }

    // The view came on screen / left it.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // The card's entrance animation began / ran to its end: until it ends,
    // neither a key nor a click answers the card.
    Q_INVOKABLE void entranceStarted();
    Q_INVOKABLE void entranceEnded();
    // A click on the option row with this number. Like a key, it answers only
    // once the card could be read (`CardKeys::answerGuardOpen`).
    Q_INVOKABLE void tapOption(int optionId);
    // The "Go to terminal" button (terminal-only and error content).
    Q_INVOKABLE void goToTerminal();
    // "Show all" under a command or a plan cut short: the card lays out all
    // of it (up to kWholeCommandExcerpt), the text scrolling above the
    // answers. It answers nothing.
    Q_INVOKABLE void showWholeCommand();

    void handleKeyAction(const InputRequest &card, const KeyAction &action);
    void performAction(const InputRequest &card, int optionIndex);
    // A question card asks its questions one after another: the question
    // shown now (0-based) and the choices made so far, question by question.
    int questionStep() const { return m_questionStep; }
    // The part of `card` on screen, for its size (CardSizer): the question it
    // asks now when it is this card, else its first.
    int partShown(const InputRequest &card) const
    {
        return m_card && m_card->key() == card.key() ? m_questionStep : 0;
    }
    // Sends "input_request.displayed" for a card that tracks its lifecycle;
    // run when the card comes on screen.
    void trackDisplayed(const InputRequest &card);

public slots:
    // A notice about an answer shows over the panel (or no longer does):
    // while it shows, no decision's leaving closes the panel under it; once
    // it goes, the panel closes if no decision is left.
    void setNoticeShowing(bool showing);
    // Typing an answer into the session's terminal failed.
    void sendFailed(const QString &sessionId);

signals:
    void cardChanged();
    void contentChanged();
    void highlightedIndexChanged();
    void keyboardChanged();
    // The decision on screen left (answered here or elsewhere, or gone) and
    // no decision is left: the panel closes a moment later.
    void lastDecisionLeft();
    // The card on screen shows another of its parts (partShown): its next
    // question, or its first again.
    void partChanged();

private:
    void syncCard();
    // Whether the card steps through Claude Code's questions, one at a time.
    static bool stepsQuestions(const InputRequest &card);
    // The option rows on screen: the card's, or the current question's.
    QList<InputOption> shownRows() const;
    void showRows();
    // A row chosen on a question: a choice (ticked, for several), Submit,
    // and after the last question the answer goes.
    void chooseQuestionRow(const InputRequest &card, int rowIndex);
    void answerWith(const InputRequest &card, const InputOption &option);
    // The debug log's line of the card's recent tools, when it changed.
    void logRecentTools();
    void cardCameOnScreen();
    void openSessionTerminal(const InputRequest &card);
    void finishAnswer();
    void finishWhenDone(const CardKey &card);
    void dismissSendError(const CardKey &card);
    void setProcessing(bool on);
    void setHighlightedIndex(int index);
    void setQuestionStep(int step);
    void closeWhenEmptyLater();
    // The card on screen got other answers: its keys start again, as on a
    // new card (the guard, the highlight on its default, its first question).
    void rowsChangedInPlace();
    // The card that was on screen is another one now: when it was a decision
    // and no decision is left, the panel closes.
    void closeWhenDecisionLeft(const InputRequest &left);
    void trackActed(const InputRequest &card, const InputOption &option);
    bool failureShown() const { return m_card && m_failedCard == m_card->key(); }
    // The answer of this card failed: it shows the failure while queued.
    void answerFailed(const CardKey &card);

    ApprovalPresenter &m_presenter;
    CardKeys &m_keys;
    SessionAnswers &m_answers;
    Navigation &m_panel;
    platform::Clock &m_clock;
    platform::AppSettings &m_settings;
    Walkthrough *m_walkthrough = nullptr;
    services::AnalyticsTracker *m_analytics = nullptr;

    bool m_onScreen = false;
    std::optional<InputRequest> m_card;
    QString m_loggedRecentTools;
    QString m_shownCounter;  // counterText() when the card was last shown
    QDateTime m_displayedAt; // when the current card came on screen
    MessageBlock m_message;
    CardChange m_change;
    bool m_wholeCommand = false; // the current card shows all of its command
    int m_questionStep = 0;
    QList<QList<int>> m_chosen; // per question, the 0-based choices made
    OptionListModel m_options;
    int m_highlightedIndex = 0;
    bool m_showProcessing = false;
    std::optional<CardKey> m_lastHandled;
    QList<CardKey> m_answered; // the cards whose answer was sent, newest last
    std::optional<CardKey> m_failedCard;
    static constexpr int kDelayOver = 1;
    static constexpr int kReplyDone = 2;
    QHash<CardKey, int> m_answerSteps; // card -> the steps of its answer that are over
    Content m_lastContent = Content::Empty;
    bool m_closePending = false; // the panel closes shortly, once no decision is left
    bool m_noticeShowing = false;
    bool m_closeAfterNotice = false; // the panel closes once the notice goes
};

} // namespace halcyra::approvals
