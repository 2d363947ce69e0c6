#pragma once

// Small text helpers for test tables and files the code under test writes.

#include <QFile>
#include <QStringList>

#include <initializer_list>

namespace halcyra::testing {

// A string list from UTF-8 literals, for expected values in test tables.
inline QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// A file's text as UTF-8; empty when it cannot be read.
inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace halcyra::testing
