#pragma once

#include <QString>

namespace halcyra::model {

// Why a JSON message or record could not be read. `key` names the offending
// key (empty when the problem is the document itself).
struct DecodeError
{
    enum class Kind {
        invalidJson,  // the bytes are not JSON
        notAnObject,  // the top-level value is not a JSON object
        missingKey,   // a required key is absent (or null)
        wrongType,    // a value has the wrong JSON kind
        outOfRange,   // a number does not fit the field
        invalidValue, // a string is not one of the allowed values
        tooLarge,     // a value (or the whole message) is over its size limit
    };

    Kind kind = Kind::invalidJson;
    QString key;

    // Text for logs and error reports, e.g. `"pid" has the wrong type`.
    QString text() const;

    bool operator==(const DecodeError &) const = default;
};

} // namespace halcyra::model
