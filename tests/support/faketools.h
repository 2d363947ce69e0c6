#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace halcyra::testing {

// A folder of small executables standing in for command-line tools, put first
// on PATH for its lifetime. Each tool records every call (its arguments and,
// when asked, its standard input) and answers from a table of replies.
class FakeToolDir
{
public:
    struct Reply
    {
        Reply(QStringList args, QByteArray out = {}, int exit = 0, std::optional<QByteArray> input = {},
              double sleep = 0)
            : arguments(std::move(args)), output(std::move(out)), exitCode(exit),
              stdinEquals(std::move(input)), sleepSeconds(sleep)
        {
        }
        QStringList arguments; // exact argument list to answer
        QByteArray output;     // printed on standard output
        int exitCode = 0;
        std::optional<QByteArray> stdinEquals; // only answer when stdin is exactly this
        double sleepSeconds = 0;               // delay before answering
    };
    struct Call
    {
        QStringList arguments;
        QByteArray input;
    };

    FakeToolDir();
    ~FakeToolDir();
    FakeToolDir(const FakeToolDir &) = delete;
    FakeToolDir &operator=(const FakeToolDir &) = delete;

    QString path() const { return m_dir.path(); }
    // Installs `name` in this folder (or in `subdir`, a second PATH entry
    // placed after the first). A call that matches no reply exits with 1.
    QString install(const QString &name, const QList<Reply> &replies, bool readsStdin = false,
                    const QString &subdir = {});
    QList<Call> calls(const QString &name, const QString &subdir = {}) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

#ifdef HALCYRA_TEST_DATA
// A test fixture file under tests/data (the macro is defined for test programs).
inline QByteArray readTestData(const QString &relativePath)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", qPrintable(relativePath));
    return file.readAll();
}
#endif

} // namespace halcyra::testing
