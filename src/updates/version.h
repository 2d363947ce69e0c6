#pragma once

#include <QString>
#include <QStringView>

namespace halcyra::updates {

// Orders two version strings the way people read them: runs of digits compare
// as numbers ("1.10" > "1.9"), everything else character by character.
// Negative, zero or positive like strcmp.
int compareVersions(QStringView a, QStringView b);

// Whether `version` may name a folder of the install: letters, digits and
// ". _ + -", not starting with a dot, at most 64 characters.
bool isSafeVersionName(const QString &version);

} // namespace halcyra::updates
