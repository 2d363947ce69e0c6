#pragma once

// The floor the app benches compare against: one amber dot throbbing, as
// bare as QtQuick gets.
#include <QFile>
#include <QString>

namespace halcyra::bench {

namespace detail {
inline bool writeQml(const QString &path, const char *qml)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(qml) >= 0 && file.flush();
}
} // namespace detail

// Writes the dot's QML to `path`; false when the file cannot be written.
inline bool writeThrobbingDot(const QString &path)
{
    return detail::writeQml(
        path, "import QtQuick\n"
              "Item {\n"
              "  Rectangle {\n"
              "    anchors.centerIn: parent; width: 18; height: 18; radius: 9; color: '#ffb300'\n"
              "    SequentialAnimation on opacity {\n"
              "      loops: Animation.Infinite\n"
              "      NumberAnimation { from: 0.6; to: 1; duration: 1000; easing.type: Easing.InOutSine }\n"
              "      NumberAnimation { from: 1; to: 0.6; duration: 1000; easing.type: Easing.InOutSine }\n"
              "    }\n"
              "  }\n"
              "}\n");
}

// The same dot given a new opacity 30 times a second, as the panel's frame
// clock moves the attention dot (the animation above runs at the animation
// driver's rate).
inline bool writeThrobbingDotAt30Hz(const QString &path)
{
    return detail::writeQml(
        path, "import QtQuick\n"
              "Item {\n"
              "  Rectangle {\n"
              "    id: dot\n"
              "    anchors.centerIn: parent; width: 18; height: 18; radius: 9; color: '#ffb300'\n"
              "  }\n"
              "  Timer {\n"
              "    interval: 33; repeat: true; running: true\n"
              "    onTriggered: dot.opacity = 0.8 + 0.2 * Math.sin(Date.now() * Math.PI / 1000)\n"
              "  }\n"
              "}\n");
}

} // namespace halcyra::bench
