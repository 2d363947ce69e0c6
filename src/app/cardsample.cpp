/*
 * Builds a permission card nobody will see, so that the card view's costly first making happens
 * before a real request. The private Inert class stands in for every port the presenter, card keys
 * and view model take. The constructor wires those three to it and to a router installed nowhere,
 * then feeds the presenter one made-up session waiting on a Bash approval; the card built from it
 * is what viewModel() exposes.
 */
#include "app/cardsample.h"

#include "model/anycodable.h"
#include "model/sessionstate.h"

#include <QDateTime>

namespace halcyra::app {

// Every port the sample's card reaches: each does nothing and reports a
// panel open on the card, which has never been given the keyboard.
class CardSample::Inert final : public ui::panel::Navigation,
                                public approvals::ActivationHolds,
                                public approvals::HistorySource,
                                public approvals::SessionAnswers
{
public:
    // The navigation answers describe a panel that exists, is open and shows the input-request
    // content, so the view model treats the sample card as one on screen.
    bool exists() const override { return true; }
    ui::panel::NotchStatus status() const override { return ui::panel::NotchStatus::Opened; }
    ui::panel::NotchContent content() const override
    {
        return ui::panel::NotchContent::of(ui::panel::NotchContentKind::InputRequest);
    }
    bool isOnboardingActive() const override { return false; }
    void setOnboardingActive(bool) override {}
    void open(ui::panel::NotchOpenReason) override {}
    void close(ui::panel::NotchCloseReason) override {}
    void showContent(const ui::panel::NotchContent &) override {}

    void acquire(const QString &) override {}
    void release(const QString &) override {}
    void activateApplication() override {}
    void keyboardArrived() override {}
    // No keyboard is ever held here, so there is nothing to give back and the answer is false.
    bool giveKeyboardBack() override { return false; }
    void keepKeyboard(bool) override {}
    bool hasKeyboard() const override { return false; }

    // Every session's history counts as loaded and empty, so the card has nothing more to ask for.
    bool isLoaded(const QString &) const override { return true; }
    model::ChatItemList history(const QString &) const override { return {}; }

    // Answers go nowhere: the completion callbacks here and in the two dialog methods below are
    // dropped without being called.
    void answer(const model::PermissionReply &, QObject *,
                std::function<void(approvals::ReplyOutcome)>) override
    {
    }
    void typeAnswer(const QString &, const QString &) override {}
    void chooseInDialog(const QString &, const QStringList &, const QString &, bool, QObject *,
                        std::function<void(Taken)>) override
    {
    }
    void refuseInDialog(const QString &, const QStringList &, const QString &, QObject *,
                        std::function<void(Taken)>) override
    {
    }
    void focusTerminal(const QString &) override {}
};

CardSample::CardSample(platform::Clock &clock, platform::AppSettings &settings)
    : m_inert(std::make_unique<Inert>())
{
    // Order matters: the card keys take the presenter, and the view model takes both, so each is
    // made after what it refers to. Being declared in the same order, each is also destroyed
    // before what it refers to, with the inert ports last.
    m_presenter = std::make_unique<approvals::ApprovalPresenter>(clock, *m_inert);
    m_keys = std::make_unique<approvals::CardKeys>(clock, m_router, *m_inert, *m_inert, *m_presenter);
    m_viewModel = std::make_unique<approvals::InputRequestViewModel>(*m_presenter, *m_keys, *m_inert,
                                                                     *m_inert, clock, settings);
    // A command of a few lines with a description: the card's title, its
    // command box, its rows of choices and its hint.
    model::SessionState session =
        model::SessionState::create(QStringLiteral("card-sample"), QStringLiteral("/card-sample/project"),
                                    QDateTime::currentDateTimeUtc());
    model::AnyCodableMap input;
    input.insert(QStringLiteral("command"),
                 model::AnyCodable(QStringLiteral("npm test -- --watch=false && git status --short\n"
                                                  "printf '%s\\n' \"done\" | tee build.log")));
    input.insert(QStringLiteral("description"), model::AnyCodable(QStringLiteral("Run the tests")));
    session.phase = model::SessionPhase::waitingForApproval(model::PermissionContext{
        QStringLiteral("toolu_card_sample"), QStringLiteral("Bash"), input, QDateTime::currentDateTimeUtc()});
    // The presenter builds its cards from this single session waiting for approval.
    m_presenter->rebuildCards({session});
}

// Defined here, where Inert is a complete type, as the unique_ptr that holds it requires for
// deletion.
CardSample::~CardSample() = default;

} // namespace halcyra::app
