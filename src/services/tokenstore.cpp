#include "services/tokenstore.h"

#include "services/serviceslog.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#undef signals
#include <libsecret/secret.h>
#define signals Q_SIGNALS

namespace halcyra::services {

namespace {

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
bool noService(const GError *error)
{
    return error && (error->domain == g_dbus_error_quark() || error->domain == g_io_error_quark() ||
                     error->domain == g_spawn_error_quark());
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
        GError *error = nullptr;
        gchar *secret =
            secret_password_lookup_sync(tokenSchema(), nullptr, &error, "account", kAccount, nullptr);
        std::optional<QByteArray> value;
        if (error) {
            setAvailable(!noService(error));
            qCWarning(lcAuth) << "Could not read the sign-in from the Secret Service:" << error->message;
            g_error_free(error);
        } else {
            setAvailable(true);
            if (secret)
                value = QByteArray(secret);
        }
        if (secret)
            secret_password_free(secret);
        deliver<std::optional<QByteArray>>(this, guard, done, std::move(value));
    });
}

void SecretServiceTokenStore::save(const QByteArray &secret, QObject *context, std::function<void(bool)> done)
{
    QPointer<QObject> guard(context);
    m_pool.start([this, guard, secret, done = std::move(done)] {
        GError *error = nullptr;
        const gboolean ok =
            secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Halcyra sign-in",
                                       secret.constData(), nullptr, &error, "account", kAccount, nullptr);
        if (error) {
            setAvailable(!noService(error));
            qCWarning(lcAuth) << "Could not keep the sign-in in the Secret Service:" << error->message;
            g_error_free(error);
        } else {
            setAvailable(true);
        }
        deliver<bool>(this, guard, done, ok && !error);
    });
}

void SecretServiceTokenStore::clear()
{
    m_pool.start([this] {
        GError *error = nullptr;
        secret_password_clear_sync(tokenSchema(), nullptr, &error, "account", kAccount, nullptr);
        if (error) {
            setAvailable(!noService(error));
            qCWarning(lcAuth) << "Could not remove the sign-in from the Secret Service:" << error->message;
            g_error_free(error);
        }
    });
}

} // namespace halcyra::services
