#pragma once

// The floor the app benches compare against: one amber dot throbbing, as
// bare as QtQuick gets.
#include <QFile>
#include <QString>

namespace halcyra::bench {

// Writes the dot's QML to `path`; false when the file cannot be written.
inline bool writeThrobbingDot(const QString &path)
{
    QFile qml(path);
    if (!qml.open(QIODevice::WriteOnly))
        return false;
    qml.write("import QtQuick\n"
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
    return qml.flush();
}

} // namespace halcyra::bench
