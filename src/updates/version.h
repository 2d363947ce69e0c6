#pragma once

#include <QString>
#include <QStringView>

namespace halcyra::updates {

// Orders two version strings the way people read them: runs of digits compare
// as numbers ("1.10" > "1.9"), everything else character by character.
// Negative, zero or positive like strcmp.
int compareVersions(QStringView a, QStringView b);

// Whether `version` is a release version: numbers joined by dots ("1.4.2"),
// at most 64 characters. Only these are offered, so an order between
// versions never depends on letters.
bool isReleaseVersion(QStringView version);

// Whether `version` may name a folder of the install: letters, digits and
// ". _ + -", not starting with a dot, at most 64 characters.
bool isSafeVersionName(const QString &version);

} // namespace halcyra::updates
