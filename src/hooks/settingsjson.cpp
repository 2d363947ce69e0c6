/*
 * Reads and writes JSON without losing what the file said. A Parser walks the byte array once with
 * a single cursor, descending recursively per value, and fills a SettingsJson tree in which
 * numbers stay as their source text and object members stay in file order, duplicates included.
 * Any failure returns false up the call chain and only the first message, with its byte offset, is
 * reported. writeValue and writeString turn a tree back into text with two-space indentation.
 * find, set and remove act on object members, with the last duplicate taken as the live one.
 */
#include "hooks/settingsjson.h"

#include <QStringDecoder>

#include <cstring>

namespace halcyra::hooks {

namespace {

// The top value has depth 0 and each container passes depth + 1 to its children, so a value
// reached at depth 513 fails; empty containers call no child, so 513 nested empty arrays still
// parse.
constexpr int maxDepth = 512;

class Parser
{
public:
    // Only a reference is kept, so the byte array must outlive the Parser.
    explicit Parser(const QByteArray &text) : m_text(text) {}

    // Leading and trailing whitespace is allowed, but exactly one value must fill the rest: for
    // "{} x" the value ends at byte 2, whitespace is skipped to byte 3, and the document fails
    // there.
    std::expected<SettingsJson, QString> document()
    {
        skipSpace();
        SettingsJson value;
        if (!parseValue(value, 0))
            return std::unexpected(m_error);
        skipSpace();
        if (m_pos != m_text.size())
            return std::unexpected(
                QStringLiteral("unexpected text after the document at byte %1").arg(m_pos));
        return value;
    }

private:
    // Only the first message is kept, because outer calls may fail again on the way out and would
    // otherwise overwrite the innermost, most precise position. It always returns false, so
    // callers can write return fail(...).
    bool fail(const QString &what)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 at byte %2").arg(what).arg(m_pos);
        return false;
    }
    bool atEnd() const { return m_pos >= m_text.size(); }
    // At the end '\0' matches no case below, so a truncated document reaches parseNumber's
    // "unexpected character" or a container's "expected ..." message.
    char peek() const { return atEnd() ? '\0' : m_text.at(m_pos); }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }
    // mid() past the end yields fewer bytes, so a truncated "tru" fails the comparison. Text after
    // a matched word, as in "trueX", is rejected later by the caller's separator or
    // end-of-document check.
    bool literal(const char *word)
    {
        const qsizetype size = qsizetype(std::strlen(word));
        if (m_text.mid(m_pos, size) != word)
            return fail(QStringLiteral("unexpected character"));
        m_pos += size;
        return true;
    }

    // The type is set before the literal is checked; on failure the whole result is discarded, so
    // a half-filled value never escapes.
    bool parseValue(SettingsJson &out, int depth)
    {
        if (depth > maxDepth)
            return fail(QStringLiteral("nested too deeply"));
        switch (peek()) {
        case '{':
            return parseObject(out, depth);
        case '[':
            return parseArray(out, depth);
        case '"':
            out.type = SettingsJson::Type::String;
            return parseString(out.string);
        case 't':
            out.type = SettingsJson::Type::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.type = SettingsJson::Type::Bool;
            out.boolean = false;
            return literal("false");
        case 'n':
            out.type = SettingsJson::Type::Null;
            return literal("null");
        default:
            // Anything that is not a container, string or literal start goes here, so stray
            // characters are reported by parseNumber.
            return parseNumber(out);
        }
    }

    // Keys are appended in order with no duplicate check, so {"a":1,"a":2} keeps both members. A
    // trailing comma, as in {"a":1,}, loops back, sees '}' where a quote is required, and fails
    // with "expected a key".
    bool parseObject(SettingsJson &out, int depth)
    {
        out.type = SettingsJson::Type::Object;
        ++m_pos; // {
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            if (peek() != '"')
                return fail(QStringLiteral("expected a key"));
            QString key;
            if (!parseString(key))
                return false;
            skipSpace();
            if (peek() != ':')
                return fail(QStringLiteral("expected ':'"));
            ++m_pos;
            skipSpace();
            SettingsJson value;
            if (!parseValue(value, depth + 1))
                return false;
            out.members.append({key, std::move(value)});
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    // A trailing comma, as in [1,], makes parseValue see ']', which falls through to parseNumber
    // and fails as an unexpected character.
    bool parseArray(SettingsJson &out, int depth)
    {
        out.type = SettingsJson::Type::Array;
        ++m_pos; // [
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            SettingsJson value;
            if (!parseValue(value, depth + 1))
                return false;
            out.array.append(std::move(value));
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Accepts an optional minus, then a lone 0 or a run of digits, then an optional fraction and
    // exponent, each needing at least one digit. "01" stops after the 0, leaving the caller to
    // fail on the 1; "+1", "-" and "1." are rejected. The matched bytes are stored untouched, so
    // "1.50E+3" is written back exactly as read.
    bool parseNumber(SettingsJson &out)
    {
        const qsizetype start = m_pos;
        if (peek() == '-')
            ++m_pos;
        if (peek() == '0') {
            ++m_pos;
        } else if (isDigit(peek())) {
            while (isDigit(peek()))
                ++m_pos;
        } else {
            return fail(QStringLiteral("unexpected character"));
        }
        if (peek() == '.') {
            ++m_pos;
            if (!isDigit(peek()))
                return fail(QStringLiteral("expected a digit"));
            while (isDigit(peek()))
                ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!isDigit(peek()))
                return fail(QStringLiteral("expected a digit"));
            while (isDigit(peek()))
                ++m_pos;
        }
        out.type = SettingsJson::Type::Number;
        out.number = m_text.mid(start, m_pos - start);
        return true;
    }

    // Reads four hex digits, most significant first, shifting four bits per digit: "004A" gives
    // ((0·16+0)·16+4)·16+10 = 0x4A. Because m_pos advances before each digit is checked, a bad
    // digit is reported just past itself.
    bool hex4(char16_t &unit)
    {
        if (m_pos + 4 > m_text.size())
            return fail(QStringLiteral("short \\u escape"));
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text.at(m_pos++);
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= char16_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= char16_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= char16_t(c - 'A' + 10);
            else
                return fail(QStringLiteral("bad \\u escape"));
        }
        return true;
    }

    // Called with m_pos on the opening quote. Raw bytes are gathered into runs that end only at a
    // backslash or the closing quote, both ASCII, so a multi-byte UTF-8 sequence never straddles
    // two runs. Bytes below 0x20 are rejected, while bytes from 0x80 up pass into the run.
    bool parseString(QString &out)
    {
        ++m_pos; // opening quote
        out.clear();
        qsizetype runStart = m_pos;
        // Each run gets a fresh decoder, so hasError reflects only that run, and invalid UTF-8 is
        // reported at the offset where the run ended.
        auto flushRun = [&]() -> bool {
            if (m_pos == runStart)
                return true;
            QStringDecoder decoder(QStringDecoder::Utf8);
            out += decoder(QByteArrayView(m_text).sliced(runStart, m_pos - runStart));
            if (decoder.hasError())
                return fail(QStringLiteral("text that is not UTF-8"));
            return true;
        };
        while (true) {
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            const char c = peek();
            if (c == '"') {
                if (!flushRun())
                    return false;
                ++m_pos;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(QStringLiteral("control character in a string"));
            if (c != '\\') {
                ++m_pos;
                continue;
            }
            if (!flushRun())
                return false;
            ++m_pos; // backslash
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            const char e = m_text.at(m_pos++);
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QChar(u'\b');
                break;
            case 'f':
                out += QChar(u'\f');
                break;
            case 'n':
                out += QChar(u'\n');
                break;
            case 'r':
                out += QChar(u'\r');
                break;
            case 't':
                out += QChar(u'\t');
                break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit))
                    return false;
                out += QChar(unit); // lone surrogates are kept as JSON.parse keeps them
                break;
            }
            default:
                return fail(QStringLiteral("bad escape"));
            }
            // The new run starts after the escape, so its bytes are never decoded again as text.
            runStart = m_pos;
        }
    }

    const QByteArray &m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

void writeString(QByteArray &out, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case u'"':
            escaped += QStringLiteral("\\\"");
            continue;
        case u'\\':
            escaped += QStringLiteral("\\\\");
            continue;
        case u'\b':
            escaped += QStringLiteral("\\b");
            continue;
        case u'\f':
            escaped += QStringLiteral("\\f");
            continue;
        case u'\n':
            escaped += QStringLiteral("\\n");
            continue;
        case u'\r':
            escaped += QStringLiteral("\\r");
            continue;
        case u'\t':
            escaped += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        // A valid high/low pair is copied as two units so toUtf8 encodes the whole character; only
        // a surrogate with no partner falls to the escape below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            escaped += c;
            escaped += text.at(++i);
        } else if (c.unicode() < 0x20 || c.isSurrogate()) {
            escaped += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    escaped += QLatin1Char('"');
    out += escaped.toUtf8();
}

// indent is the column of the closing bracket, and children go two spaces further. For {"a":[1]}
// at indent 0, the output is "{", then two spaces and "a": [, then four spaces and 1, then two
// spaces and ], then }. Empty containers stay on one line as [] or {}.
void writeValue(QByteArray &out, const SettingsJson &value, int indent)
{
    // The pad is built for every type, though only containers use it.
    const QByteArray pad(indent + 2, ' ');
    switch (value.type) {
    case SettingsJson::Type::Null:
        out += "null";
        return;
    case SettingsJson::Type::Bool:
        out += value.boolean ? "true" : "false";
        return;
    case SettingsJson::Type::Number:
        out += value.number;
        return;
    case SettingsJson::Type::String:
        writeString(out, value.string);
        return;
    case SettingsJson::Type::Array:
        if (value.array.isEmpty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < value.array.size(); ++i) {
            out += pad;
            writeValue(out, value.array.at(i), indent + 2);
            out += i + 1 < value.array.size() ? ",\n" : "\n";
        }
        out += QByteArray(indent, ' ') + ']';
        return;
    case SettingsJson::Type::Object:
        if (value.members.isEmpty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (qsizetype i = 0; i < value.members.size(); ++i) {
            out += pad;
            writeString(out, value.members.at(i).first);
            out += ": ";
            writeValue(out, value.members.at(i).second, indent + 2);
            out += i + 1 < value.members.size() ? ",\n" : "\n";
        }
        out += QByteArray(indent, ' ') + '}';
        return;
    }
}

} // namespace

SettingsJson SettingsJson::makeString(const QString &text)
{
    SettingsJson v;
    v.type = Type::String;
    v.string = text;
    return v;
}

// The number is stored as decimal text, the same form the parser keeps, so serialize writes it
// unchanged.
SettingsJson SettingsJson::makeNumber(qint64 value)
{
    SettingsJson v;
    v.type = Type::Number;
    v.number = QByteArray::number(value);
    return v;
}

// Searching from the end makes the last duplicate win. The returned pointer points into members,
// so anything that appends to or removes from that list may leave it dangling.
const SettingsJson *SettingsJson::find(const QString &key) const
{
    for (qsizetype i = members.size() - 1; i >= 0; --i) {
        if (members.at(i).first == key)
            return &members.at(i).second;
    }
    return nullptr;
}

SettingsJson *SettingsJson::find(const QString &key)
{
    for (qsizetype i = members.size() - 1; i >= 0; --i) {
        // members[i] gives mutable access to this object's own element, so writes through the
        // pointer change the tree.
        if (members.at(i).first == key)
            return &members[i].second;
    }
    return nullptr;
}

// Only the last duplicate is replaced: with members a=1, a=2, set("a", 3) leaves a=1, a=3. A new
// key goes to the end, after every existing member.
void SettingsJson::set(const QString &key, SettingsJson value)
{
    if (SettingsJson *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members.append({key, std::move(value)});
}

void SettingsJson::remove(const QString &key)
{
    // Drops every member with that key, duplicates included, and keeps the order of the rest.
    members.removeIf([&](const auto &member) { return member.first == key; });
}

std::expected<SettingsJson, QString> SettingsJson::parse(const QByteArray &text)
{
    // The temporary Parser holds a reference to text, which lives until document() has returned.
    return Parser(text).document();
}

QByteArray SettingsJson::serialize() const
{
    QByteArray out;
    // Any value type can be the top level; a Bool top value, for example, gives "true" followed by
    // a newline.
    writeValue(out, *this, 0);
    out += '\n';
    return out;
}

} // namespace halcyra::hooks
