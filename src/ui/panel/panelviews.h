#pragma once

#include "ui/panel/notchtypes.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halcyra::platform {
class MotionPreference;
}

namespace halcyra::ui::panel {

class Navigation;

// Which view the opened panel loads for a content kind, and the view model it
// hands that view. A content view is a QML file with a `viewModel` property
// (what was registered with it); a view that also declares
//     property PanelNavigation navigation
// gets the panel's navigation. Each view's wiring registers its own kind; the
// root view needs no change for a new view (the session list is the root
// view's own content).
//
// A cover stands one kind's view in for every content but the listed ones
// while it is on (the sign-in card while a sign-in is under way); the panel
// takes the larger of the cover's size and the content's. A request the user
// must answer (a card, the approval queue) is never covered: it wins over any
// cover. `shownKind` is what the root view loads: the navigation's content, or
// the cover over it; the navigation is told the same, so keys meant for a view
// answer only while it is drawn.
//
// `reduceMotion` is the desktop's one reduce-motion preference: a view that
// declares `property bool reduceMotion` is given it (bound, so it follows the
// desktop while the view lives), like the navigation.
class PanelViews : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the application")
    Q_PROPERTY(halcyra::ui::panel::NotchContentKind shownKind READ shownKind NOTIFY shownKindChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    explicit PanelViews(Navigation &navigation, QObject *parent = nullptr);

    // Replaces what was registered for this kind; an empty address removes it.
    void add(NotchContentKind kind, const QUrl &view, QObject *viewModel = nullptr);

    void setCover(NotchContentKind kind, bool on, QSet<NotchContentKind> uncovered = {});
    NotchContentKind shownKind() const;
    // The contents no cover hides.
    static bool alwaysShown(NotchContentKind kind);

    // The preference the views follow; null reads as off.
    void setMotion(platform::MotionPreference *motion);
    bool reduceMotion() const;

    Q_INVOKABLE QUrl viewFor(halcyra::ui::panel::NotchContentKind kind) const;
    Q_INVOKABLE QObject *viewModelFor(halcyra::ui::panel::NotchContentKind kind) const;
    Q_INVOKABLE bool has(halcyra::ui::panel::NotchContentKind kind) const { return m_views.contains(kind); }

    // A view model of made-up content for the view of `kind`, with which the
    // panel makes that view once, out of sight, before it is first needed
    // (the first making of a view costs several times a later one); none
    // for a kind without one.
    void addSample(NotchContentKind kind, QObject *viewModel);
    Q_INVOKABLE QObject *sampleFor(halcyra::ui::panel::NotchContentKind kind) const;

Q_SIGNALS:
    void shownKindChanged();
    void reduceMotionChanged();

private:
    struct Entry
    {
        QUrl view;
        QPointer<QObject> viewModel;
    };
    struct Cover
    {
        NotchContentKind kind;
        QSet<NotchContentKind> uncovered;
    };
    void updateShownKind();

    Navigation &m_navigation;
    QHash<NotchContentKind, Entry> m_views;
    QHash<NotchContentKind, QPointer<QObject>> m_samples;
    std::optional<Cover> m_cover;
    NotchContentKind m_shownKind;
    QPointer<platform::MotionPreference> m_motion;
    QMetaObject::Connection m_motionConnection;
};

} // namespace halcyra::ui::panel
