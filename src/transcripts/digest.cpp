// The conversation digest: a short account of a whole transcript.
#include "transcripts/conversationparser.h"

#include "model/text.h"
#include "transcripts/jsonlines.h"
#include "transcripts/jsonvalues.h"
#include "transcripts/messagelines.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

namespace halcyra::transcripts {

namespace {

constexpr std::string_view kInterruptPrefix = "[Request interrupted by user";

// Trimmed, line feeds as blanks, at most n characters ("..." marking a cut).
QString shortened(const QString &text, qsizetype n)
{
    QString flat = text.trimmed();
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (model::characterCount(flat) <= n)
        return flat;
    return model::prefixCharacters(flat, n - 3) + QLatin1String("...");
}

bool isMessageType(std::string_view line)
{
    return containsKeyValue(line, "type", "\"user\"") || containsKeyValue(line, "type", "\"assistant\"");
}

// A user record that is not meta and whose content is a string without a
// command prefix: something the user typed.
std::optional<std::string_view> plainUserText(json::object record)
{
    if (!json::textEquals(record, "type", "user") || json::boolean(record, "isMeta").value_or(false))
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

QString ConversationParser::toolInputSummary(const QString &name,
                                             std::optional<simdjson::dom::object> input)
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
    if (name == QLatin1String("Task"))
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

model::ConversationInfo ConversationParser::parseContent(const simdjson::padded_string &text)
{
    model::ConversationInfo info;
    const std::string_view all(text.data(), text.size());
    simdjson::dom::parser parser;
    auto parseLine = [&](std::string_view line) -> std::optional<json::object> {
        json::object o;
        if (parser.parse(line.data(), line.size(), false).get_object().get(o) != simdjson::SUCCESS)
            return std::nullopt;
        return o;
    };

    // The opening request: the oldest plain user message.
    forEachLine(all, Tail::Include, [&](std::string_view line) {
        if (!containsKeyValue(line, "type", "\"user\""))
            return true;
        if (const auto record = parseLine(line)) {
            if (const auto t = plainUserText(*record)) {
                info.firstUserMessage = shortened(json::toQString(*t), 50);
                return false;
            }
        }
        return true;
    });

    // Newest first: usage, last message, last user date, summary.
    bool usageOpen = true, messageOpen = true, userDateOpen = true, summaryOpen = true;
    forEachLineBackward(all, [&](std::string_view line) {
        // Parse a line only when it may close a search still open.
        const bool messageSearchOpen = usageOpen || messageOpen || userDateOpen;
        if (!(messageSearchOpen && isMessageType(line))
            && !(summaryOpen && containsKeyValue(line, "type", "\"summary\"")))
            return true;
        const auto record = parseLine(line);
        if (!record)
            return true;
        const auto type = json::rawText(*record, "type");
        if (!type)
            return true;
        const bool isUser = *type == "user", isAssistant = *type == "assistant";
        const auto message = json::objectAt(*record, "message");

        if (usageOpen && isAssistant && message) {
            if (const auto usage = json::objectAt(*message, "usage")) {
                info.lastAssistantUsage = parseUsage(*usage);
                info.lastAssistantModel = json::text(*message, "model");
                usageOpen = false;
            }
        }
        if (messageOpen && (isUser || isAssistant) && message
            && !json::boolean(*record, "isMeta").value_or(false)) {
            const auto content = json::field(*message, "content");
            std::string_view s;
            if (content && content->get_string().get(s) == simdjson::SUCCESS) {
                if (!hasCommandPrefix(s)) {
                    info.lastMessage = json::toQString(s);
                    info.lastMessageRole = json::toQString(*type);
                    messageOpen = false;
                }
            } else if (const auto blocks = content ? json::asObjectList(*content) : std::nullopt) {
                const auto count = blocks->size();
                for (std::size_t i = count; i-- > 0 && messageOpen;) {
                    const json::object block = blocks->at(i).get_object().value_unsafe();
                    const auto kind = json::rawText(block, "type");
                    if (kind && *kind == "tool_use") {
                        const QString name = json::text(block, "name").value_or(QStringLiteral("Tool"));
                        info.lastMessage = toolInputSummary(name, json::objectAt(block, "input"));
                        info.lastMessageRole = QStringLiteral("tool");
                        info.lastToolName = name;
                        messageOpen = false;
                    } else if (kind && *kind == "text") {
                        const auto t = json::rawText(block, "text");
                        if (t && !t->starts_with(kInterruptPrefix)) {
                            info.lastMessage = json::toQString(*t);
                            info.lastMessageRole = json::toQString(*type);
                            messageOpen = false;
                        }
                    }
                }
            }
        }
        if (userDateOpen && plainUserText(*record)) {
            userDateOpen = false;
            if (const auto stamp = json::rawText(*record, "timestamp")) {
                const QDateTime date = parseTimestamp(*stamp);
                if (date.isValid())
                    info.lastUserMessageDate = date;
            }
        }
        if (summaryOpen && *type == "summary") {
            if (auto summary = json::text(*record, "summary")) {
                info.summary = std::move(summary);
                summaryOpen = false;
            }
        }
        return usageOpen || messageOpen || userDateOpen || summaryOpen;
    });

    if (info.lastMessage)
        info.lastMessage = shortened(*info.lastMessage, 80);
    return info;
}

model::ConversationInfo ConversationParser::parse(const QString &sessionId, const QString &cwd)
{
    const QString path = sessionTranscriptPath(cwd, sessionId);
    if (path.isEmpty())
        return {};
    QMutexLocker lock(&m_mutex);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const qint64 modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const auto cached = m_cache.constFind(path);
    if (cached != m_cache.cend() && cached->modifiedNs == modifiedNs && cached->size == st.st_size)
        return cached->info;
    auto bytes = readTranscript(path);
    if (!bytes)
        return {};
    model::ConversationInfo info = parseContent(bytes->data);
    m_cache.insert(path, CachedInfo{modifiedNs, qint64(st.st_size), info});
    return info;
}

} // namespace halcyra::transcripts
