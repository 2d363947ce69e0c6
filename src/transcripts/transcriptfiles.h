#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace halcyra::transcripts {

// Where Claude Code keeps its transcripts:
//   ~/.claude/projects/<project folder>/<session id>.jsonl
//   ~/.claude/projects/<project folder>/<session id>/subagents/agent-<agent id>.jsonl
// (older versions wrote agent-<agent id>.jsonl beside the session's file).

// Claude Code's project folder name is at most this long plus "-" and a hash
// of the whole name: a longer one is cut.
inline constexpr qsizetype MaxProjectFolderName = 200;

// The project folder name of a working directory, as Claude Code makes it
// (before a long one is cut):
// ASCII letters and digits are kept, every other UTF-16 unit becomes "-"
// ("/a/café" -> "-a-caf-", an emoji -> "--"). Only a fallback: the folder
// Claude Code names in its hook events (noteTranscriptPath) comes first.
QString projectFolderName(const QString &cwd);

// The absolute path of `fileName` in the project folder of `cwd`. Pure: reads
// only the home directory.
QString transcriptPath(const QString &cwd, const QString &fileName);

// Session and agent ids become part of file paths (transcripts here, the
// session caches' files above); only these are accepted: 1 to 128 characters
// of [A-Za-z0-9_-]. Claude Code's ids are UUIDs and hex.
bool isSafeTranscriptId(QStringView id);

// The session's transcript path: the one Claude Code told of (noted), else
// the one its working directory makes (for a folder name longer than
// MaxProjectFolderName, the session's file in the folder of the cut name
// that holds it, found and then remembered like a noted one); an empty
// string (logged) when the id is not a safe id.
QString sessionTranscriptPath(const QString &cwd, const QString &sessionId);

// Remembers where Claude Code writes the session's transcript, as its hook
// event's "transcript_path" says, when that is a file named after the session
// directly in a folder of ~/.claude/projects (anything else is not taken:
// false). Thread-safe, as are the readers above.
bool noteTranscriptPath(const QString &sessionId, const QString &path);
// Forgets it (the session ended).
void forgetTranscriptPath(const QString &sessionId);

// Where a subagent's transcript may lie, most likely first: the session's
// "subagents" folder, then beside the session's transcript. Empty (logged)
// when the agent id (or a non-empty session id) is not a safe id.
QStringList subagentTranscriptCandidates(const QString &cwd, const QString &sessionId,
                                         const QString &agentId);

} // namespace halcyra::transcripts
