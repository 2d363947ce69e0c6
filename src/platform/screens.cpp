/*
 * Derives screen rules from screen descriptions and feeds them from Qt: the notch size, which
 * connectors are laptop panels, and which screen to prefer. QtScreenProvider turns each QScreen
 * into a ScreenInfo whose displayId is a hash of its connector name. It emits screensChanged
 * whenever Qt adds, removes or resizes a screen or changes the primary one.
 */
#include "screens.h"

#include <QGuiApplication>
#include <QScreen>

namespace halcyra::platform {

namespace {
constexpr qreal kFallbackHousingWidth = 180;
constexpr qreal kHousingWidthCorrection = 4;
constexpr QSizeF kNominalNotch{224, 38};

// FNV-1a of the connector name: stable across runs and reconnections to the same port.
quint32 connectorNumber(const QString &connector)
{
    quint32 hash = 2166136261u;
    for (const char c : connector.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}
} // namespace

QSizeF notchSize(const ScreenInfo &screen)
{
    if (!hasHousing(screen))
        return kNominalNotch;
    // Example: a frame 1512 wide with strips of 644 on each side gives 1512 - 644 - 644 + 4 = 228.
    // When either strip is missing or not positive, the width falls back to 180.
    const qreal left = screen.auxiliaryTopLeftWidth.value_or(0);
    qreal width = kFallbackHousingWidth;
    if (screen.auxiliaryTopRightWidth) {
        const qreal right = *screen.auxiliaryTopRightWidth;
        if (left > 0 && right > 0)
            width = screen.frame.width() - left - right + kHousingWidthCorrection;
    }
    return {width, screen.safeAreaTop};
}

bool isBuiltinConnector(const QString &connector)
{
    for (const auto prefix : {QLatin1String("eDP"), QLatin1String("LVDS"), QLatin1String("DSI")}) {
        if (connector.startsWith(prefix))
            return true;
    }
    return false;
}

std::optional<qsizetype> builtinScreenIndex(const QList<ScreenInfo> &screens,
                                            std::optional<qsizetype> mainIndex)
{
    // The first built-in screen that has a displayId wins, so [HDMI-1, eDP-1] gives 1. A mainIndex
    // that is out of range is dropped rather than returned.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        if (screens[i].displayId && isBuiltin(screens[i]))
            return i;
    }
    if (mainIndex && *mainIndex >= 0 && *mainIndex < screens.size())
        return mainIndex;
    return std::nullopt;
}

QtScreenProvider::QtScreenProvider(QObject *parent) : ScreenProvider(parent)
{
    auto *app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen *s) {
        watch(s);
        Q_EMIT screensChanged();
    });
    // Removed screens need no disconnect, because Qt drops a sender's connections when the QScreen
    // is destroyed.
    connect(app, &QGuiApplication::screenRemoved, this, &ScreenProvider::screensChanged);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &ScreenProvider::screensChanged);
    for (QScreen *s : QGuiApplication::screens())
        watch(s);
}

void QtScreenProvider::watch(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenProvider::screensChanged);
}

QList<ScreenInfo> QtScreenProvider::screens() const
{
    QList<ScreenInfo> out;
    for (const QScreen *s : QGuiApplication::screens()) {
        ScreenInfo info;
        info.connector = s->name();
        const QString model = QString(s->manufacturer() + u' ' + s->model()).trimmed();
        info.displayName = model.isEmpty() ? s->name() : model;
        info.frame = s->geometry();
        if (!s->name().isEmpty())
            info.displayId = connectorNumber(s->name());
        out.append(info);
    }
    return out;
}

std::optional<qsizetype> QtScreenProvider::mainIndex() const
{
    const auto all = QGuiApplication::screens();
    // indexOf gives -1 when there is no primary screen, which becomes absent.
    const qsizetype i = all.indexOf(QGuiApplication::primaryScreen());
    if (i < 0)
        return std::nullopt;
    return i;
}

} // namespace halcyra::platform
