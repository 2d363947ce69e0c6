#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace halcyra::model {

// A value that holds exactly one of several record types, with a kind enum
// whose cases follow the order of the types. Equal when the same alternative
// holds equal values. A named struct (rather than a bare std::variant alias)
// keeps Qt's meta-type machinery away from std::variant's ordering operators.
template <typename KindEnum, typename... Ts> struct OneOf
{
    using Value = std::variant<Ts...>;
    using Kind = KindEnum;

    Value value;

    OneOf() = default;
    template <typename T>
    requires(!std::is_base_of_v<OneOf, std::remove_cvref_t<T>> && std::is_constructible_v<Value, T &&>)
        OneOf(T &&alternative)
        : value(std::forward<T>(alternative))
    {
    }

    Kind kind() const { return Kind(value.index()); }

    // The held record when it is a T, else null.
    template <typename T> const T *get() const { return std::get_if<T>(&value); }
    template <typename T> T *get() { return std::get_if<T>(&value); }

    bool operator==(const OneOf &) const = default;
};

} // namespace halcyra::model
