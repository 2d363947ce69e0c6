#include "platform/logging.h"

#include <atomic>

namespace halcyra::platform {

namespace {

// The bidirectional controls: they reorder what a reader sees of the rest
// of the line (a folder named with a right-to-left override reads backwards).
bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || isBidiControl(c);
}

void appendHex(QString &out, char16_t c, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += QLatin1Char(hex[(c >> shift) & 0xf]);
}

std::atomic<QtMessageHandler> g_next{nullptr};

void escapingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (const QtMessageHandler next = g_next.load())
        next(type, context, escapeControlCharacters(message));
}

} // namespace

QString escapeControlCharacters(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == u'\n')
        --end;
    qsizetype first = 0;
    while (first < end && !isControl(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString out;
    out.reserve(end + 16);
    out.append(QStringView(text).first(first));
    for (qsizetype i = first; i < end; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isControl(c)) {
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c <= 0xff) {
                out += QLatin1String("\\x");
                appendHex(out, c, 2);
            } else {
                out += QLatin1String("\\u");
                appendHex(out, c, 4);
            }
        }
    }
    return out;
}

void installLogEscaping()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    // Taken (Qt's own when none was installed) before the handler takes
    // over, so that no message finds it unset.
    g_next.store(qInstallMessageHandler(nullptr));
    qInstallMessageHandler(escapingHandler);
}

} // namespace halcyra::platform
