#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

class QProcess;

namespace halcyra::platform {

// Whether the desktop asks for less motion: GNOME/GTK's "enable-animations"
// switched off. One preference for the whole panel; every view that animates
// is given it. It follows the desktop setting while the app runs and reads
// false where the desktop has no such setting.
//
// It also follows whether the desktop's screen reader is on (GNOME's
// `org.gnome.desktop.a11y.applications screen-reader-enabled`, the switch
// Orca and the desktop's accessibility settings use): with one, the panel
// never closes by itself when the pointer leaves it.
class MotionPreference : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool screenReader READ screenReader NOTIFY screenReaderChanged)
public:
    explicit MotionPreference(QObject *parent = nullptr);
    ~MotionPreference() override;

    bool reduceMotion() const { return m_reduce; }
    void setReduceMotion(bool reduce);
    bool screenReader() const { return m_screenReader; }
    void setScreenReader(bool on);

    // Reads both settings through `gsettings` and follows their changes
    // (`gsettings monitor`). Without the program, nothing changes.
    void followDesktop(const QString &gsettings = QStringLiteral("/usr/bin/gsettings"));

    // What one line of `gsettings get` ("false") or of `gsettings monitor`
    // ("enable-animations: false") says: reduce motion or not; nothing for
    // anything else.
    static std::optional<bool> reduceMotionFromLine(QStringView line);
    // The same for the screen reader's switch ("screen-reader-enabled: true").
    static std::optional<bool> screenReaderFromLine(QStringView line);

Q_SIGNALS:
    void reduceMotionChanged();
    void screenReaderChanged();

private:
    struct Follower
    {
        QString schema;
        QString key;
        std::function<void(bool)> apply;
        QPointer<QProcess> monitor;
        QByteArray pending;
    };

    void follow(Follower &follower, const QString &gsettings);
    void readMonitorOutput(Follower &follower);

    bool m_reduce = false;
    bool m_screenReader = false;
    Follower m_animations;
    Follower m_reader;
};

} // namespace halcyra::platform
