#pragma once

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace halcyra::services {

// Where the sign-in tokens are kept between runs. Callbacks run on the
// context's thread. Never logged, never written to a plain file.
class TokenStore
{
public:
    virtual ~TokenStore() = default;
    // False once the store found it cannot keep anything (no Secret Service):
    // a sign-in then lasts for this run only.
    virtual bool isPersistent() const = 0;
    virtual void load(QObject *context, std::function<void(std::optional<QByteArray>)> done) = 0;
    virtual void save(const QByteArray &secret, QObject *context, std::function<void(bool)> done) = 0;
    virtual void clear() = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) over D-Bus,
// through libsecret. Calls may wait for the keyring's unlock prompt, so they
// run one at a time, in order, on the store's own thread.
class SecretServiceTokenStore final : public QObject, public TokenStore
{
    Q_OBJECT
public:
    explicit SecretServiceTokenStore(QObject *parent = nullptr);
    ~SecretServiceTokenStore() override;

    bool isPersistent() const override { return m_available.load(); }
    void load(QObject *context, std::function<void(std::optional<QByteArray>)> done) override;
    void save(const QByteArray &secret, QObject *context, std::function<void(bool)> done) override;
    void clear() override;

signals:
    void persistenceChanged(bool persistent);

private:
    void setAvailable(bool available);

    QThreadPool m_pool;
    std::atomic_bool m_available{true};
};

} // namespace halcyra::services
