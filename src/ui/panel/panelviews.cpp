#include "panelviews.h"

#include "platform/motionpreference.h"
#include "ui/panel/navigation.h"

#include <QQmlEngine>

namespace halcyra::ui::panel {

PanelViews::PanelViews(Navigation &navigation, QObject *parent)
    : QObject(parent), m_navigation(navigation), m_shownKind(navigation.contentKind())
{
    connect(&navigation, &Navigation::contentChanged, this, &PanelViews::updateShownKind);
    m_navigation.setCover(std::nullopt);
}

void PanelViews::add(NotchContentKind kind, const QUrl &view, QObject *viewModel)
{
    if (view.isEmpty()) {
        m_views.remove(kind);
    } else {
        // Handed to QML from an invokable: without this the engine would take
        // an object without a parent as its own and delete it when collecting.
        if (viewModel)
            QQmlEngine::setObjectOwnership(viewModel, QQmlEngine::CppOwnership);
        m_views.insert(kind, {view, viewModel});
    }
}

void PanelViews::setCover(NotchContentKind kind, bool on, QSet<NotchContentKind> uncovered)
{
    if (on)
        m_cover = Cover{kind, std::move(uncovered)};
    else if (m_cover && m_cover->kind == kind)
        m_cover.reset();
    updateShownKind();
}

NotchContentKind PanelViews::shownKind() const
{
    return m_shownKind;
}

bool PanelViews::alwaysShown(NotchContentKind kind)
{
    // A request waits for an answer that only the user can give, and its
    // keys answer only while its card is drawn: no cover hides it.
    return kind == NotchContentKind::InputRequest || kind == NotchContentKind::ApprovalQueue;
}

void PanelViews::updateShownKind()
{
    const NotchContentKind content = m_navigation.contentKind();
    const bool covered = m_cover && !m_cover->uncovered.contains(content) && !alwaysShown(content);
    const NotchContentKind shown = covered ? m_cover->kind : content;
    // The panel learns what it draws, for its size and its keys.
    m_navigation.setCover(shown == content ? std::nullopt : std::optional(shown));
    if (shown == m_shownKind)
        return;
    m_shownKind = shown;
    Q_EMIT shownKindChanged();
}

void PanelViews::setMotion(platform::MotionPreference *motion)
{
    const bool before = reduceMotion();
    disconnect(m_motionConnection);
    m_motion = motion;
    if (motion)
        m_motionConnection = connect(motion, &platform::MotionPreference::reduceMotionChanged, this,
                                     &PanelViews::reduceMotionChanged);
    if (before != reduceMotion())
        Q_EMIT reduceMotionChanged();
}

bool PanelViews::reduceMotion() const
{
    return m_motion && m_motion->reduceMotion();
}

QUrl PanelViews::viewFor(NotchContentKind kind) const
{
    return m_views.value(kind).view;
}

QObject *PanelViews::viewModelFor(NotchContentKind kind) const
{
    return m_views.value(kind).viewModel.data();
}

void PanelViews::addSample(NotchContentKind kind, QObject *viewModel)
{
    if (viewModel)
        QQmlEngine::setObjectOwnership(viewModel, QQmlEngine::CppOwnership);
    m_samples.insert(kind, viewModel);
}

QObject *PanelViews::sampleFor(NotchContentKind kind) const
{
    return m_samples.value(kind).data();
}

} // namespace halcyra::ui::panel
