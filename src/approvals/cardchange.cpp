#include "cardchange.h"

#include "model/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace halcyra::approvals {

namespace {

QString inputText(const InputRequest &card, const char *key)
{
    if (!card.toolApproval || !card.toolApproval->toolInput)
        return QString();
    return card.toolApproval->toolInput->value(QLatin1String(key)).toString().value_or(QString());
}

// A row shows one line: what lies past its width is never laid out.
QString rowText(const QString &line)
{
    if (!model::hasMoreCharactersThan(line, kChangeLineCharacters))
        return line;
    return model::prefixCharacters(line, kChangeLineCharacters) + u'…';
}

// The lines of the edited file above the first place of the old text: where
// Claude Code's own dialog numbers the change (it reads the file with its
// line ends as "\n"). An empty old text makes a new file, numbered from 1.
// None when the path is not absolute, the file is not there or larger than
// a card reads, or it does not hold the text (the card then numbers nothing).
std::optional<qint64> linesAboveInFile(const QString &path, const QString &oldText)
{
    if (oldText.isEmpty())
        return 0;
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kNumberedFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Found in the file's bytes (both are UTF-8), so the file is never decoded.
    QByteArray text = file.readAll();
    const QByteArray wanted = oldText.toUtf8();
    qsizetype at = text.indexOf(wanted);
    if (at < 0 && text.contains('\r')) {
        text.replace("\r\n", "\n");
        at = text.indexOf(wanted);
    }
    if (at < 0)
        return std::nullopt;
    return qint64(QByteArrayView(text).first(at).count('\n'));
}

} // namespace

CardChange cardChange(const InputRequest &card)
{
    CardChange change;
    if (!card.isToolApproval())
        return change;
    const QString tool = card.toolName();
    if (tool == QLatin1String("Edit")) {
        const QString oldText = inputText(card, "old_string");
        const QString newText = inputText(card, "new_string");
        if (oldText.isEmpty() && newText.isEmpty())
            return change;
        // The card names the file above the change.
        toolresults::LineDiffView diff = toolresults::lineDiffView(
            oldText, newText, std::nullopt, linesAboveInFile(inputText(card, "file_path"), oldText));
        for (toolresults::DiffRow &row : diff.rows)
            row.text = rowText(row.text);
        change.diff = std::move(diff);
    } else if (tool == QLatin1String("Write")) {
        const QString path = inputText(card, "file_path");
        toolresults::FileCodeView file = toolresults::fileCodeView(
            model::lastPathComponent(path), inputText(card, "content"), 1, kNewFileLines);
        for (toolresults::CodeLine &line : file.lines)
            line.text = rowText(line.text);
        change.newFile = std::move(file);
    }
    return change;
}

} // namespace halcyra::approvals
