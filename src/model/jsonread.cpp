/*
 * Implements the typed reads behind JsonReader and the list write of JsonWriter. Each read checks
 * the JSON type and converts it, and on a mismatch records the key through fail, which keeps only
 * the first error.
 */
#include "model/jsonread.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace halcyra::model {

std::expected<QJsonObject, DecodeError> parseJsonObject(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A syntax error and a valid document whose top level is not an object are told apart as
    // invalidJson and notAnObject.
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(DecodeError{DecodeError::Kind::invalidJson, {}});
    if (!document.isObject())
        return std::unexpected(DecodeError{DecodeError::Kind::notAnObject, {}});
    return document.object();
}

bool JsonReader::fail(DecodeError::Kind kind, const QString &key)
{
    // Only the first failure is kept; fail returns false so a read can return its result directly.
    if (!m_error)
        m_error = DecodeError{kind, key};
    return false;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, QString &out)
{
    if (!value.isString())
        return fail(DecodeError::Kind::wrongType, key);
    out = value.toString();
    return true;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, bool &out)
{
    if (!value.isBool())
        return fail(DecodeError::Kind::wrongType, key);
    out = value.toBool();
    return true;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, qint64 &out)
{
    if (!value.isDouble())
        return fail(DecodeError::Kind::wrongType, key);
    // Whole numbers take this path. A double is kept only when it is finite and whole, so 1.5 is
    // wrongType while 3.0 gives 3.
    if (jsonHoldsInteger(value)) {
        out = value.toInteger();
        return true;
    }
    // A double is accepted only when it is a whole number that fits.
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d)
        return fail(DecodeError::Kind::wrongType, key);
    // The upper bound is exclusive because 2^63 is representable as a double but not as a qint64;
    // 1e19 gives outOfRange.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return fail(DecodeError::Kind::outOfRange, key);
    out = qint64(d);
    return true;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, qint32 &out)
{
    qint64 wide = 0;
    if (!read(key, value, wide))
        return false;
    // Reads through the 64-bit path first, so 3e9 passes as a number and then fails here as
    // outOfRange.
    if (wide < std::numeric_limits<qint32>::min() || wide > std::numeric_limits<qint32>::max())
        return fail(DecodeError::Kind::outOfRange, key);
    out = qint32(wide);
    return true;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, double &out)
{
    if (!value.isDouble())
        return fail(DecodeError::Kind::wrongType, key);
    out = value.toDouble();
    return true;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, QList<qint32> &out)
{
    if (!value.isArray())
        return fail(DecodeError::Kind::wrongType, key);
    const QJsonArray array = value.toArray();
    out.clear();
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        qint32 number = 0;
        // A bad element fails under the list's key. Elements read before it stay in out, though
        // JsonReader::optional reads into a temporary and does not keep a failed list.
        if (!read(key, element, number))
            return false;
        out.append(number);
    }
    return true;
}

bool JsonReader::read(const QString &key, const QJsonValue &value, AnyCodableMap &out)
{
    if (!value.isObject())
        return fail(DecodeError::Kind::wrongType, key);
    std::optional<AnyCodableMap> map = anyCodableMapFromJson(value.toObject());
    // A map conversion failure is reported as wrongType, the same as a non-object value.
    if (!map)
        return fail(DecodeError::Kind::wrongType, key);
    out = std::move(*map);
    return true;
}

void JsonWriter::write(const QString &key, const QList<qint32> &value)
{
    QJsonArray array;
    for (qint32 number : value)
        array.append(qint64(number));
    m_object.insert(key, array);
}

} // namespace halcyra::model
