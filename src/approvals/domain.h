#pragma once

// The session-model values this layer reads, gathered in one place.

#include "model/anycodable.h"
#include "model/hookresponse.h"

#include <optional>

namespace halcyra::approvals {

using model::AnyCodable;
using model::AnyCodableMap;
using model::PermissionRule;

// A tool call's input as a hook event carries it: absent, or a map of JSON values.
using ToolInput = std::optional<AnyCodableMap>;

// The string value under `key`, when the input has one.
inline std::optional<QString> inputString(const ToolInput &input, const QString &key)
{
    if (!input)
        return std::nullopt;
    const auto it = input->constFind(key);
    return it == input->cend() ? std::nullopt : it->toString();
}

} // namespace halcyra::approvals
