// The conversation digest: a short account of a whole transcript.
#include "transcripts/conversationparser.h"

#include "model/text.h"
#include "model/tooldisplay.h"
#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/messagelines.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextBoundaryFinder>

#include <cstring>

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

bool isMessageType(std::string_view line)
{
    return containsKeyValue(line, "type", "\"user\"") || containsKeyValue(line, "type", "\"assistant\"");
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

// Whether the line may be a record the digest reads. Records whose type is
// known cheaply and is not one the digest reads are passed over unparsed:
// by their first key, or by an on-demand look at their top-level "type",
// which skips the rest without building it. Anything else is left to the
// full parse.
bool mayBeDigestRecord(std::string_view line, simdjson::ondemand::parser &parser)
{
    if (const auto type = leadingType(line))
        return isDigestType(*type);
    simdjson::ondemand::document doc;
    std::string_view type;
    // The line lies in a buffer padded for simdjson.
    if (parser.iterate(line.data(), line.size(), line.size() + simdjson::SIMDJSON_PADDING).get(doc) ==
            simdjson::SUCCESS &&
        doc.find_field_unordered("type").get_string().get(type) == simdjson::SUCCESS)
        return isDigestType(type);
    return isMessageType(line) || containsKeyValue(line, "type", "\"summary\"");
}

// A user record that is not meta nor a compaction's summary and whose
// content is a string without a command prefix: something the user typed.
std::optional<std::string_view> plainUserText(json::object record)
{
    if (!json::textEquals(record, "type", "user") || json::boolean(record, "isMeta").value_or(false) ||
        isCompactSummary(record))
        return std::nullopt;
    const auto message = json::objectAt(record, "message");
    if (!message)
        return std::nullopt;
    const auto content = json::rawText(*message, "content");
    if (!content || hasCommandPrefix(*content))
        return std::nullopt;
    return content;
}

QString lastPathComponentOf(const QString &path)
{
    QStringView p(path);
    while (p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return (slash < 0 ? p : p.sliced(slash + 1)).toString();
}

} // namespace

QString ConversationParser::toolInputSummary(const QString &name, std::optional<simdjson::dom::object> input)
{
    if (!input)
        return {};
    auto key = [&](std::string_view k) { return json::text(*input, k).value_or(QString()); };
    if (name == QLatin1String("Read") || name == QLatin1String("Write") || name == QLatin1String("Edit"))
        return lastPathComponentOf(key("file_path"));
    if (name == QLatin1String("Bash"))
        return key("command");
    if (name == QLatin1String("Grep") || name == QLatin1String("Glob"))
        return key("pattern");
    if (model::isSubagentTool(name))
        return key("description");
    if (name == QLatin1String("WebFetch"))
        return key("url");
    if (name == QLatin1String("WebSearch"))
        return key("query");
    // Any other tool: the first non-empty string value, in document order.
    for (const auto [k, value] : *input) {
        std::string_view s;
        if (value.get_string().get(s) == simdjson::SUCCESS && !s.empty())
            return json::toQString(s);
    }
    return {};
}

void DigestBuilder::noteToolCalls(simdjson::dom::array blocks)
{
    for (const simdjson::dom::element element : blocks) {
        json::object block;
        if (element.get_object().get(block) != simdjson::SUCCESS ||
            !json::textEquals(block, "type", "tool_use"))
            continue;
        const std::optional<QString> id = json::text(block, "id");
        if (!id || id->isEmpty())
            continue;
        const QString name = json::text(block, "name").value_or(QStringLiteral("Tool"));
        m_openCalls.insert(
            *id,
            model::ToolContext{
                name, ConversationParser::toolInputSummary(name, json::objectAt(block, "input")), false});
    }
}

void DigestBuilder::noteToolResults(simdjson::dom::array blocks)
{
    for (const simdjson::dom::element element : blocks) {
        json::object block;
        if (element.get_object().get(block) != simdjson::SUCCESS ||
            !json::textEquals(block, "type", "tool_result"))
            continue;
        const std::optional<QString> id = json::text(block, "tool_use_id");
        if (!id)
            continue;
        const auto call = m_openCalls.constFind(*id);
        if (call == m_openCalls.cend())
            continue;
        model::ToolContext finished = *call;
        m_openCalls.erase(call);
        finished.succeeded = !json::boolean(block, "is_error").value_or(false);
        QList<model::ToolContext> &recent = m_info.recentTools;
        recent.append(std::move(finished));
        if (recent.size() > RecentToolCount)
            recent.removeFirst();
    }
}

void DigestBuilder::addLine(std::string_view line, simdjson::dom::parser &parser)
{
    thread_local simdjson::ondemand::parser typeReader;
    const bool candidate = mayBeDigestRecord(line, typeReader);
    // A very long line made the reader take memory in proportion: give it back.
    if (typeReader.capacity() > (std::size_t(1) << 20))
        typeReader = simdjson::ondemand::parser{};
    if (!candidate)
        return;
    json::object record;
    if (parser.parse(line.data(), line.size(), false).get_object().get(record) != simdjson::SUCCESS)
        return;
    const auto type = json::rawText(record, "type");
    if (!type)
        return;
    model::ConversationInfo &info = m_info;
    const bool isUser = *type == "user", isAssistant = *type == "assistant";
    const auto message = json::objectAt(record, "message");
    const auto userText = isUser ? plainUserText(record) : std::nullopt;

    if (userText && !m_haveFirstUserMessage) {
        info.firstUserMessage = shortened(json::toQString(*userText), 50);
        m_haveFirstUserMessage = true;
    }
    if (isAssistant && message) {
        if (const auto usage = json::objectAt(*message, "usage")) {
            info.lastAssistantUsage = parseUsage(*usage);
            info.lastAssistantModel = json::text(*message, "model");
        }
    }
    // The calls that finished, in the order their results were written.
    if (message && (isUser || isAssistant)) {
        if (const auto content = json::field(*message, "content")) {
            if (const auto blocks = json::asObjectList(*content)) {
                if (isAssistant)
                    noteToolCalls(*blocks);
                else
                    noteToolResults(*blocks);
            }
        }
    }
    // The line's own last message: its text, or its last tool call or text block.
    if ((isUser || isAssistant) && message && !json::boolean(record, "isMeta").value_or(false) &&
        !isCompactSummary(record)) {
        const auto content = json::field(*message, "content");
        std::string_view s;
        if (content && content->get_string().get(s) == simdjson::SUCCESS) {
            if (!hasCommandPrefix(s)) {
                info.lastMessage = shortened(json::toQString(s), 80);
                info.lastMessageRole = json::toQString(*type);
                info.lastToolName.reset();
            }
        } else if (const auto blocks = content ? json::asObjectList(*content) : std::nullopt) {
            for (std::size_t i = blocks->size(); i-- > 0;) {
                const json::object block = blocks->at(i).get_object().value_unsafe();
                const auto kind = json::rawText(block, "type");
                if (kind && *kind == "tool_use") {
                    const QString name = json::text(block, "name").value_or(QStringLiteral("Tool"));
                    info.lastMessage = shortened(
                        ConversationParser::toolInputSummary(name, json::objectAt(block, "input")), 80);
                    info.lastMessageRole = QStringLiteral("tool");
                    info.lastToolName = name;
                    break;
                }
                if (kind && *kind == "text") {
                    const auto t = json::rawText(block, "text");
                    if (t && !isInterruptionText(*t)) {
                        info.lastMessage = shortened(json::toQString(*t), 80);
                        info.lastMessageRole = json::toQString(*type);
                        info.lastToolName.reset();
                        break;
                    }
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
        if (const auto stamp = json::rawText(record, "timestamp")) {
            const QDateTime date = parseTimestamp(*stamp);
            if (date.isValid())
                info.lastUserMessageDate = date;
        }
    }
    if (*type == "summary") {
        if (auto summary = json::text(record, "summary"))
            info.summary = std::move(summary);
    }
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
