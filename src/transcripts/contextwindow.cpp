#include "transcripts/contextwindow.h"

#include <array>
#include <utility>

namespace halcyra::transcripts {

namespace {

// No key is a prefix of another, so at most one key matches an id.
constexpr std::array<std::pair<std::u16string_view, qint64>, 5> kModelContextWindows{{
    {u"claude-opus-4-7", 1000000},
    {u"claude-opus-4-6", 1000000},
    {u"claude-sonnet-4-6", 1000000},
    {u"claude-sonnet-4-5", 200000},
    {u"claude-haiku-4-5", 200000},
}};

} // namespace

std::optional<qint64> contextWindow(const std::optional<QString> &model)
{
    if (!model || model->isEmpty())
        return std::nullopt;
    const QStringView id(*model);
    for (const auto &[key, window] : kModelContextWindows) {
        if (id == QStringView(key))
            return window;
    }
    for (const auto &[key, window] : kModelContextWindows) {
        if (id.startsWith(QStringView(key)))
            return window;
    }
    return std::nullopt;
}

} // namespace halcyra::transcripts
