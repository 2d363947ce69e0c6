#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

namespace halcyra::model {

// Counts and cuts in user-perceived characters (extended grapheme clusters),
// so an emoji or a letter with combining marks counts once and is never split.
qsizetype characterCount(QStringView text);
// A cut reads only as far into the text as the characters it keeps (and the
// one after), so a cut of a long text costs what it keeps, not its length.
QString prefixCharacters(const QString &text, qsizetype count); // whole text when shorter
QString suffixCharacters(const QString &text, qsizetype count); // whole text when shorter
QString prefixCharacters(QStringView text, qsizetype count);
QString suffixCharacters(QStringView text, qsizetype count);
// Whether the text has more than `count` characters, read as far as that needs.
bool hasMoreCharactersThan(QStringView text, qsizetype count);

// The first `maxCharacters` characters followed by "..." when the text is
// longer; the text unchanged otherwise.
QString truncatedWithEllipsis(const QString &text, qsizetype maxCharacters);

// "HELLO_WORLD" -> "Hello World": split at "_", drop empty pieces, upper-case
// each piece's first character and lower-case the rest, join with a blank.
QString titleCaseWords(const QString &identifier);

// "in progress" -> "In Progress": words are delimited by white space; the first
// character of each word in upper case, the others in lower case.
QString capitalizedWords(const QString &text);

// The last component of a file-system path: "/a/b.txt" -> "b.txt",
// "/a/b/" -> "b", "/" -> "/".
QString lastPathComponent(const QString &path);

// A file's path as a card names it: relative to `folder` (the session's) when
// the file lies inside it, else with the home folder written "~"; then, when
// that is longer than `maxCharacters`, with folders in the middle left out
// ("~/src/…/widgets/button.cpp"): the first folder and as many of the last
// ones as fit stay, and the file's name is never cut. An empty `folder` or
// `home` is not used; "/" alone is neither.
QString shownPath(const QString &path, const QString &folder, const QString &home, qsizetype maxCharacters);

// Markdown an agent or a user wrote, as plain text for a preview or a card
// that draws text as it is: "`old-ui`" reads "old-ui", "**plain**" "plain",
// "# Release checklist" "Release checklist", "[the docs](https://…)" "the
// docs"; emphasis, strike-through, quote marks, code fences and backslash
// escapes go. What lies inside a code span stays as written, and so do
// underscores inside a word (snake_case) and a lone "*" between spaces.
// Works on a text of several lines and on one flattened into a single line.
QString plainMarkdown(const QString &text);

// Whether `a` sorts before `b` in Unicode code-point order. QString's own
// operator< compares UTF-16 code units, which puts every character beyond the
// Basic Multilingual Plane (an emoji, say) before U+E000..U+FFFF.
bool codePointLess(QStringView a, QStringView b);

// The first `count` entries of a map in its own (ascending key) order.
template <typename K, typename V> QMap<K, V> firstEntries(const QMap<K, V> &map, qsizetype count)
{
    if (map.size() <= count)
        return map;
    QMap<K, V> result;
    for (auto it = map.begin(); it != map.end() && result.size() < count; ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace halcyra::model
