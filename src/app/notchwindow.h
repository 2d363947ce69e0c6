#pragma once

#include "platform/activationpolicymanager.h"
#include "platform/clock.h"
#include "platform/focusreturn.h"
#include "platform/keymonitor.h"
#include "platform/screens.h"
#include "ui/panel/notchgeometry.h"
#include "ui/panel/notchviewmodel.h"

#include <QPointer>
#include <QQuickView>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace halcyra::app {

class ScreenSelector;

// The panel window: frameless, translucent, above everything, on every
// workspace, out of the taskbar. Clicks outside its input mask go straight
// to the windows underneath.
class NotchPanel final : public QQuickView
{
    Q_OBJECT
public:
    explicit NotchPanel(QWindow *parent = nullptr);

    // Return true when the key was handled.

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

// The activation policy acts on whatever panel currently exists. The panel
// takes the keyboard through takeKeyboard() and gives it back to the window
// that had it through giveKeyboardBack().
class PanelActivationTarget final : public platform::ActivationTarget
{
public:
    platform::ActivationPolicy policy() const override { return m_policy; }
    // The accessory policy also gives the keyboard back.
    void setPolicy(platform::ActivationPolicy policy) override;
    void setPanel(QWindow *panel);
    // The panel of the moment; null before the first and after it closes.
    QWindow *panel() const { return m_panel; }

    // The desktop's windows, for giving the keyboard back; null: it is not given back.
    void setWindowSystem(platform::WindowSystem *windows)
    {
        m_windows = windows;
        m_focusReturn.setWindowSystem(windows);
    }
    // The panel asks for the keyboard; the window in front is remembered.
    void takeKeyboard();
    // The panel got the keyboard without asking (the window manager focused
    // it): the window it came from is remembered all the same.
    void keyboardArrived() { m_focusReturn.remember(); }
    // The panel is done with the keyboard: while it still has it, the window
    // it was taken from gets it back (when it exists and nothing else came
    // to the front meanwhile).
    // True when a window was asked to take the keyboard back. Nothing while
    // the keyboard is kept.
    bool giveKeyboardBack();
    // While kept (a key that answered is still down), the panel keeps the
    // keyboard whatever asks for it back (its closing, the accessory policy).
    void keepKeyboard(bool keep) { m_kept = keep; }
    // The window manager named `window` active; at a pointer press, the
    // window it names then. The last other one is handed the keyboard back
    // when the panel already had it from the window manager at its ask.
    void noteActiveWindow(quint64 window) { m_focusReturn.noteActiveWindow(window); }
    void notePress();
    // The gate that keeps a card's keys to the card's own (null: none).
    void setKeyGate(platform::KeyGate *gate) { m_gate = gate; }
    // Only the card's keys land on the panel now (see
    // approvals::ActivationHolds::gateKeys); the others go back to the
    // window the keyboard came from.
    void gateKeys(bool cardKeys, quint32 keepKeycode);
    void ungateKeys();
    // Told each time the panel of the moment gets or loses the keyboard.
    void setOnKeyboardMoved(std::function<void(bool panelHasIt)> moved)
    {
        m_keyboardMoved = std::move(moved);
    }

private:
    platform::ActivationPolicy m_policy = platform::ActivationPolicy::Accessory;
    QPointer<QWindow> m_panel;
    QMetaObject::Connection m_activeConnection;
    std::function<void(bool)> m_keyboardMoved;
    platform::WindowSystem *m_windows = nullptr;
    platform::FocusReturn m_focusReturn;
    bool m_kept = false;
    platform::KeyGate *m_gate = nullptr;
    quint64 m_gateTarget = 0; // where the gate sends the keys that are not the card's
};

struct NotchWindowEnvironment
{
    ui::panel::NotchEnvironment notch;
    platform::ActivationPolicyManager *activation = nullptr;
    PanelActivationTarget *activationTarget = nullptr;
    // The QML root item shown in the panel, and what it is given besides
    // its view model (asked for each time a panel is built).
    QUrl rootItem;
    std::function<QVariantMap()> rootProperties;
};

// One panel, its view model and its root item, built for one screen.
//
// The window covers what the notch draws and a margin around it, not the
// screen's width: a mostly transparent window still costs a full frame with
// OpenGL and a composited desktop on every change. It hangs from the top
// centre of the screen inside the strip of `ui::panel::NotchGeometry::panelFrame()`,
// grows at once when the notch is about to draw more (opening, more dots),
// and shrinks once the notch's springs have settled.
class NotchWindowController final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kBootDelay{300};
    // Room beside and below the drawn notch: its shadow (6), the attention
    // dot's outer glow (10 below the closed notch) and the springs' overshoot.
    static constexpr int kDrawMargin = 12;
    // Time for the close and size springs to settle before the window shrinks.
    static constexpr std::chrono::milliseconds kShrinkDelay{1000};
    static inline const QString kActivationHold = QStringLiteral("notch-window");
    // A close this soon after a pointer press counts as closed by that click...
    static constexpr std::chrono::milliseconds kClickCloseWindow{100};
    // ... and the keyboard is handed back this much later, if the panel still has it.
    static constexpr std::chrono::milliseconds kClickFocusDelay{250};

    NotchWindowController(const platform::ScreenInfo &screen, const NotchWindowEnvironment &env,
                          QObject *parent = nullptr);
    ~NotchWindowController() override;

    ui::panel::NotchViewModel *viewModel() const { return m_viewModel.get(); }
    NotchPanel *panel() const { return m_panel.get(); }
    const platform::ScreenInfo &screen() const { return m_screen; }
    void show();

    // The part of the panel that takes the mouse, in window coordinates.
    QRegion inputMask() const;
    // The window's frame inside the panel strip (screen-relative; the strip
    // is the screen's width and `ui::panel::NotchGeometry::windowHeight` high).
    QRect frameInStrip() const { return m_frame; }
    // The smallest frame in the strip that holds what the notch draws now.
    QRect neededFrame() const;

protected:
    // Notes the panel window's own left presses, with their server times, for the view model.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onStatus();
    // The panel closed: the keyboard goes back to the window it came from.
    void giveKeyboardBack();
    void updateMask();
    void updateFrame();
    void applyFrame(const QRect &frame);

    platform::ScreenInfo m_screen;
    NotchWindowEnvironment m_env;
    std::unique_ptr<ui::panel::NotchViewModel> m_viewModel;
    std::unique_ptr<NotchPanel> m_panel;
    QRect m_frame;
    QRect m_needed; // as of the latest change
    platform::ScheduledTask m_shrink;
    platform::ScheduledTask m_handBack;
    qint64 m_lastPressMs = -1; // the pointer's latest left press, monotonic
};

// Owns the one panel and rebuilds it on the screen the selector resolves.
class WindowManager final : public QObject
{
    Q_OBJECT
public:
    WindowManager(ScreenSelector &selector, NotchWindowEnvironment env, QObject *parent = nullptr);
    ~WindowManager() override;

    // Builds (or rebuilds) the panel; null when there is no screen, and then
    // the previous panel stays.
    NotchWindowController *setupNotchWindow();
    NotchWindowController *windowController() const { return m_controller.get(); }

Q_SIGNALS:
    void windowControllerChanged();

private:
    ScreenSelector &m_selector;
    NotchWindowEnvironment m_env;
    std::unique_ptr<NotchWindowController> m_controller;
};

// Calls back whenever the screen arrangement changes.
class ScreenObserver final : public QObject
{
    Q_OBJECT
public:
    ScreenObserver(platform::ScreenProvider &screens, std::function<void()> onScreenChange,
                   QObject *parent = nullptr);
};

} // namespace halcyra::app
