#pragma once

#include <QSharedData>
#include <QSharedDataPointer>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace halcyra::model {

// The shared, out-of-line record behind Boxed and SharedOptional.
template <typename T> struct SharedRecord : QSharedData
{
    explicit SharedRecord(const T &v) : value(v) {}
    explicit SharedRecord(T &&v) : value(std::move(v)) {}
    T value;
};

// A record kept out of line, as an alternative of OneOf: a large record that
// few values hold then costs the others one pointer instead of its size.
// Copies share the record until one of them changes it (non-const get()).
// A moved-from box still holds the record, so it never reads as empty.
template <typename T> class Boxed
{
public:
    Boxed() : m_data(new Data(T{})) {}
    Boxed(const T &value) : m_data(new Data(value)) {}
    Boxed(T &&value) : m_data(new Data(std::move(value))) {}
    Boxed(const Boxed &) = default;
    Boxed &operator=(const Boxed &) = default;

    const T &get() const { return m_data->value; }
    T &get() { return m_data->value; }
    const T &operator*() const { return get(); }
    const T *operator->() const { return &get(); }
    T *operator->() { return &get(); }

    friend bool operator==(const Boxed &a, const Boxed &b)
    {
        return a.m_data.constData() == b.m_data.constData() || a.get() == b.get();
    }

private:
    using Data = SharedRecord<T>;
    QSharedDataPointer<Data> m_data;
};

// An optional record kept out of line and shared by copies until one of them
// changes it (non-const access): a large record that is seldom set then costs
// a value without it one pointer, and copying a value that has it one
// reference. Reads like std::optional.
template <typename T> class SharedOptional
{
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(const T &value) : m_data(new Data(value)) {}
    SharedOptional(T &&value) : m_data(new Data(std::move(value))) {}
    SharedOptional(const std::optional<T> &value)
    {
        if (value)
            m_data = new Data(*value);
    }
    SharedOptional(std::optional<T> &&value)
    {
        if (value)
            m_data = new Data(std::move(*value));
    }

    bool has_value() const { return m_data.constData() != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T &operator*() const { return m_data->value; }
    T &operator*() { return m_data->value; }
    const T *operator->() const { return &m_data->value; }
    T *operator->() { return &m_data->value; }
    const T &value() const { return m_data->value; }
    operator std::optional<T>() const { return has_value() ? std::optional<T>(value()) : std::nullopt; }

    friend bool operator==(const SharedOptional &a, const SharedOptional &b)
    {
        if (a.m_data.constData() == b.m_data.constData())
            return true;
        return a.has_value() && b.has_value() && a.value() == b.value();
    }

private:
    using Data = SharedRecord<T>;
    QSharedDataPointer<Data> m_data;
};

// A value that holds exactly one of several record types, with a kind enum
// whose cases follow the order of the types. Equal when the same alternative
// holds equal values. A named struct (rather than a bare std::variant alias)
// keeps Qt's meta-type machinery away from std::variant's ordering operators.
// An alternative given as Boxed<T> is read and written as a T through get().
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
    template <typename T> const T *get() const
    {
        if constexpr ((std::is_same_v<T, Ts> || ...)) {
            return std::get_if<T>(&value);
        } else {
            const auto *boxed = std::get_if<Boxed<T>>(&value);
            return boxed ? &boxed->get() : nullptr;
        }
    }
    template <typename T> T *get()
    {
        if constexpr ((std::is_same_v<T, Ts> || ...)) {
            return std::get_if<T>(&value);
        } else {
            auto *boxed = std::get_if<Boxed<T>>(&value);
            return boxed ? &boxed->get() : nullptr;
        }
    }

    // Calls `f` with the held record (unboxed).
    template <typename F> decltype(auto) visit(F &&f) const
    {
        return std::visit([&f](const auto &held) -> decltype(auto) { return f(unboxed(held)); }, value);
    }

    bool operator==(const OneOf &) const = default;

private:
    template <typename T> static const T &unboxed(const T &held) { return held; }
    template <typename T> static const T &unboxed(const Boxed<T> &held) { return held.get(); }
};

} // namespace halcyra::model
