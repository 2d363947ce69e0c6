#pragma once

#include "approvals/approvalpresenter.h"
#include "approvals/cardkeys.h"
#include "approvals/keyrouter.h"
#include "approvals/ports.h"
#include "approvals/qml/inputrequestviewmodel.h"
#include "ui/panel/navigation.h"

#include <memory>

namespace halcyra::app {

// A card of its own for the card view to be made once before the first real
// card comes: the view's first making (its types, its inline components, its
// texts' fonts) costs several times what every later one does, and the
// first held request must not pay it while its card is awaited. The sample
// holds one made-up permission card over a presenter, keys and answers of
// its own that reach nothing: no key router of the app's, no panel, no
// session. Nothing of it is ever shown or answered.
class CardSample
{
public:
    CardSample(platform::Clock &clock, platform::AppSettings &settings);
    ~CardSample();
    CardSample(const CardSample &) = delete;
    CardSample &operator=(const CardSample &) = delete;

    // The view model the sample view is made with.
    approvals::InputRequestViewModel *viewModel() { return m_viewModel.get(); }

private:
    class Inert;
    std::unique_ptr<Inert> m_inert;
    approvals::KeyRouter m_router; // installed nowhere: no key ever reaches it
    std::unique_ptr<approvals::ApprovalPresenter> m_presenter;
    std::unique_ptr<approvals::CardKeys> m_keys;
    std::unique_ptr<approvals::InputRequestViewModel> m_viewModel;
};

} // namespace halcyra::app
