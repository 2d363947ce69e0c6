#pragma once

#include <QString>

#include <optional>

namespace halcyra::transcripts {

// The context-window size in tokens of a model id: an exact entry of the
// table, else the entry that is a prefix of the id (model ids carry date
// suffixes), else nothing. Callable from any thread.
std::optional<qint64> contextWindow(const std::optional<QString> &model);

} // namespace halcyra::transcripts
