/*
 * Builds the change preview shown on a tool-approval card. For an Edit, it diffs the input's old
 * and new text, numbering lines by where the old text sits in the file on disk. For a Write, it
 * shows the first lines of the new content under the file's last path component. Every row is cut
 * to kChangeLineCharacters; any other card yields an empty CardChange.
 */
#include "cardchange.h"

#include "model/text.h"
#include "toolresults/editlines.h"

namespace halcyra::approvals {

namespace {

QString inputText(const InputRequest &card, const char *key)
{
    if (!card.toolApproval || !card.toolApproval->toolInput)
        return QString();
    // Gives an empty string when the card has no tool input or the key holds no string.
    return card.toolApproval->toolInput->value(QLatin1String(key)).toString().value_or(QString());
}

// A row shows one line: what lies past its width is never laid out.
QString rowText(const QString &line)
{
    // A line of 301 characters keeps its first 300 plus "…"; one of exactly 300 stays whole.
    if (!model::hasMoreCharactersThan(line, kChangeLineCharacters))
        return line;
    return model::prefixCharacters(line, kChangeLineCharacters) + u'…';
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
        // An Edit with both sides empty has nothing to show, so the change stays empty.
        if (oldText.isEmpty() && newText.isEmpty())
            return change;
        // The card names the file above the change.
        toolresults::LineDiffView diff = toolresults::lineDiffView(
            oldText, newText, std::nullopt,
            toolresults::linesAboveInFile(inputText(card, "file_path"), oldText, kNumberedFileBytes));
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
