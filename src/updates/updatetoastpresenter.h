#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace halcyra::updates {

// The line of release notes the toast shows: the first that has characters
// other than spaces and tabs, unchanged; the whole text when none has.
QString firstNonBlankLine(const QString &text);

// What the post-update toast shows.
struct PostUpdateToastInfo
{
    QString version;
    std::optional<QString> releaseNotes;

    // The notes line under the title; empty when the notes are absent or blank.
    QString notesLine() const;
    // {"version", "notesLine"} for the view.
    QVariantMap toVariant() const;
    bool operator==(const PostUpdateToastInfo &) const = default;
};

// Shows the toast after an update and takes it away after 5 s or on its close
// button. Writes the panel view model's "postUpdateToast" property (a map, or
// an invalid variant for none); the view animates in and out. Main thread.
class UpdateToastPresenter : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kShowFor{5};
    static inline const char *const kProperty = "postUpdateToast";

    explicit UpdateToastPresenter(platform::Clock &clock, QObject *parent = nullptr)
        : QObject(parent), m_clock(clock)
    {
    }

    void present(QObject *viewModel, const QString &version, const std::optional<QString> &releaseNotes);
    Q_INVOKABLE void dismiss(QObject *viewModel);

private:
    platform::Clock &m_clock;
    platform::ScheduledTask m_dismissTask;
};

} // namespace halcyra::updates
