#pragma once

#include <QString>
#include <QStringList>

namespace halcyra::approvals {

inline bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The text without spaces and tabs at either end (line breaks stay).
inline QString trimSpacesAndTabs(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isSpaceOrTab(s[b]))
        ++b;
    while (e > b && isSpaceOrTab(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// The text split at each line feed; a carriage return before the line feed
// (CRLF text) goes with it.
inline QStringList splitLines(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    return lines;
}

} // namespace halcyra::approvals
