#pragma once

#include <QString>

#include <simdjson.h>

#include <string_view>

namespace halcyra::transcripts {

// How a session's last turn stands by its transcript.
enum class LastTurn {
    Unknown,     // the part read holds none of the below, or the file cannot be read
    Running,     // a prompt is the last of them: Claude Code may still work on it
    Ended,       // Claude Code recorded the turn's end ("stop_hook_summary", "turn_duration")
    Interrupted, // the user stopped it ("[Request interrupted by user…]")
};

// What one transcript line says about the turn, Unknown for any other line.
// The line must lie in a buffer padded for simdjson.
LastTurn turnMarkOfLine(std::string_view line, simdjson::dom::parser &parser);

// The last mark in the transcript's last `tailBytes` (hook events sent while
// the app was not running are lost; this is what the file kept of them).
LastTurn lastTurnInTranscript(const QString &path, qint64 tailBytes = qint64(512) << 10);

} // namespace halcyra::transcripts
