#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <cstddef>
#include <optional>

namespace halcyra::model {

// Whether a JSON number is held as an integer (rather than a double).
bool jsonHoldsInteger(const QJsonValue &value);

// One JSON value of any kind, as it arrives inside a hook message (tool
// inputs). Integers and floating-point numbers stay apart: a number that reads
// as a 64-bit integer is an integer, anything else a double; writing keeps the
// kind. Values are implicitly shared, so copies are cheap. There is
// deliberately no equality: compare json() where a test needs it.
class AnyCodable
{
public:
    enum class Kind { null, boolean, integer, floating, string, list, map };

    AnyCodable() = default; // null
    AnyCodable(std::nullptr_t) {}
    AnyCodable(bool value) : m_value(value) {}
    AnyCodable(int value) : m_value(qint64(value)) {}
    AnyCodable(qint64 value) : m_value(value) {}
    AnyCodable(double value) : m_value(value), m_floating(true) {}
    AnyCodable(const QString &value) : m_value(value) {}
    AnyCodable(const QJsonArray &value) : m_value(value) {}
    AnyCodable(const QJsonObject &value) : m_value(value) {}
    // A raw pointer (e.g. a string literal) would silently become a bool.
    template <typename T> AnyCodable(const T *) = delete;

    // Reads one JSON value; absent for a value of no JSON kind (undefined).
    static std::optional<AnyCodable> fromJson(const QJsonValue &value);

    Kind kind() const;
    const QJsonValue &json() const { return m_value; }

    bool isNull() const { return m_value.isNull(); }
    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const; // integers only, never doubles
    std::optional<double> toDouble() const;  // doubles only, never integers
    std::optional<QString> toString() const;
    std::optional<QJsonArray> toList() const;
    std::optional<QJsonObject> toMap() const;

private:
    explicit AnyCodable(const QJsonValue &value, int)
        : m_value(value), m_floating(value.isDouble() && !jsonHoldsInteger(value))
    {
    }

    QJsonValue m_value;
    // Qt stores a whole-number double such as 2.0 as an integer; this keeps
    // the kind the value was made with.
    bool m_floating = false;
};

// A map of JSON values by key, e.g. a tool's input arguments. Iterates in
// ascending key order.
using AnyCodableMap = QMap<QString, AnyCodable>;

std::optional<AnyCodableMap> anyCodableMapFromJson(const QJsonObject &object);
QJsonObject toJsonObject(const AnyCodableMap &map);

} // namespace halcyra::model
