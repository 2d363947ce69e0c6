/*
 * Reads the text of another process's focused text view, and the name of its selected tab, through
 * AT-SPI on the accessibility D-Bus. Each public call takes the mutex, opens or reuses a named
 * connection to the accessibility bus, and finds the application whose bus name belongs to the pid
 * among the registry root's children. It then walks the accessible tree with depth-first searches
 * bounded to 10 levels and 600 visited nodes, with each blocking D-Bus call limited to 250 ms, so
 * the number and length of calls per walk stay bounded.
 */
#include "accessibilityreader.h"

#include "logging.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>

HALCYRA_DEFINE_LOG(lcAccessibility, "Accessibility")

namespace {

// One accessible object: the bus name of its application and its object path.
struct AtspiRef
{
    QString service;
    QDBusObjectPath path;
};

// Marshals a reference as a D-Bus structure of a string and an object path, the (so) shape AT-SPI
// uses for object references; the field order must match operator>>.
QDBusArgument &operator<<(QDBusArgument &arg, const AtspiRef &ref)
{
    arg.beginStructure();
    arg << ref.service << ref.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, AtspiRef &ref)
{
    arg.beginStructure();
    arg >> ref.service >> ref.path;
    arg.endStructure();
    return arg;
}

} // namespace

// Lets QVariant and QDBusReply hold AtspiRef; its D-Bus marshalling is registered in the
// constructor.
Q_DECLARE_METATYPE(AtspiRef)

namespace halcyra::platform {
namespace {

// Timeout of each blocking D-Bus call; an application that does not answer costs at most this much
// per call.
constexpr int kCallTimeoutMs = 250;
// Bounds on each tree walk: depth counts levels below the starting element, and visited counts
// nodes entered, shared across the whole recursion through a reference.
constexpr int kMaxDepth = 10;
constexpr int kMaxVisited = 600;
// Bit positions within the first 32-bit word of the state set GetState returns; hasState shifts by
// them.
constexpr quint32 kStateActive = 1; // AT-SPI state bits
constexpr quint32 kStateFocused = 12;
constexpr quint32 kStateSelected = 23;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

class AtspiReader final : public AccessibilityReader
{
public:
    AtspiReader()
    {
        // Registering the reference and its list lets QDBusReply decode GetChildren's array of
        // references; without it children() would get invalid replies and return nothing.
        qDBusRegisterMetaType<AtspiRef>();
        qDBusRegisterMetaType<QList<AtspiRef>>();
    }

    FocusedText focusedText(qint64 pid, qsizetype maxCharacters) override
    {
        // The lock spans the whole walk, so concurrent callers wait for each other instead of
        // using the connection mid-walk.
        QMutexLocker lock(&m_mutex);
        std::optional<QDBusConnection> bus = accessibilityBus();
        if (!bus)
            return {FocusedText::Status::Unavailable, {}};
        const std::optional<AtspiRef> app = applicationOf(*bus, pid);
        if (!app)
            return {FocusedText::Status::Unavailable, {}};

        // The visited count is reset between the two walks, so each search gets its own 600 nodes.
        int visited = 0;
        const std::optional<AtspiRef> focused = findFocused(*bus, *app, 0, visited);
        if (!focused)
            return {FocusedText::Status::NothingToRead, {}};
        visited = 0;
        const std::optional<AtspiRef> view = findTextView(*bus, *focused, 0, visited);
        if (!view)
            return {FocusedText::Status::NothingToRead, {}};

        QDBusMessage get =
            QDBusMessage::createMethodCall(view->service, view->path.path(),
                                           QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
        // Offsets 0 and -1 ask for the whole text; trimming to the last characters happens here.
        get << 0 << -1;
        const QDBusMessage reply = bus->call(get, QDBus::Block, kCallTimeoutMs);
        // A D-Bus error, a timeout or a reply that is not a string counts as unreadable, which is
        // distinct from finding no text view.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            reply.arguments().constFirst().typeId() != QMetaType::QString)
            return {FocusedText::Status::ValueUnreadable, {}};
        QString text = reply.arguments().constFirst().toString();
        if (text.isEmpty())
            return {FocusedText::Status::NothingToRead, {}};
        // Keeps the tail: 5000 characters with a limit of 2000 keeps the last 2000.
        if (text.size() > maxCharacters)
            text = text.right(maxCharacters);
        return {FocusedText::Status::Text, text};
    }

    std::optional<QString> selectedTabName(qint64 pid) override
    {
        QMutexLocker lock(&m_mutex);
        std::optional<QDBusConnection> bus = accessibilityBus();
        if (!bus)
            return std::nullopt;
        const std::optional<AtspiRef> app = applicationOf(*bus, pid);
        if (!app)
            return std::nullopt;
        // Only the first active window is examined: its result is returned, even an empty one,
        // without looking at later windows.
        for (const AtspiRef &window : children(*bus, *app)) {
            if (!hasState(*bus, window, kStateActive))
                continue;
            int visited = 0;
            std::optional<AtspiRef> focusedTab;
            // A selected tab wins over the first focused tab the walk noted on the way.
            std::optional<AtspiRef> tab = findSelectedTab(*bus, window, 0, visited, focusedTab);
            if (!tab)
                tab = focusedTab;
            if (!tab)
                return std::nullopt;
            QDBusMessage get = QDBusMessage::createMethodCall(
                tab->service, tab->path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            // Reads the Accessible interface's Name property through the standard Properties
            // interface; a value that is not a string gives nothing.
            get << kAccessible << QStringLiteral("Name");
            const QDBusReply<QDBusVariant> name = bus->call(get, QDBus::Block, kCallTimeoutMs);
            if (!name.isValid() || name.value().variant().typeId() != QMetaType::QString)
                return std::nullopt;
            return name.value().variant().toString();
        }
        return std::nullopt;
    }

private:
    std::optional<QDBusConnection> accessibilityBus()
    {
        // Once connected, the connection registered under m_name is reused by name instead of
        // asking for the bus address again.
        if (m_connected)
            return QDBusConnection(m_name);
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        // The accessibility bus is separate from the session bus; its address comes from
        // org.a11y.Bus on the session bus, and an empty or failed reply means there is no
        // accessibility service.
        const QDBusReply<QString> address =
            QDBusConnection::sessionBus().call(ask, QDBus::Block, kCallTimeoutMs);
        if (!address.isValid() || address.value().isEmpty()) {
            qCDebug(lcAccessibility) << "no accessibility bus";
            return std::nullopt;
        }
        // m_connected is set only after a successful connect, so a failure starts again from the
        // address lookup on the next call.
        QDBusConnection bus = QDBusConnection::connectToBus(address.value(), m_name);
        if (!bus.isConnected())
            return std::nullopt;
        m_connected = true;
        return bus;
    }

    QList<AtspiRef> children(QDBusConnection &bus, const AtspiRef &of)
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(of.service, of.path.path(), kAccessible,
                                                                 QStringLiteral("GetChildren"));
        const QDBusReply<QList<AtspiRef>> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // Any error yields an empty list, which ends the walk below this node.
        return reply.isValid() ? reply.value() : QList<AtspiRef>{};
    }

    std::optional<AtspiRef> applicationOf(QDBusConnection &bus, qint64 pid)
    {
        // The registry root lists the applications; the accessibility bus daemon maps each child's
        // bus name to its process id, and the first match is returned.
        const AtspiRef desktop{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(kRootPath)};
        for (const AtspiRef &app : children(bus, desktop)) {
            const QDBusReply<uint> owner = bus.interface()->servicePid(app.service);
            if (owner.isValid() && qint64(owner.value()) == pid)
                return app;
        }
        return std::nullopt;
    }

    QString roleName(QDBusConnection &bus, const AtspiRef &ref)
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), kAccessible,
                                                                 QStringLiteral("GetRoleName"));
        const QDBusReply<QString> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // An empty name on error matches no role, so the element counts as neither a text view nor
        // a tab.
        return reply.isValid() ? reply.value() : QString();
    }

    bool hasState(QDBusConnection &bus, const AtspiRef &ref, quint32 bit)
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(ref.service, ref.path.path(), kAccessible,
                                                                 QStringLiteral("GetState"));
        const QDBusReply<QList<uint>> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // Only the first word of the state set is checked, covering bits 0 to 31; with bit 12, a
        // word of 0x1000 is focused. An empty or failed reply counts as not having the state.
        return reply.isValid() && !reply.value().isEmpty() && (reply.value().constFirst() >> bit) & 1u;
    }
    bool isFocused(QDBusConnection &bus, const AtspiRef &ref) { return hasState(bus, ref, kStateFocused); }

    // Depth-first, pre-order: the first selected tab of a tab bar (GTK). Qt
    // marks its current tab focused instead: the first such tab is kept in
    // `focusedTab` for when no tab is selected.
    std::optional<AtspiRef> findSelectedTab(QDBusConnection &bus, const AtspiRef &at, int depth, int &visited,
                                            std::optional<AtspiRef> &focusedTab)
    {
        // ++visited runs only within the depth bound; past 600 nodes every further call returns at
        // once.
        if (depth >= kMaxDepth || ++visited > kMaxVisited)
            return std::nullopt;
        // A page tab ends the descent either way, so elements inside a tab are never looked at.
        if (roleName(bus, at) == QLatin1String("page tab")) {
            if (hasState(bus, at, kStateSelected))
                return at;
            if (!focusedTab && isFocused(bus, at))
                focusedTab = at;
            return std::nullopt;
        }
        for (const AtspiRef &child : children(bus, at)) {
            if (auto found = findSelectedTab(bus, child, depth + 1, visited, focusedTab))
                return found;
        }
        return std::nullopt;
    }

    static bool isTextView(const QString &role)
    {
        return role == QLatin1String("terminal") || role == QLatin1String("text");
    }

    // Depth-first, pre-order: the first element that holds the keyboard focus.
    std::optional<AtspiRef> findFocused(QDBusConnection &bus, const AtspiRef &at, int depth, int &visited)
    {
        if (depth >= kMaxDepth || ++visited > kMaxVisited)
            return std::nullopt;
        // depth > 0 skips the application itself, so the element found is always one of its
        // descendants.
        if (depth > 0 && isFocused(bus, at))
            return at;
        for (const AtspiRef &child : children(bus, at)) {
            if (auto found = findFocused(bus, child, depth + 1, visited))
                return found;
        }
        return std::nullopt;
    }

    // The focused element itself when it is a text view, else the first text
    // view below it.
    std::optional<AtspiRef> findTextView(QDBusConnection &bus, const AtspiRef &at, int depth, int &visited)
    {
        if (depth >= kMaxDepth || ++visited > kMaxVisited)
            return std::nullopt;
        // Checked before the children, so a focused terminal or text element is returned without
        // walking further; depth here counts from the focused element.
        if (isTextView(roleName(bus, at)))
            return at;
        for (const AtspiRef &child : children(bus, at)) {
            if (auto found = findTextView(bus, child, depth + 1, visited))
                return found;
        }
        return std::nullopt;
    }

    QMutex m_mutex; // one walk at a time over the shared connection
    const QString m_name = QStringLiteral("halcyra-accessibility");
    // Set after the first successful connect; accessibilityBus then reuses the connection named
    // m_name.
    bool m_connected = false;
};

} // namespace

std::unique_ptr<AccessibilityReader> createAccessibilityReader()
{
    // The caller owns the reader; no bus is contacted until its first call.
    return std::make_unique<AtspiReader>();
}

} // namespace halcyra::platform
