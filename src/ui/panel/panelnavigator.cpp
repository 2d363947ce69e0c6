/*
 * Forwards each Navigation call to whichever NotchViewModel it points at, and answers with fixed
 * fallbacks while it points at none. setViewModel swaps the target, rewires the two forwarded
 * signals and announces both, so listeners re-read everything from the new panel.
 */
#include "panelnavigator.h"

#include "ui/panel/notchviewmodel.h"

namespace halcyra::ui::panel {

PanelNavigator::PanelNavigator(QObject *parent) : Navigation(parent) {}

void PanelNavigator::setViewModel(NotchViewModel *viewModel)
{
    if (viewModel == m_viewModel)
        return;
    // Disconnecting a connection that was never made does nothing, so the first call needs no
    // special case.
    disconnect(m_status);
    disconnect(m_content);
    m_viewModel = viewModel;
    if (viewModel) {
        m_status = connect(viewModel, &NotchViewModel::statusChanged, this, &Navigation::statusChanged);
        m_content = connect(viewModel, &NotchViewModel::contentChanged, this, &Navigation::contentChanged);
    }
    Q_EMIT statusChanged();
    // Emitted even when only the target changed: PanelViews answers contentChanged by recomputing
    // its cover and pushing it back through setCover, which is how a newly built panel learns what
    // it draws.
    Q_EMIT contentChanged();
}

bool PanelNavigator::exists() const
{
    return m_viewModel != nullptr;
}

NotchStatus PanelNavigator::status() const
{
    // m_viewModel is a QPointer, so once the view model is destroyed these getters fall back to
    // closed, empty content and Unknown instead of reading freed memory.
    return m_viewModel ? m_viewModel->status() : NotchStatus::Closed;
}

NotchContent PanelNavigator::content() const
{
    return m_viewModel ? m_viewModel->content() : NotchContent{};
}

NotchOpenReason PanelNavigator::openReason() const
{
    return m_viewModel ? m_viewModel->openReason() : NotchOpenReason::Unknown;
}

NotchContentKind PanelNavigator::shownKind() const
{
    return m_viewModel ? m_viewModel->shownKind() : NotchContentKind::Instances;
}

void PanelNavigator::setCover(std::optional<NotchContentKind> kind)
{
    if (m_viewModel)
        m_viewModel->setCover(kind);
}

bool PanelNavigator::hasPhysicalNotch() const
{
    return m_viewModel && m_viewModel->hasPhysicalNotch();
}

void PanelNavigator::setInputRequestOverrideSize(std::optional<QSizeF> size)
{
    if (m_viewModel)
        m_viewModel->setInputRequestOverrideSize(size);
}

bool PanelNavigator::isOnboardingActive() const
{
    return m_viewModel && m_viewModel->isOnboardingActive();
}

void PanelNavigator::setOnboardingActive(bool active)
{
    if (m_viewModel)
        m_viewModel->setOnboardingActive(active);
}

void PanelNavigator::open(NotchOpenReason reason)
{
    if (m_viewModel)
        m_viewModel->notchOpen(reason);
}

void PanelNavigator::close(NotchCloseReason reason)
{
    if (m_viewModel)
        m_viewModel->notchClose(reason);
}

void PanelNavigator::showContent(const NotchContent &content)
{
    if (m_viewModel)
        m_viewModel->setContent(content);
}

} // namespace halcyra::ui::panel
