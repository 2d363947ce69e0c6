#pragma once

#include <QString>

#include <optional>

namespace halcyra::transcripts {

// The Claude Code version named in the first lines of the newest session
// transcript under <home>/.claude/projects; none when nothing can be read.
std::optional<QString> detectClaudeCodeVersion(const QString &homeDir);

} // namespace halcyra::transcripts
