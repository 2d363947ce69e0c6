#pragma once

// The QML-warning gate's rule, shared by the view tests (qmlwarnings.cpp fails
// the test function that printed one) and the end-to-end tests (which read
// the real application's log, down to its quit).
#include <QString>
#include <QStringList>

namespace halcyra::testing {

// Whether `message` is a warning QML printed about one of our own modules: it
// names one of their files.
inline bool isOurQmlWarning(const QString &message)
{
    return message.contains(u"qrc:/qt/qml/Halcyra/");
}

// The lines of a log that are such warnings.
inline QStringList ourQmlWarnings(const QStringList &lines)
{
    QStringList found;
    for (const QString &line : lines) {
        if (isOurQmlWarning(line))
            found << line;
    }
    return found;
}

} // namespace halcyra::testing
