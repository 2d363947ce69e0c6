#include "model/anycodable.h"

#include <QVariant>

namespace halcyra::model {

// Example: a parsed `3` is a LongLong variant and gives true; a parsed `3.5` is a Double and gives
// false; a non-number always gives false.
bool jsonHoldsInteger(const QJsonValue &value)
{
    // Qt keeps numbers that were written (or parsed) as integers apart from
    // doubles internally; the variant form exposes which one it is.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

namespace {

// Recursive: only an undefined value, at any depth, makes the whole tree unreadable.
bool isReadable(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Bool:
    case QJsonValue::Double:
    case QJsonValue::String:
        return true;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            if (!isReadable(element))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!isReadable(it.value()))
                return false;
        }
        return true;
    }
    case QJsonValue::Undefined:
        return false;
    }
    return false;
}

} // namespace

std::optional<AnyCodable> AnyCodable::fromJson(const QJsonValue &value)
{
    if (!isReadable(value))
        return std::nullopt;
    return AnyCodable(value, 0);
}

AnyCodable::Kind AnyCodable::kind() const
{
    switch (m_value.type()) {
    case QJsonValue::Bool:
        return Kind::boolean;
    case QJsonValue::Double:
        // Decided by the flag, not by Qt's storage: AnyCodable(2.0) reports floating even where Qt
        // holds 2.0 as an integer.
        return m_floating ? Kind::floating : Kind::integer;
    case QJsonValue::String:
        return Kind::string;
    case QJsonValue::Array:
        return Kind::list;
    case QJsonValue::Object:
        return Kind::map;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Null and Undefined both report null.
    return Kind::null;
}

std::optional<bool> AnyCodable::toBool() const
{
    if (!m_value.isBool())
        return std::nullopt;
    return m_value.toBool();
}

std::optional<qint64> AnyCodable::toInteger() const
{
    // Goes through kind() because Qt reports integers and doubles alike as Double.
    if (kind() != Kind::integer)
        return std::nullopt;
    return m_value.toInteger();
}

std::optional<double> AnyCodable::toDouble() const
{
    if (kind() != Kind::floating)
        return std::nullopt;
    return m_value.toDouble();
}

std::optional<QString> AnyCodable::toString() const
{
    if (!m_value.isString())
        return std::nullopt;
    return m_value.toString();
}

std::optional<QJsonArray> AnyCodable::toList() const
{
    if (!m_value.isArray())
        return std::nullopt;
    return m_value.toArray();
}

std::optional<QJsonObject> AnyCodable::toMap() const
{
    if (!m_value.isObject())
        return std::nullopt;
    return m_value.toObject();
}

// All or nothing: one unreadable value drops the whole map; an empty object gives an empty map.
std::optional<AnyCodableMap> anyCodableMapFromJson(const QJsonObject &object)
{
    AnyCodableMap map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<AnyCodable> value = AnyCodable::fromJson(it.value());
        if (!value)
            return std::nullopt;
        map.insert(it.key(), *value);
    }
    return map;
}

QJsonObject toJsonObject(const AnyCodableMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value().json());
    return object;
}

} // namespace halcyra::model
