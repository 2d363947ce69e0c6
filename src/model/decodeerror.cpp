/*
 * Renders a decode error as a sentence for logs, with the offending key wrapped in double quotes.
 */
#include "model/decodeerror.h"

namespace halcyra::model {

QString DecodeError::text() const
{
    const QString quoted = u'"' + key + u'"';
    switch (kind) {
    case Kind::invalidJson:
        return QStringLiteral("The message is not valid JSON");
    case Kind::notAnObject:
        return QStringLiteral("The message is not a JSON object");
    case Kind::missingKey:
        return QStringLiteral("Required key %1 is missing").arg(quoted);
    case Kind::wrongType:
        return QStringLiteral("Key %1 has the wrong type").arg(quoted);
    case Kind::outOfRange:
        return QStringLiteral("Key %1 holds a number out of range").arg(quoted);
    case Kind::invalidValue:
        return QStringLiteral("Key %1 holds an unknown value").arg(quoted);
    case Kind::tooLarge:
        // An empty key means the whole message went over its limit rather than one field.
        return key.isEmpty() ? QStringLiteral("The message is too large")
                             : QStringLiteral("Key %1 is over its size limit").arg(quoted);
    }
    // Reached only for a kind outside the listed cases, and then gives an empty string.
    return {};
}

} // namespace halcyra::model
