/*
 * Builds the post-update toast data, writes it to a view model property, and clears it after
 * kShowFor. present replaces any pending dismissal with a new one. dismiss cancels the pending
 * dismissal and clears the property at once, so a presenter keeps one dismissal task at a time.
 * The scheduled clear holds the view model through a QPointer, so a model destroyed in the
 * meantime is skipped.
 */
#include "updatetoastpresenter.h"

#include "platform/logging.h"

#include <QVariant>

HALCYRA_DEFINE_LOG(lcUpdateToast, "UpdateToast")

namespace halcyra::updates {

namespace {
bool isHorizontalSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}
} // namespace

QString firstNonBlankLine(const QString &text)
{
    // Splits on '\n' only. A '\r' stays in the line, and since it is not horizontal space, a line
    // holding only a carriage return counts as non-blank.
    for (const QStringView line : QStringView(text).split(u'\n')) {
        for (const QChar c : line) {
            if (!isHorizontalSpace(c))
                return line.toString();
        }
    }
    // Reached only when the text is empty or every line is made of spaces and tabs.
    return text;
}

QString PostUpdateToastInfo::notesLine() const
{
    if (!releaseNotes)
        return {};
    // Trimming first drops leading blank lines and the outer whitespace. For "\n  Fixes
    // crash\nMore" the result is "Fixes crash", and notes that are all whitespace give an empty
    // line.
    const QString trimmed = releaseNotes->trimmed();
    return trimmed.isEmpty() ? QString() : firstNonBlankLine(trimmed);
}

QVariantMap PostUpdateToastInfo::toVariant() const
{
    return {{QStringLiteral("version"), version}, {QStringLiteral("notesLine"), notesLine()}};
}

void UpdateToastPresenter::present(QObject *viewModel, const QString &version,
                                   const std::optional<QString> &releaseNotes)
{
    // Cancelling first means a toast shown again restarts its timer, instead of being cleared
    // early by the older one.
    m_dismissTask.cancel();
    if (!viewModel)
        return;
    const PostUpdateToastInfo info{version, releaseNotes};
    viewModel->setProperty(kProperty, info.toVariant());
    qCInfo(lcUpdateToast).noquote() << QStringLiteral("Toast: Updated to v") + version
                                    << "notes:" << info.notesLine();
    // The view model is held weakly: the context is the presenter, the model a QPointer.
    m_dismissTask = m_clock.schedule(kShowFor, this, [model = QPointer(viewModel)] {
        if (model)
            model->setProperty(kProperty, QVariant());
    });
}

void UpdateToastPresenter::dismiss(QObject *viewModel)
{
    m_dismissTask.cancel();
    if (viewModel)
        viewModel->setProperty(kProperty, QVariant());
}

} // namespace halcyra::updates
