#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

// One logging category per component, named "halcyra.<Component>".
//   header:  HALCYRA_DECLARE_LOG(lcHooks)
//   source:  HALCYRA_DEFINE_LOG(lcHooks, "Hooks")
#define HALCYRA_DECLARE_LOG(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define HALCYRA_DEFINE_LOG(name, component) Q_LOGGING_CATEGORY(name, "halcyra." component, QtInfoMsg)

namespace halcyra::platform {

// Log texts carry only a prefix of identifiers.
inline QString shortSessionId(const QString &id)
{
    return id.left(8);
}
inline QString shortToolId(const QString &id)
{
    return id.left(12);
}

// `text` with every control character written out, so that a name from
// outside (a folder, a title, a hook's field) stays on its one log line and
// sends nothing to the terminal showing the log: line feed, carriage return
// and tab as \n, \r, \t, the other C0 and C1 controls and DEL as \xHH, the
// Unicode line and paragraph separators as \u2028 and \u2029, and the
// bidirectional controls (the marks U+200E, U+200F and U+061C, the
// embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069)
// as \uHHHH, so that none reorders what a reader sees of the line. Line
// feeds that end the text are dropped. Text without any comes back as it is.
QString escapeControlCharacters(const QString &text);

// Puts escapeControlCharacters() in front of the message handler in place
// (Qt's own, writing to standard error, unless one was installed before):
// every message of the process, ours, Qt's and QML's, goes through it. A
// second call changes nothing.
void installLogEscaping();

} // namespace halcyra::platform
