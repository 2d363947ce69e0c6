#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>

// Handing an address to the user's web browser.
namespace halcyra::platform {

class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the address could not be handed on at all.
    virtual bool open(const QUrl &url) = 0;
};

// `xdg-open` with the address as its one argument (where every local user can
// read it on the command line).
bool launchXdgOpen(const QUrl &url);

// The desktop portal's OpenURI over the session bus, so the address travels
// over D-Bus instead of a command line; `fallback` (xdg-open) where the bus has
// no portal, or when the portal refuses.
class DesktopUrlOpener final : public UrlOpener
{
public:
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";

    explicit DesktopUrlOpener(QDBusConnection bus = QDBusConnection::sessionBus(),
                              std::function<bool(const QUrl &)> fallback = launchXdgOpen);
    bool open(const QUrl &url) override;

private:
    bool hasPortal() const;

    QDBusConnection m_bus;
    std::function<bool(const QUrl &)> m_fallback;
};

} // namespace halcyra::platform
