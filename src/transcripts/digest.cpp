// The conversation digest: a short account of a whole transcript.
#include "transcripts/conversationparser.h"

#include "model/text.h"
#include "model/tooldisplay.h"
#include "transcripts/claudefiles.h"
#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/messagelines.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextBoundaryFinder>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halcyra::transcripts {

namespace {

// Trimmed, line feeds as blanks, at most n characters ("…" marking a cut).
QString shortened(const QString &text, qsizetype n)
{
    QString flat = text.trimmed();
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (flat.size() <= n) // no more characters than UTF-16 units
        return flat;
    // Character boundaries are found left to right, each from the text before
    // it and the code point after it: those inside a prefix are those of the
    // whole text. A long text is cut from a prefix holding more than n
    // characters, never counted whole.
    const qsizetype keep = n - 1;
    for (qsizetype window = 4 * n + 16; window < flat.size(); window *= 2) {
        qsizetype end = window;
        if (flat.at(end - 1).isHighSurrogate())
            --end; // keep the code point at each boundary whole
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, flat.constData(), end);
        qsizetype seen = 0, cut = 0;
        for (qsizetype at = finder.toNextBoundary(); at != -1 && at < end; at = finder.toNextBoundary()) {
            if (++seen == keep)
                cut = at;
            if (seen == n) // n + 1 characters at least
                return flat.left(keep > 0 ? cut : 0) + QStringLiteral("…");
        }
    }
    if (model::characterCount(flat) <= n)
        return flat;
    return model::prefixCharacters(flat, keep) + QStringLiteral("…");
}

bool isDigestType(std::string_view type)
{
    return type == "user" || type == "assistant" || type == "summary";
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The record's type read off the raw bytes, when "type" comes before any
// nested value among the record's keys and the keys and the type are written
// without escapes: most records start so. The first "type" key wins, as when
// the record is parsed. None when the bytes do not show it so plainly.
std::optional<std::string_view> leadingType(std::string_view line)
{
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && isBlank(line[i]))
            ++i;
    };
    // A string without escapes starting at i (its opening quote).
    auto plainString = [&]() -> std::optional<std::string_view> {
        if (i >= line.size() || line[i] != '"')
            return std::nullopt;
        const std::size_t from = i + 1;
        const void *quote = std::memchr(line.data() + from, '"', line.size() - from);
        if (!quote)
            return std::nullopt;
        const std::size_t end = static_cast<const char *>(quote) - line.data();
        if (std::memchr(line.data() + from, '\\', end - from))
            return std::nullopt;
        i = end + 1;
        return line.substr(from, end - from);
    };
    skipBlanks();
    if (i >= line.size() || line[i++] != '{')
        return std::nullopt;
    for (;;) {
        skipBlanks();
        const auto key = plainString();
        if (!key)
            return std::nullopt;
        skipBlanks();
        if (i >= line.size() || line[i++] != ':')
            return std::nullopt;
        skipBlanks();
        if (*key == "type")
            return plainString();
        if (i >= line.size())
            return std::nullopt;
        if (line[i] == '"') {
            if (!plainString())
                return std::nullopt;
        } else {
            // A number, true, false or null; a nested value ends the look.
            while (i < line.size() && line[i] != ',' && line[i] != '}' && !isBlank(line[i])) {
                if (line[i] == '{' || line[i] == '[' || line[i] == '"')
                    return std::nullopt;
                ++i;
            }
        }
        skipBlanks();
        if (i >= line.size() || line[i++] != ',')
            return std::nullopt;
    }
}

// Whether a key "type" with a value the digest reads is written at `at`
// (its opening quote), blanks allowed around the colon.
bool digestTypeAt(std::string_view line, std::size_t at)
{
    constexpr std::string_view key = "\"type\"";
    if (line.substr(at, key.size()) != key)
        return false;
    std::size_t i = at + key.size();
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != ':')
        return false;
    ++i;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    const std::string_view value = line.substr(i);
    return value.starts_with("\"user\"") || value.starts_with("\"assistant\"") ||
           value.starts_with("\"summary\"");
}

// Whether the bytes of a record whose type its first keys do not show may
// still give it a type the digest reads: a key "type" with such a value is
// written somewhere in the line as plain bytes, or an escape "\u" in the
// line could spell one otherwise (no other escape can). A quote inside a
// string is escaped, so the record's own key is never missed; a nested
// value's "type" only sends the line on to be read. One pass over the bytes,
// 32 at a time, for the "yp" of "type" and for "\u".
bool mayHaveDigestType(std::string_view line)
{
    const char *const data = line.data();
    const std::size_t n = line.size();
    // A hit at i: "\u" there, or the "yp" of a "type" starting at i - 2.
    auto hitAt = [&](std::size_t i) { return data[i] == '\\' || (i >= 2 && digestTypeAt(line, i - 2)); };
#if defined(__SSE2__)
    // The second load reaches a byte past the block: the line lies in a
    // buffer padded for simdjson, and hits past the line's end are masked off.
    const __m128i backslash = _mm_set1_epi8('\\'), u = _mm_set1_epi8('u');
    const __m128i y = _mm_set1_epi8('y'), p = _mm_set1_epi8('p');
    auto hits = [&](std::size_t i) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 1));
        const __m128i escape = _mm_and_si128(_mm_cmpeq_epi8(b0, backslash), _mm_cmpeq_epi8(b1, u));
        const __m128i yp = _mm_and_si128(_mm_cmpeq_epi8(b0, y), _mm_cmpeq_epi8(b1, p));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(escape, yp)));
    };
    for (std::size_t i = 0; i < n; i += 32) {
        std::uint32_t mask = hits(i) | hits(i + 16) << 16;
        if (!mask)
            continue;
        if (n - i < 32)
            mask &= (std::uint32_t(1) << (n - i)) - 1;
        for (; mask; mask &= mask - 1) {
            if (hitAt(i + std::size_t(std::countr_zero(mask))))
                return true;
        }
    }
    return false;
#else
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (((data[i] == '\\' && data[i + 1] == 'u') || (data[i] == 'y' && data[i + 1] == 'p')) && hitAt(i))
            return true;
    }
    return false;
#endif
}

QString lastPathComponentOf(const QString &path)
{
    QStringView p(path);
    while (p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return (slash < 0 ? p : p.sliced(slash + 1)).toString();
}

// The input key a tool's call is summed up by; none for a tool not named
// here, which is summed up by its input's first non-empty string.
std::optional<std::string_view> summaryKey(const QString &name)
{
    if (name == QLatin1String("Read") || name == QLatin1String("Write") || name == QLatin1String("Edit"))
        return "file_path";
    if (name == QLatin1String("Bash"))
        return "command";
    if (name == QLatin1String("Grep") || name == QLatin1String("Glob"))
        return "pattern";
    if (model::isSubagentTool(name))
        return "description";
    if (name == QLatin1String("WebFetch"))
        return "url";
    if (name == QLatin1String("WebSearch"))
        return "query";
    return std::nullopt;
}

QString summaryOf(const QString &name, const QString &keyValue)
{
    if (name == QLatin1String("Read") || name == QLatin1String("Write") || name == QLatin1String("Edit"))
        return lastPathComponentOf(keyValue);
    return keyValue;
}

} // namespace

// What the digest reads of one record, read by either reader below. Texts
// point into the reader's buffers: they hold until it reads the next line.
struct DigestRecord
{
    struct Block
    {
        std::optional<std::string_view> type, id, name, toolUseId, text;
        std::optional<bool> isError;
        QString inputSummary; // a tool call's
    };
    enum class Content { None, Text, Blocks, Other };

    std::optional<std::string_view> type, timestamp, summary;
    std::optional<bool> isMeta, isCompactSummary;
    bool hasMessage = false;
    std::optional<model::TokenUsage> usage;
    std::optional<std::string_view> model;
    Content content = Content::None;
    std::string_view text;     // Content::Text
    std::vector<Block> blocks; // Content::Blocks: every element of the list was an object

    void clear()
    {
        type = timestamp = summary = model = std::nullopt;
        isMeta = isCompactSummary = std::nullopt;
        hasMessage = false;
        usage.reset();
        content = Content::None;
        text = {};
        blocks.clear();
    }
    bool isUser() const { return type == "user"; }
    bool isAssistant() const { return type == "assistant"; }
    bool compactSummary() const { return isUser() && isCompactSummary.value_or(false); }
    // Something the user typed: a user record, not meta nor a compaction's
    // summary, whose content is a string without a command prefix.
    std::optional<std::string_view> plainUserText() const
    {
        if (!isUser() || isMeta.value_or(false) || compactSummary() || !hasMessage ||
            content != Content::Text || hasCommandPrefix(text))
            return std::nullopt;
        return text;
    }
};

namespace {

QString toolNameOf(const DigestRecord::Block &block)
{
    return block.name ? json::toQString(*block.name) : QStringLiteral("Tool");
}

// The record read whole with the DOM parser, which checks all of it.
bool readWhole(std::string_view line, simdjson::dom::parser &parser, DigestRecord &out)
{
    json::object record;
    if (parser.parse(line.data(), line.size(), false).get_object().get(record) != simdjson::SUCCESS)
        return false;
    out.type = json::rawText(record, "type");
    if (!out.type)
        return false;
    out.timestamp = json::rawText(record, "timestamp");
    out.summary = json::rawText(record, "summary");
    out.isMeta = json::boolean(record, "isMeta");
    out.isCompactSummary = json::boolean(record, "isCompactSummary");
    const auto message = json::objectAt(record, "message");
    if (!message)
        return true;
    out.hasMessage = true;
    if (const auto usage = json::objectAt(*message, "usage"))
        out.usage = parseUsage(*usage);
    out.model = json::rawText(*message, "model");
    const auto content = json::field(*message, "content");
    if (!content)
        return true;
    out.content = DigestRecord::Content::Other;
    if (content->get_string().get(out.text) == simdjson::SUCCESS) {
        out.content = DigestRecord::Content::Text;
    } else if (const auto blocks = json::asObjectList(*content)) {
        out.content = DigestRecord::Content::Blocks;
        for (const json::element element : *blocks) {
            const json::object block = element.get_object().value_unsafe();
            DigestRecord::Block &b = out.blocks.emplace_back();
            b.type = json::rawText(block, "type");
            b.id = json::rawText(block, "id");
            b.name = json::rawText(block, "name");
            b.toolUseId = json::rawText(block, "tool_use_id");
            b.text = json::rawText(block, "text");
            b.isError = json::boolean(block, "is_error");
            if (b.type == "tool_use")
                b.inputSummary =
                    ConversationParser::toolInputSummary(toolNameOf(b), json::objectAt(block, "input"));
        }
    }
    return true;
}

namespace od = simdjson::ondemand;

// Reads each field of `object` once, the first of each key only (as a lookup
// by key finds it): onField(index, value) for a key among `keys`. False on
// a reading error.
template <std::size_t N, typename Fn>
bool eachField(od::object object, const std::array<std::string_view, N> &keys, Fn &&onField)
{
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        for (std::size_t i = 0; i < N; ++i) {
            if (key != keys[i])
                continue;
            if (!(seen & (1u << i))) {
                seen |= 1u << i;
                od::value value;
                if (field.value().get(value) != simdjson::SUCCESS || !onField(i, value))
                    return false;
            }
            break;
        }
    }
    return true;
}

// A string value; none for another kind. False on a reading error.
bool readText(od::value value, std::optional<std::string_view> &out)
{
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    if (type != od::json_type::string)
        return true;
    std::string_view s;
    if (value.get_string().get(s) != simdjson::SUCCESS)
        return false;
    out = s;
    return true;
}

bool readBool(od::value value, std::optional<bool> &out)
{
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    if (type != od::json_type::boolean)
        return true;
    bool b = false;
    if (value.get_bool().get(b) != simdjson::SUCCESS)
        return false;
    out = b;
    return true;
}

// A whole number as asInteger() takes it; 0 for anything else.
bool readCount(od::value value, qint64 &out)
{
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    if (type != od::json_type::number)
        return true;
    od::number n;
    if (value.get_number().get(n) != simdjson::SUCCESS)
        return false;
    switch (n.get_number_type()) {
    case od::number_type::signed_integer:
        out = n.get_int64();
        break;
    case od::number_type::unsigned_integer:
        if (n.get_uint64() <= quint64(std::numeric_limits<qint64>::max()))
            out = qint64(n.get_uint64());
        break;
    case od::number_type::floating_point_number: {
        const double d = n.get_double();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            out = qint64(d);
        break;
    }
    }
    return true;
}

bool readUsage(od::value value, std::optional<model::TokenUsage> &out)
{
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    if (type != od::json_type::object)
        return true;
    od::object usage;
    if (value.get_object().get(usage) != simdjson::SUCCESS)
        return false;
    model::TokenUsage u;
    static constexpr std::array<std::string_view, 4> keys{
        "input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"};
    qint64 *const counts[] = {&u.inputTokens, &u.outputTokens, &u.cacheCreationTokens, &u.cacheReadTokens};
    if (!eachField(usage, keys, [&](std::size_t i, od::value v) { return readCount(v, *counts[i]); }))
        return false;
    out = u;
    return true;
}

// A tool call's input summed up as toolInputSummary() does, its tool's name known.
bool readInputSummary(od::object input, const QString &name, QString &out)
{
    const std::optional<std::string_view> wanted = summaryKey(name);
    for (auto field : input) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        if (wanted && key != *wanted)
            continue;
        od::value value;
        std::optional<std::string_view> text;
        if (field.value().get(value) != simdjson::SUCCESS || !readText(value, text))
            return false;
        if (wanted) { // the first such key decides
            if (text)
                out = summaryOf(name, json::toQString(*text));
            return true;
        }
        if (text && !text->empty()) {
            out = json::toQString(*text);
            return true;
        }
    }
    return true;
}

bool readBlock(od::object object, simdjson::dom::parser &parser, DigestRecord::Block &b)
{
    enum { Type, Id, Name, ToolUseId, Text, IsError, Input };
    static constexpr std::array<std::string_view, 7> keys{"type", "id",       "name", "tool_use_id",
                                                          "text", "is_error", "input"};
    bool nameRead = false;
    std::optional<std::string_view> rawInput; // read before the tool's name
    const bool ok = eachField(object, keys, [&](std::size_t i, od::value value) {
        switch (i) {
        case Type:
            return readText(value, b.type);
        case Id:
            return readText(value, b.id);
        case Name:
            nameRead = true;
            return readText(value, b.name);
        case ToolUseId:
            return readText(value, b.toolUseId);
        case Text:
            return readText(value, b.text);
        case IsError:
            return readBool(value, b.isError);
        case Input: {
            od::json_type type;
            if (value.type().get(type) != simdjson::SUCCESS)
                return false;
            if (type != od::json_type::object || (b.type && *b.type != "tool_use"))
                return true;
            od::object input;
            if (value.get_object().get(input) != simdjson::SUCCESS)
                return false;
            if (nameRead)
                return readInputSummary(input, toolNameOf(b), b.inputSummary);
            std::string_view raw;
            if (input.raw_json().get(raw) != simdjson::SUCCESS)
                return false;
            rawInput = raw;
            return true;
        }
        }
        return true;
    });
    if (!ok)
        return false;
    if (rawInput && b.type == "tool_use") {
        json::object input;
        if (parser.parse(rawInput->data(), rawInput->size()).get_object().get(input) != simdjson::SUCCESS)
            return false;
        b.inputSummary = ConversationParser::toolInputSummary(toolNameOf(b), input);
    }
    if (b.type != "tool_use")
        b.inputSummary.clear();
    return true;
}

bool readContent(od::value value, simdjson::dom::parser &parser, DigestRecord &out)
{
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    out.content = DigestRecord::Content::Other;
    if (type == od::json_type::string) {
        out.content = DigestRecord::Content::Text;
        return value.get_string().get(out.text) == simdjson::SUCCESS;
    }
    if (type != od::json_type::array)
        return true;
    od::array list;
    if (value.get_array().get(list) != simdjson::SUCCESS)
        return false;
    bool allObjects = true;
    for (auto element : list) {
        od::value item;
        od::json_type itemType;
        if (element.get(item) != simdjson::SUCCESS || item.type().get(itemType) != simdjson::SUCCESS)
            return false;
        if (itemType != od::json_type::object) {
            allObjects = false;
            continue;
        }
        if (!allObjects)
            continue; // the list is not read as blocks: the rest is passed over
        od::object block;
        if (item.get_object().get(block) != simdjson::SUCCESS ||
            !readBlock(block, parser, out.blocks.emplace_back()))
            return false;
    }
    if (allObjects)
        out.content = DigestRecord::Content::Blocks;
    else
        out.blocks.clear();
    return true;
}

bool readMessage(od::value value, simdjson::dom::parser &parser, DigestRecord &out)
{
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS)
        return false;
    if (type != od::json_type::object)
        return true;
    od::object message;
    if (value.get_object().get(message) != simdjson::SUCCESS)
        return false;
    out.hasMessage = true;
    enum { Usage, Model, Content };
    static constexpr std::array<std::string_view, 3> keys{"usage", "model", "content"};
    return eachField(message, keys, [&](std::size_t i, od::value v) {
        switch (i) {
        case Usage:
            return readUsage(v, out.usage);
        case Model:
            return readText(v, out.model);
        case Content:
            return readContent(v, parser, out);
        }
        return true;
    });
}

enum class Read { Record, NotRead, Failed };

// The record read on demand: only the values the digest takes are looked at
// (a tool's output is passed over, not copied), and a record of a kind the
// digest does not read is left as soon as its type is read. Failed where the
// reading met an error: the whole parse then decides.
Read readOnDemand(std::string_view line, od::parser &reader, simdjson::dom::parser &parser, DigestRecord &out)
{
    od::document doc;
    od::object record;
    // The line lies in a buffer padded for simdjson.
    if (reader.iterate(line.data(), line.size(), line.size() + simdjson::SIMDJSON_PADDING).get(doc) !=
            simdjson::SUCCESS ||
        doc.get_object().get(record) != simdjson::SUCCESS)
        return Read::Failed;
    enum { Type, Timestamp, Summary, IsMeta, IsCompactSummary, Message };
    static constexpr std::array<std::string_view, 6> keys{"type",   "timestamp",        "summary",
                                                          "isMeta", "isCompactSummary", "message"};
    bool typeRead = false, otherKind = false;
    const bool ok = eachField(record, keys, [&](std::size_t i, od::value value) {
        switch (i) {
        case Type:
            typeRead = true;
            if (!readText(value, out.type))
                return false;
            otherKind = !out.type || !isDigestType(*out.type);
            return !otherKind; // stops the reading
        case Timestamp:
            return readText(value, out.timestamp);
        case Summary:
            return readText(value, out.summary);
        case IsMeta:
            return readBool(value, out.isMeta);
        case IsCompactSummary:
            return readBool(value, out.isCompactSummary);
        case Message:
            return readMessage(value, parser, out);
        }
        return true;
    });
    if (otherKind)
        return Read::NotRead;
    if (!ok)
        return Read::Failed;
    return typeRead ? Read::Record : Read::NotRead;
}

} // namespace

QString ConversationParser::toolInputSummary(const QString &name, std::optional<simdjson::dom::object> input)
{
    if (!input)
        return {};
    if (const auto key = summaryKey(name))
        return summaryOf(name, json::text(*input, *key).value_or(QString()));
    // Any other tool: the first non-empty string value, in document order.
    for (const auto [k, value] : *input) {
        std::string_view s;
        if (value.get_string().get(s) == simdjson::SUCCESS && !s.empty())
            return json::toQString(s);
    }
    return {};
}

void DigestBuilder::noteToolCalls(const DigestRecord &record)
{
    for (const DigestRecord::Block &block : record.blocks) {
        if (block.type != "tool_use" || !block.id || block.id->empty())
            continue;
        m_openCalls.insert(json::toQString(*block.id),
                           model::ToolContext{toolNameOf(block), block.inputSummary, false});
    }
}

void DigestBuilder::noteToolResults(const DigestRecord &record)
{
    for (const DigestRecord::Block &block : record.blocks) {
        if (block.type != "tool_result" || !block.toolUseId)
            continue;
        const auto call = m_openCalls.constFind(json::toQString(*block.toolUseId));
        if (call == m_openCalls.cend())
            continue;
        model::ToolContext finished = *call;
        m_openCalls.erase(call);
        finished.succeeded = !block.isError.value_or(false);
        QList<model::ToolContext> &recent = m_info.recentTools;
        recent.append(std::move(finished));
        if (recent.size() > RecentToolCount)
            recent.removeFirst();
    }
}

void DigestBuilder::addLine(std::string_view line, simdjson::dom::parser &parser)
{
    // Records whose type the digest does not read, shown by their first keys
    // or by their bytes, are passed over unparsed.
    if (const auto type = leadingType(line); type ? !isDigestType(*type) : !mayHaveDigestType(line))
        return;
    thread_local od::parser reader;
    thread_local DigestRecord record;
    record.clear();
    Read read = readOnDemand(line, reader, parser, record);
    if (read == Read::Failed) {
        record.clear();
        read = readWhole(line, parser, record) ? Read::Record : Read::NotRead;
    }
    if (read == Read::Record)
        add(record);
    // A very long line made the reader take memory in proportion: give it back.
    if (reader.capacity() > (std::size_t(1) << 20))
        reader = od::parser{};
    record.clear();
}

void DigestBuilder::add(const DigestRecord &record)
{
    if (!record.type || !isDigestType(*record.type))
        return;
    model::ConversationInfo &info = m_info;
    const bool isUser = record.isUser(), isAssistant = record.isAssistant();
    const bool hasMessage = record.hasMessage;
    const auto userText = record.plainUserText();

    if (userText && !m_haveFirstUserMessage) {
        info.firstUserMessage = shortened(json::toQString(*userText), 50);
        m_haveFirstUserMessage = true;
    }
    if (isAssistant && record.usage) {
        info.lastAssistantUsage = record.usage;
        info.lastAssistantModel =
            record.model ? std::optional(json::toQString(*record.model)) : std::optional<QString>();
    }
    // The calls that finished, in the order their results were written.
    if (record.content == DigestRecord::Content::Blocks) {
        if (isAssistant)
            noteToolCalls(record);
        else if (isUser)
            noteToolResults(record);
    }
    // The line's own last message: its text, or its last tool call or text block.
    if ((isUser || isAssistant) && hasMessage && !record.isMeta.value_or(false) && !record.compactSummary()) {
        if (record.content == DigestRecord::Content::Text) {
            if (!hasCommandPrefix(record.text)) {
                info.lastMessage = shortened(json::toQString(record.text), 80);
                info.lastMessageRole = json::toQString(*record.type);
                info.lastToolName.reset();
            }
        } else if (record.content == DigestRecord::Content::Blocks) {
            for (auto block = record.blocks.crbegin(); block != record.blocks.crend(); ++block) {
                if (block->type == "tool_use") {
                    info.lastMessage = shortened(block->inputSummary, 80);
                    info.lastMessageRole = QStringLiteral("tool");
                    info.lastToolName = toolNameOf(*block);
                    break;
                }
                if (block->type == "text" && block->text && !isInterruptionText(*block->text)) {
                    info.lastMessage = shortened(json::toQString(*block->text), 80);
                    info.lastMessageRole = json::toQString(*record.type);
                    info.lastToolName.reset();
                    break;
                }
            }
        }
    }
    if (userText) {
        // A prompt starts a turn: the tools a card lists as recent are this
        // turn's, never those of the turns before it.
        info.recentTools.clear();
        m_openCalls.clear();
        info.lastUserMessageDate.reset();
        if (record.timestamp) {
            const QDateTime date = parseTimestamp(*record.timestamp);
            if (date.isValid())
                info.lastUserMessageDate = date;
        }
    }
    if (*record.type == "summary" && record.summary)
        info.summary = json::toQString(*record.summary);
}

model::ConversationInfo ConversationParser::parseContent(const simdjson::padded_string &text)
{
    DigestBuilder builder;
    simdjson::dom::parser parser;
    forEachLine(std::string_view(text.data(), text.size()), Tail::Include,
                [&](std::string_view line) { builder.addLine(line, parser); });
    return builder.info();
}

model::ConversationInfo ConversationParser::parse(const QString &sessionId, const QString &cwd)
{
    const QString path = sessionTranscriptPath(cwd, sessionId);
    if (path.isEmpty())
        return {};
    QMutexLocker lock(&m_mutex);
    detail::OpenFile file;
    if (!detail::openForRead(path, file))
        return {};
    DigestState &state = m_digests[sessionId];
    // Cached by the file's modification time and size; a file that changed is
    // read from where the last read stopped, or from its start when it was
    // replaced.
    if (state.path == path && state.modifiedNs == file.modifiedNs && state.size == file.size)
        return state.info();
    if (state.path != path || !state.position.continuesIn(file)) {
        state = DigestState{};
        state.path = sharedPath(sessionId, path);
    }

    // Too much to read at once: the head (its opening request) and the last part.
    if (const auto cut = cutRead(file, state.position.offset, path)) {
        scanLines(
            file, state.position.offset,
            [&](std::string_view line) { state.builder.addLine(line, m_parser); },
            ScanOptions{.insideLongLine = state.position.insideLongLine, .end = cut->headEnd});
        state.position.jumpTo(file, cut->tailStart);
    }
    const LineScan scan = scanLines(
        file, state.position.offset, [&](std::string_view line) { state.builder.addLine(line, m_parser); },
        ScanOptions{.insideLongLine = state.position.insideLongLine});
    state.position.advance(file, scan);
    state.withTail.reset();
    // A last line without its newline counts for this answer only: the
    // complete lines above are all that is kept.
    if (!state.position.insideLongLine) {
        if (const auto tail = readTail(file, state.position.offset)) {
            DigestBuilder withTail = state.builder;
            withTail.addLine(std::string_view(tail->data(), tail->size()), m_parser);
            state.withTail = withTail.info();
        }
    }
    state.modifiedNs = file.modifiedNs;
    state.size = file.size;
    trimParser();
    return state.info();
}

} // namespace halcyra::transcripts
