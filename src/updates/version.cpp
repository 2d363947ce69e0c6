/*
 * Compares and validates version strings for the updater. compareVersions walks both strings in
 * step: it treats each pair of aligned digit runs as whole numbers and compares every other
 * character by its UTF-16 value. Both validators check every character against a fixed set and
 * limit the length to 64 units.
 */
#include "version.h"

namespace halcyra::updates {

int compareVersions(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Worked example, "1.10" against "1.9": the runs "1" tie, the dots match, then "10"
        // (length 2) beats "9" (length 1), giving 1. "1.02" and "1.2" compare equal, because the
        // leading zero is skipped.
        if (a[i].isDigit() && b[j].isDigit()) {
            // Compare the digit runs as numbers of any length: skip leading
            // zeros, then the longer run is bigger, then the first difference.
            while (i < a.size() && a[i] == u'0')
                ++i;
            while (j < b.size() && b[j] == u'0')
                ++j;
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j) {
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        // A digit facing a non-digit also lands here and is compared by character code.
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string is a prefix of the other, the longer one is greater: "1.2" against "1.2.1"
    // gives -1.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool isReleaseVersion(QStringView version)
{
    if (version.isEmpty() || version.size() > 64)
        return false;
    // digitBefore rules out a leading dot and two dots in a row, and the final return rules out a
    // trailing dot: "1.4.2" passes, "1..4" and "1.4." fail.
    bool digitBefore = false;
    for (const QChar c : version) {
        if (c >= u'0' && c <= u'9') {
            digitBefore = true;
        } else if (c == u'.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

bool isSafeVersionName(const QString &version)
{
    // Refusing a leading dot keeps "." and ".." from being accepted as folder names.
    if (version.isEmpty() || version.size() > 64 || version.startsWith(u'.'))
        return false;
    for (const QChar c : version) {
        const bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        c == u'.' || c == u'_' || c == u'+' || c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace halcyra::updates
