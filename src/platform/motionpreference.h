#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <optional>

class QProcess;

namespace halcyra::platform {

// Whether the desktop asks for less motion: GNOME/GTK's "enable-animations"
// switched off. One preference for the whole panel; every view that animates
// is given it. It follows the desktop setting while the app runs and reads
// false where the desktop has no such setting.
class MotionPreference : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    explicit MotionPreference(QObject *parent = nullptr);
    ~MotionPreference() override;

    bool reduceMotion() const { return m_reduce; }
    void setReduceMotion(bool reduce);

    // Reads the setting through `gsettings` and follows its changes
    // (`gsettings monitor`). Without the program, nothing changes.
    void followDesktop(const QString &gsettings = QStringLiteral("/usr/bin/gsettings"));

    // What one line of `gsettings get` ("false") or of `gsettings monitor`
    // ("enable-animations: false") says: reduce motion or not; nothing for
    // anything else.
    static std::optional<bool> reduceMotionFromLine(QStringView line);

Q_SIGNALS:
    void reduceMotionChanged();

private:
    void readMonitorOutput();

    bool m_reduce = false;
    QPointer<QProcess> m_monitor;
    QByteArray m_pending;
};

} // namespace halcyra::platform
