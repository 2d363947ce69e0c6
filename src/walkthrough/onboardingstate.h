#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace halcyra::walkthrough {

// Whether the first-launch walkthrough runs, for everything that must hold
// back while it does (new cards opening the notch, update installs, the
// first-launch analytics card). One instance lives for the whole run; it is
// false before a walkthrough starts and again once it has ended, whichever way
// it ended. Main thread only. Header-only, so readers need not link the
// walkthrough.
class OnboardingState final
{
public:
    bool isActive() const { return m_active; }

    // Runs `observer` with the new value after every change.
    void observe(std::function<void(bool)> observer) { m_observers.push_back(std::move(observer)); }

    // The sign-in card's Skip: ends a running walkthrough (closing the notch);
    // nothing when none runs.
    void requestFinish()
    {
        if (m_finish)
            m_finish();
    }

    // For the walkthrough itself.
    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        for (const auto &observer : m_observers)
            observer(active);
    }
    void setFinishHandler(std::function<void()> finish) { m_finish = std::move(finish); }

private:
    bool m_active = false;
    std::vector<std::function<void(bool)>> m_observers;
    std::function<void()> m_finish;
};

} // namespace halcyra::walkthrough
