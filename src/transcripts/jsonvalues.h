#pragma once

#include "model/toolresult.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <optional>
#include <string_view>
#include <unordered_map>

// Typed reads of parsed transcript values. A key whose value is of another
// kind counts as absent, never as an error.
namespace halcyra::transcripts::json {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Texts of one parsed line that are equal become one shared QString while a
// SharedTexts lives on the thread: Claude Code writes a tool's output both as
// the result's content and as its structured stdout, and a tool-use id once
// per block that names it. Its keys point into the parser's buffer, so a scope
// must end before the parser reads the next line. Scopes nest; the innermost
// one is used.
class SharedTexts
{
public:
    SharedTexts();
    ~SharedTexts();
    SharedTexts(const SharedTexts &) = delete;
    SharedTexts &operator=(const SharedTexts &) = delete;

    QString text(std::string_view s);

private:
    std::unordered_map<std::string_view, QString> m_texts;
    SharedTexts *m_outer;
};

// The text as a QString; shared with an equal text of the same line while a
// SharedTexts is in scope.
QString toQString(std::string_view s);

inline std::optional<element> field(object o, std::string_view key)
{
    element e;
    if (o.at_key(key).get(e) != simdjson::SUCCESS)
        return std::nullopt;
    return e;
}

std::optional<QString> asText(element e);
// A JSON number with a whole value (3 and 3.0, not 3.5).
std::optional<qint64> asInteger(element e);
std::optional<double> asDecimal(element e);
std::optional<bool> asBool(element e);
std::optional<object> asObject(element e);
// An array whose elements are all objects (one other element: absent).
std::optional<array> asObjectList(element e);
std::optional<QStringList> asTextList(element e);
std::optional<model::StringMap> asTextMap(element e);

template <typename Read> auto read(object o, std::string_view key, Read reader) -> decltype(reader(element()))
{
    if (const auto e = field(o, key))
        return reader(*e);
    return std::nullopt;
}

inline std::optional<QString> text(object o, std::string_view key)
{
    return read(o, key, asText);
}
inline std::optional<qint64> integer(object o, std::string_view key)
{
    return read(o, key, asInteger);
}
inline std::optional<double> decimal(object o, std::string_view key)
{
    return read(o, key, asDecimal);
}
inline std::optional<bool> boolean(object o, std::string_view key)
{
    return read(o, key, asBool);
}
inline std::optional<object> objectAt(object o, std::string_view key)
{
    return read(o, key, asObject);
}
inline std::optional<array> objectListAt(object o, std::string_view key)
{
    return read(o, key, asObjectList);
}
// Compares a string value without converting it.
bool textEquals(object o, std::string_view key, std::string_view expected);
std::optional<std::string_view> rawText(object o, std::string_view key);

// Qt JSON copy of a value, for raw results that are kept as received.
QJsonValue toQJson(element e);
QJsonObject toQJsonObject(object o);

} // namespace halcyra::transcripts::json
