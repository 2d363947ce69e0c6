#pragma once

// Words for the text of made-up transcript records in the benches: `length`
// characters, starting at a place `seed` picks, so records differ.
#include <QString>

namespace halcyra::bench {

inline QString fillerText(int length, int seed)
{
    static const QString words = QStringLiteral("the build runs the tests again and reports what failed "
                                                "where and why it matters for the next step ");
    QString text;
    text.reserve(length);
    for (int i = seed % 37; text.size() < length; ++i)
        text += words.at(i % words.size());
    return text;
}

} // namespace halcyra::bench
