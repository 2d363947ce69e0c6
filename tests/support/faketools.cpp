/*
 * Fake command-line tools for tests. FakeToolDir puts its temporary directory, and a "second"
 * directory inside it, at the front of PATH while it lives. install writes a shell script that
 * logs each call and answers with the first matching Reply. calls parses that log back. A record
 * is each argument followed by byte 037, then byte 035, the saved stdin, then byte 036.
 */
#include "faketools.h"

#include <QDir>
#include <QFile>

namespace halcyra::testing {
namespace {

QByteArray shellQuote(const QByteArray &text)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the quote, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    QByteArray quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(data);
}

} // namespace

FakeToolDir::FakeToolDir() : m_oldPath(qgetenv("PATH"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("second"));
    // The top directory comes before "second", so a tool installed in both is found at the top.
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' +
                        QFile::encodeName(m_dir.filePath(QStringLiteral("second"))) + ':' + m_oldPath);
}

FakeToolDir::~FakeToolDir()
{
    // PATH goes back to its value at construction, dropping any change made meanwhile.
    qputenv("PATH", m_oldPath);
}

QString FakeToolDir::install(const QString &name, const QList<Reply> &replies, bool readsStdin,
                             const QString &subdir)
{
    const QDir dir(subdir.isEmpty() ? m_dir.path() : m_dir.filePath(subdir));
    const QByteArray base = QFile::encodeName(dir.filePath(name));
    // The saved stdin is named by the script's process id ($$), so calls running at once do not
    // share a file.
    QByteArray script = "#!/bin/sh\nin=" + shellQuote(base + ".in.") + "$$\n";
    // A tool that does not read stdin still gets an empty input file, so its log record and any
    // cmp have input.
    script += readsStdin ? "cat > \"$in\"\n" : ": > \"$in\"\n";
    script += "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\035'; cat \"$in\"; printf "
              "'\\036'; } >> " +
              shellQuote(base + ".log") + "\n";
    // Replies are tried in list order. The first whose argument count, every argument and optional
    // stdin all match answers.
    for (int i = 0; i < replies.size(); ++i) {
        const Reply &r = replies[i];
        const QByteArray out = base + ".out." + QByteArray::number(i);
        writeFile(QString::fromLocal8Bit(out), r.output);
        // Arguments {"a","b"} give: [ "$#" = 2 ] && [ "${1}" = 'a' ] && [ "${2}" = 'b' ].
        QByteArray condition = "[ \"$#\" = " + QByteArray::number(r.arguments.size()) + " ]";
        for (int a = 0; a < r.arguments.size(); ++a)
            condition += " && [ \"${" + QByteArray::number(a + 1) +
                         "}\" = " + shellQuote(r.arguments[a].toUtf8()) + " ]";
        if (r.stdinEquals) {
            const QByteArray expected = base + ".stdin." + QByteArray::number(i);
            writeFile(QString::fromLocal8Bit(expected), *r.stdinEquals);
            condition += " && cmp -s \"$in\" " + shellQuote(expected);
        }
        script += "if " + condition + "; then rm -f \"$in\"; ";
        if (r.sleepSeconds > 0)
            script += "sleep " + QByteArray::number(r.sleepSeconds) + "; ";
        script += "cat " + shellQuote(out) + "; exit " + QByteArray::number(r.exitCode) + "; fi\n";
    }
    // When no reply matches, the tool prints nothing and exits 1; the call is still logged.
    script += "rm -f \"$in\"\nexit 1\n";
    const QString path = QString::fromLocal8Bit(base);
    writeFile(path, script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QList<FakeToolDir::Call> FakeToolDir::calls(const QString &name, const QString &subdir) const
{
    const QDir dir(subdir.isEmpty() ? m_dir.path() : m_dir.filePath(subdir));
    QFile log(dir.filePath(name + QStringLiteral(".log")));
    QList<Call> calls;
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    // The text after the final byte 036 is empty, and the check below skips it.
    const QList<QByteArray> records = log.readAll().split('\036');
    for (const QByteArray &record : records) {
        if (record.isEmpty())
            continue;
        const qsizetype split = record.indexOf('\035');
        Call call;
        for (const QByteArray &arg : record.left(split).split('\037'))
            call.arguments << QString::fromUtf8(arg);
        // For a call with no arguments, the split yields one empty piece, and removing it leaves
        // none.
        call.arguments.removeLast(); // the empty text after the last separator
        call.input = record.mid(split + 1);
        calls << call;
    }
    return calls;
}

} // namespace halcyra::testing
