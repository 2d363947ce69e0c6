/*
 * Converts simdjson values into Qt types. Each reader checks the JSON kind strictly, and a value
 * of the wrong kind gives an empty optional. Every string goes through toQString. It reuses one
 * QString for well-known short names and, while a SharedTexts scope is open on the thread, for
 * equal longer texts of the same parse. SharedTexts scopes form a per-thread stack through
 * currentSharedTexts and each scope's m_outer, so they must end in reverse order of creation.
 * toQJson and toQJsonObject copy whole subtrees recursively.
 */
#include "transcripts/jsonvalues.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <unordered_map>
#include <utility>

namespace halcyra::transcripts::json {

namespace {

// Shorter texts cost less to copy than to look up.
constexpr std::size_t kShortestShared = 16;

// The innermost open SharedTexts of this thread, or null when none is open. Each thread has its
// own chain.
thread_local SharedTexts *currentSharedTexts = nullptr;

QString convert(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Names that nearly every tool call repeats: the tools' own and the keys of
// their input. Each is made once and shared, instead of a string of its own
// per call.
const std::unordered_map<std::string_view, QString> &knownTexts()
{
    // Built once, on first use; C++ makes this initialisation thread-safe. Every name here is
    // shorter than kShortestShared, because toQString looks only short texts up in this table.
    static const std::unordered_map<std::string_view, QString> texts = [] {
        static constexpr std::string_view names[] = {
            // Tools.
            "Bash", "BashOutput", "Edit", "Glob", "Grep", "KillShell", "MultiEdit", "NotebookEdit", "Read",
            "Task", "TodoWrite", "WebFetch", "WebSearch", "Write", "AskUserQuestion", "ExitPlanMode",
            // Input keys.
            "command", "content", "description", "file_path", "glob", "limit", "new_string", "offset",
            "old_string", "output_mode", "path", "pattern", "plan", "prompt", "query", "replace_all",
            "subagent_type", "timeout", "todos", "url"};
        std::unordered_map<std::string_view, QString> map;
        for (const std::string_view name : names)
            map.emplace(name, convert(name));
        return map;
    }();
    return texts;
}

} // namespace

// Pushes this scope: the thread's current scope becomes m_outer and this one becomes current.
SharedTexts::SharedTexts() : m_outer(std::exchange(currentSharedTexts, this)) {}

SharedTexts::~SharedTexts()
{
    // Pops back to the enclosing scope, which holds only when scopes end in reverse order of
    // creation.
    currentSharedTexts = m_outer;
}

QString SharedTexts::text(std::string_view s)
{
    // The key is the caller's own view into the parser's buffer. An equal text found later returns
    // a copy that shares the first QString's data.
    const auto [it, inserted] = m_texts.try_emplace(s);
    if (inserted)
        it->second = convert(s);
    return it->second;
}

QString toQString(std::string_view s)
{
    // Long texts are shared only within a scope; without one, each is converted afresh. Short
    // texts skip the scope's map. Example: a 40-byte tool-use id seen twice in one line is
    // converted once, "Read" comes from the known table, and "xyz" is always converted.
    if (s.size() >= kShortestShared)
        return currentSharedTexts ? currentSharedTexts->text(s) : convert(s);
    const auto &known = knownTexts();
    if (const auto it = known.find(s); it != known.end())
        return it->second;
    return convert(s);
}

std::optional<QString> asText(element e)
{
    std::string_view s;
    // A non-string element such as a number, null or object fails here and yields no value.
    if (e.get_string().get(s) != simdjson::SUCCESS)
        return std::nullopt;
    return toQString(s);
}

std::optional<qint64> asInteger(element e)
{
    switch (e.type()) {
    case simdjson::dom::element_type::INT64:
        return e.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64: {
        const uint64_t v = e.get_uint64().value_unsafe();
        // Unsigned values above qint64's maximum do not fit and count as absent.
        if (v > static_cast<uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(v);
    }
    case simdjson::dom::element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        // Whole, finite doubles below about 9.2e18 in magnitude fit qint64. So 3.0 gives 3, while
        // 3.5, infinity and 1e19 give nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> asDecimal(element e)
{
    if (!e.is_number())
        return std::nullopt;
    // get_double also converts the integer kinds, so 7 comes back as 7.0.
    return e.get_double().value_unsafe();
}

std::optional<bool> asBool(element e)
{
    bool b;
    if (e.get_bool().get(b) != simdjson::SUCCESS)
        return std::nullopt;
    return b;
}

std::optional<object> asObject(element e)
{
    object o;
    if (e.get_object().get(o) != simdjson::SUCCESS)
        return std::nullopt;
    return o;
}

std::optional<array> asObjectList(element e)
{
    array a;
    if (e.get_array().get(a) != simdjson::SUCCESS)
        return std::nullopt;
    // An empty array passes. One non-object anywhere rejects the whole list, which is what lets
    // callers use value_unsafe on each item.
    for (element item : a) {
        if (!item.is_object())
            return std::nullopt;
    }
    return a;
}

std::optional<QStringList> asTextList(element e)
{
    array a;
    if (e.get_array().get(a) != simdjson::SUCCESS)
        return std::nullopt;
    QStringList list;
    list.reserve(static_cast<qsizetype>(a.size()));
    for (element item : a) {
        std::string_view s;
        // One non-string item discards the whole list rather than being skipped.
        if (item.get_string().get(s) != simdjson::SUCCESS)
            return std::nullopt;
        list << toQString(s);
    }
    return list;
}

std::optional<model::StringMap> asTextMap(element e)
{
    object o;
    if (e.get_object().get(o) != simdjson::SUCCESS)
        return std::nullopt;
    model::StringMap map;
    for (const auto [key, value] : o) {
        std::string_view s;
        // As with lists, a single non-string value makes the whole map absent.
        if (value.get_string().get(s) != simdjson::SUCCESS)
            return std::nullopt;
        map.insert(toQString(key), toQString(s));
    }
    map.squeeze();
    return map;
}

bool textEquals(object o, std::string_view key, std::string_view expected)
{
    // An absent key and a non-string value both compare unequal.
    const auto s = rawText(o, key);
    return s && *s == expected;
}

std::optional<std::string_view> rawText(object o, std::string_view key)
{
    element e;
    std::string_view s;
    if (o.at_key(key).get(e) != simdjson::SUCCESS || e.get_string().get(s) != simdjson::SUCCESS)
        return std::nullopt;
    // The view points into the parser's buffer and is valid only until the parser reads another
    // document.
    return s;
}

QJsonObject toQJsonObject(object o)
{
    QJsonObject out;
    for (const auto [key, value] : o)
        out.insert(toQString(key), toQJson(value));
    return out;
}

QJsonValue toQJson(element e)
{
    switch (e.type()) {
    case simdjson::dom::element_type::OBJECT:
        return toQJsonObject(e.get_object().value_unsafe());
    case simdjson::dom::element_type::ARRAY: {
        QJsonArray a;
        const array items(e);
        for (element item : items)
            a.append(toQJson(item));
        return a;
    }
    case simdjson::dom::element_type::STRING:
        return toQString(e.get_string().value_unsafe());
    case simdjson::dom::element_type::INT64:
        return QJsonValue(static_cast<qint64>(e.get_int64().value_unsafe()));
    case simdjson::dom::element_type::UINT64:
        // Unsigned values become doubles, since QJsonValue holds no unsigned 64-bit integer.
        return QJsonValue(static_cast<double>(e.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE:
        return QJsonValue(e.get_double().value_unsafe());
    case simdjson::dom::element_type::BOOL:
        return QJsonValue(e.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE:
        return QJsonValue(QJsonValue::Null);
    }
    // Reached only for a type the switch does not list, giving an undefined QJsonValue.
    return {};
}

} // namespace halcyra::transcripts::json
