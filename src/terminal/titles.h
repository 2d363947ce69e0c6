#pragma once

#include <QString>

namespace halcyra::terminal {

// Drops a leading status glyph (a spinner frame, the asterisk Claude Code puts
// before its title) and the one blank after it: a head of at most two code
// points, none a letter, mark or digit, before the first horizontal blank.
QString normalizeTitle(const QString &title);

// Lower case, trimmed, without trailing slashes ("/" stays "/").
QString normalizedCwd(const QString &cwd);

} // namespace halcyra::terminal
