#include "services/tokenstore.h"

#include "services/serviceslog.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <optional>
#include <type_traits>

#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

#include <dlfcn.h>

namespace halcyra::services {

namespace {

// libsecret, loaded on the first call rather than with the application:
// linked in, it and GLib's D-Bus and object system loaded and set themselves
// up before main() on every launch (a tenth of a bare window's start), for a
// store read once a sign-in is configured. The calls are libsecret's own.
struct Secret
{
    using Lookup = gchar *(*)(const SecretSchema *, GCancellable *, GError **, ...);
    using Store = gboolean (*)(const SecretSchema *, const gchar *, const gchar *, const gchar *,
                               GCancellable *, GError **, ...);
    using Clear = gboolean (*)(const SecretSchema *, GCancellable *, GError **, ...);
    using FreeText = void (*)(gchar *);
    using FreeError = void (*)(GError *);
    using Quark = GQuark (*)();

    Lookup lookup = nullptr;
    Store store = nullptr;
    Clear clear = nullptr;
    FreeText freeText = nullptr;
    FreeError freeError = nullptr;
    Quark dbusError = nullptr, ioError = nullptr, spawnError = nullptr;

    // Null when the library or one of its calls is missing (said once in the log).
    static const Secret *get()
    {
        static const std::optional<Secret> loaded = load();
        return loaded ? &*loaded : nullptr;
    }

private:
    static std::optional<Secret> load()
    {
        void *library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCWarning(lcAuth) << "libsecret cannot be loaded:" << dlerror();
            return std::nullopt;
        }
        Secret api;
        // Found in libsecret or what it loaded (GLib and GIO); kept for the run.
        const auto bind = [library](auto &call, const char *name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            return call != nullptr;
        };
        if (!bind(api.lookup, "secret_password_lookup_sync") ||
            !bind(api.store, "secret_password_store_sync") ||
            !bind(api.clear, "secret_password_clear_sync") || !bind(api.freeText, "secret_password_free") ||
            !bind(api.freeError, "g_error_free") || !bind(api.dbusError, "g_dbus_error_quark") ||
            !bind(api.ioError, "g_io_error_quark") || !bind(api.spawnError, "g_spawn_error_quark")) {
            qCWarning(lcAuth) << "libsecret lacks a call this build uses:" << dlerror();
            return std::nullopt;
        }
        return api;
    }
};

const SecretSchema *tokenSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "io.halcyra.Halcyra.SignIn";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

constexpr const char *kAccount = "default";

// True when the error means there is no Secret Service to talk to (as opposed
// to one that refused this call).
bool noService(const Secret &secret, const GError *error)
{
    return error && (error->domain == secret.dbusError() || error->domain == secret.ioError() ||
                     error->domain == secret.spawnError());
}

// Hands the answer over through the store, which outlives every task of its
// pool, so that whether the caller still exists is asked on the store's
// thread, where callers live and are deleted: asked on the pool's thread, the
// caller could go between the question and the call. A caller on another
// thread gets it posted on from there.
template <typename T>
void deliver(QObject *store, const QPointer<QObject> &context, std::function<void(T)> done, T value)
{
    if (!done)
        return;
    QMetaObject::invokeMethod(
        store,
        [context, done = std::move(done), value = std::move(value)]() mutable {
            if (!context)
                return;
            if (context->thread() == QThread::currentThread()) {
                done(std::move(value));
                return;
            }
            QMetaObject::invokeMethod(
                context.data(),
                [done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace

SecretServiceTokenStore::SecretServiceTokenStore(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

SecretServiceTokenStore::~SecretServiceTokenStore()
{
    m_pool.waitForDone();
}

void SecretServiceTokenStore::setAvailable(bool available)
{
    if (m_available.exchange(available) != available) {
        QMetaObject::invokeMethod(
            this, [this, available] { emit persistenceChanged(available); }, Qt::QueuedConnection);
        if (!available)
            qCWarning(lcAuth) << "No Secret Service: a sign-in will not be remembered after Halcyra quits";
    }
}

void SecretServiceTokenStore::load(QObject *context, std::function<void(std::optional<QByteArray>)> done)
{
    QPointer<QObject> guard(context);
    m_pool.start([this, guard, done = std::move(done)] {
        const Secret *api = Secret::get();
        if (!api) {
            setAvailable(false);
            deliver<std::optional<QByteArray>>(this, guard, done, std::nullopt);
            return;
        }
        GError *error = nullptr;
        gchar *secret = api->lookup(tokenSchema(), nullptr, &error, "account", kAccount, nullptr);
        std::optional<QByteArray> value;
        if (error) {
            setAvailable(!noService(*api, error));
            qCWarning(lcAuth) << "Could not read the sign-in from the Secret Service:" << error->message;
            api->freeError(error);
        } else {
            setAvailable(true);
            if (secret)
                value = QByteArray(secret);
        }
        if (secret)
            api->freeText(secret);
        deliver<std::optional<QByteArray>>(this, guard, done, std::move(value));
    });
}

void SecretServiceTokenStore::save(const QByteArray &secret, QObject *context, std::function<void(bool)> done)
{
    QPointer<QObject> guard(context);
    m_pool.start([this, guard, secret, done = std::move(done)] {
        const Secret *api = Secret::get();
        if (!api) {
            setAvailable(false);
            deliver<bool>(this, guard, done, false);
            return;
        }
        GError *error = nullptr;
        const gboolean ok = api->store(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Halcyra sign-in",
                                       secret.constData(), nullptr, &error, "account", kAccount, nullptr);
        if (error) {
            setAvailable(!noService(*api, error));
            qCWarning(lcAuth) << "Could not keep the sign-in in the Secret Service:" << error->message;
            api->freeError(error);
        } else {
            setAvailable(true);
        }
        deliver<bool>(this, guard, done, ok && !error);
    });
}

void SecretServiceTokenStore::clear()
{
    m_pool.start([this] {
        const Secret *api = Secret::get();
        if (!api) {
            setAvailable(false);
            return;
        }
        GError *error = nullptr;
        api->clear(tokenSchema(), nullptr, &error, "account", kAccount, nullptr);
        if (error) {
            setAvailable(!noService(*api, error));
            qCWarning(lcAuth) << "Could not remove the sign-in from the Secret Service:" << error->message;
            api->freeError(error);
        }
    });
}

} // namespace halcyra::services
