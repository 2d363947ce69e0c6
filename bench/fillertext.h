#pragma once

// Made-up text for the benches: words for transcript records, and an
// ordinary Markdown reply of a chosen size.
#include <QString>

namespace halcyra::bench {

// Words of `length` characters, starting at a place `seed` picks, so
// records differ.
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

// An ordinary reply of at least `bytes`: headings, paragraphs with inline
// styles, a nested list, a quote and code, numbered step after step.
inline QString ordinaryMarkdown(qsizetype bytes)
{
    const QString unit = QStringLiteral(
        "## Step %1\n\nThe parser \"now\" reads **every** line, see `parse()` in *src/parser.cpp* "
        "and the [notes](https://example.com/notes) for more details about what changed.\n"
        "A second line of the same paragraph with more text to wrap across the width.\n\n"
        "- first item with `code`\n  - nested item\n- second item\n\n"
        "> quoted words\n\n```cpp\nint main() { return %1; }\n```\n\n");
    QString out;
    for (int i = 0; out.size() < bytes; ++i)
        out += unit.arg(i);
    return out;
}

} // namespace halcyra::bench
