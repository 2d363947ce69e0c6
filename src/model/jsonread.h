/*
 * Declares the JSON reading and writing helpers. JsonReader pulls typed fields out of one object
 * through required and optional, each routing to a private read overload for the field's type, and
 * stops after its first failure. JsonWriter builds an object key by key, skipping absent
 * optionals.
 */
#pragma once

// Small helpers for reading and writing records with explicit key lists.
// Internal to the model library.

#include "model/anycodable.h"
#include "model/decodeerror.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace halcyra::model {

std::expected<QJsonObject, DecodeError> parseJsonObject(const QByteArray &json);

// Reads typed values out of one JSON object and keeps the first failure.
// A missing key and a null both count as absent.
class JsonReader
{
public:
    explicit JsonReader(const QJsonObject &object) : m_object(object) {}

    template <typename T> void required(const QString &key, T &out)
    {
        // After the first failure every later call returns at once, so the error names the first
        // bad key in call order.
        if (m_error)
            return;
        const QJsonValue value = m_object.value(key);
        // A missing key and a JSON null both fail as missingKey.
        if (value.isUndefined() || value.isNull()) {
            fail(DecodeError::Kind::missingKey, key);
            return;
        }
        read(key, value, out);
    }

    template <typename T> void optional(const QString &key, std::optional<T> &out)
    {
        if (m_error)
            return;
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull()) {
            // Absent or null clears the field rather than leaving an earlier value in it.
            out.reset();
            return;
        }
        // Read into a fresh value so a failed read leaves out untouched; the failure is still kept
        // in m_error.
        T parsed{};
        if (read(key, value, parsed))
            out = std::move(parsed);
    }

    // Empty until a read fails; then it holds the kind and key of the first failure only.
    const std::optional<DecodeError> &error() const { return m_error; }

private:
    bool read(const QString &key, const QJsonValue &value, QString &out);
    bool read(const QString &key, const QJsonValue &value, bool &out);
    bool read(const QString &key, const QJsonValue &value, qint64 &out);
    bool read(const QString &key, const QJsonValue &value, qint32 &out);
    bool read(const QString &key, const QJsonValue &value, double &out);
    bool read(const QString &key, const QJsonValue &value, QList<qint32> &out);
    bool read(const QString &key, const QJsonValue &value, AnyCodableMap &out);
    bool fail(DecodeError::Kind kind, const QString &key);

    QJsonObject m_object;
    std::optional<DecodeError> m_error;
};

// Builds one JSON object; absent optionals are left out.
class JsonWriter
{
public:
    void write(const QString &key, const QString &value) { m_object.insert(key, value); }
    void write(const QString &key, bool value) { m_object.insert(key, value); }
    void write(const QString &key, qint64 value) { m_object.insert(key, value); }
    void write(const QString &key, qint32 value) { m_object.insert(key, qint64(value)); }
    void write(const QString &key, double value) { m_object.insert(key, value); }
    void write(const QString &key, const QList<qint32> &value);
    void write(const QString &key, const AnyCodableMap &value) { m_object.insert(key, toJsonObject(value)); }
    void write(const QString &key, const QJsonArray &value) { m_object.insert(key, value); }

    // Absent optionals write nothing, so a key is present in the result only when its field has a
    // value.
    template <typename T> void write(const QString &key, const std::optional<T> &value)
    {
        if (value)
            write(key, *value);
    }

    const QJsonObject &object() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace halcyra::model
