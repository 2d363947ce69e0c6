#pragma once

// Markdown shaped to cost the most: nesting thousands deep (and lines after
// it, which the parser walks the open nesting for), one unbroken
// megabyte, ten megabytes, tables tens of thousands of columns wide or a
// hundred thousand rows long. Shared by the document and the view tests.

#include <QList>
#include <QString>
#include <QTest>

#include <functional>

namespace halcyra::testing {

struct PathologicalMarkdown
{
    const char *name;
    std::function<QString()> text;
    QString shows;    // a text the message still shows
    bool tableParsed; // whether its table is parsed as one
};

inline QString repeated(QStringView unit, qsizetype times, QStringView tail = {})
{
    QString out;
    out.reserve(unit.size() * times + tail.size());
    for (qsizetype i = 0; i < times; ++i)
        out += unit;
    out += tail;
    return out;
}

// A table `columns` wide and `rows` long (header and delimiter rows included).
inline QString table(qsizetype columns, qsizetype rows)
{
    QString out = repeated(u"|a", columns, u"|\n") + repeated(u"|-", columns, u"|\n");
    for (qsizetype row = 2; row < rows; ++row)
        out += repeated(u"|1", columns, u"|\n");
    return out + QStringLiteral("\nafter the table");
}

inline QList<PathologicalMarkdown> pathologicalMarkdown()
{
    using namespace Qt::StringLiterals;
    return {
        {"list depth 2k", [] { return repeated(u"+ ", 2'000, u"deepest"); }, u"deepest"_s, false},
        {"list depth 10k", [] { return repeated(u"+ ", 10'000, u"deepest"); }, u"deepest"_s, false},
        {"ordered list depth 2k", [] { return repeated(u"1. ", 2'000, u"deepest"); }, u"deepest"_s, false},
        {"list depth 10k, then 20k blank lines",
         []() -> QString { return repeated(u"- ", 10'000, u"deepest") + repeated(u"\n", 20'000, u"after"); },
         u"after"_s, false},
        {"list depth 10k, then 20k lazy lines",
         []() -> QString {
             return repeated(u"- ", 10'000, u"deepest\n") + repeated(u"lazy\n", 20'000, u"last");
         },
         u"last"_s, false},
        {"lists 10 deep on each of 2k lines, then blank lines",
         []() -> QString {
             return repeated(u"- - - - - 1. - - - - x\n", 2'000) + repeated(u"\n", 20'000, u"after");
         },
         u"after"_s, false},
        {"quote depth 2k", [] { return repeated(u"> ", 2'000, u"deepest"); }, u"deepest"_s, false},
        {"quote depth 10k", [] { return repeated(u">", 10'000, u" deepest"); }, u"deepest"_s, false},
        {"quotes and lists depth 10k", [] { return repeated(u"> - ", 5'000, u"deepest\n\nafter"); },
         u"after"_s, false},
        {"lists of quotes depth 10k", [] { return repeated(u"- > ", 5'000, u"deepest\n\nafter"); },
         u"after"_s, false},
        {"one unbroken megabyte", []() -> QString { return QString(1 << 20, u'x') + u" end"_s; }, u"end"_s,
         false},
        {"ten megabytes of paragraphs",
         [] { return repeated(u"A line of an ordinary paragraph, *with* `code`.\n\n", 200'000, u"the end"); },
         u"the end"_s, false},
        {"wide table 10k columns", [] { return table(10'000, 3); }, u"after the table"_s, false},
        {"wide table 40k columns", [] { return table(40'000, 3); }, u"after the table"_s, false},
        {"long table 100k rows", [] { return table(2, 100'000); }, u"after the table"_s, false},
        {"ordinary table", [] { return table(4, 20); }, u"after the table"_s, true},
    };
}

// The rows of a data-driven test over the table: an "index" column, one row
// a case, named after it.
inline void addPathologicalRows()
{
    QTest::addColumn<int>("index");
    const auto cases = pathologicalMarkdown();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << i;
}

} // namespace halcyra::testing
