#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <utility>

namespace halcyra::hooks {

// A JSON document read so that writing it back changes nothing the user
// wrote: object keys keep their order (duplicates included) and numbers keep
// their text, so 12345678901234567890 stays exactly that. Used for Claude
// Code's settings.json, which the user and other tools own.
struct SettingsJson
{
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    QByteArray number; // the text as written
    QString string;
    QList<SettingsJson> array;
    QList<std::pair<QString, SettingsJson>> members; // in file order

    static SettingsJson makeString(const QString &text);
    static SettingsJson makeNumber(qint64 value);
    static SettingsJson makeObject() { return SettingsJson{Type::Object, false, {}, {}, {}, {}}; }
    static SettingsJson makeArray() { return SettingsJson{Type::Array, false, {}, {}, {}, {}}; }

    bool isObject() const { return type == Type::Object; }
    bool isArray() const { return type == Type::Array; }
    bool isString() const { return type == Type::String; }

    // The value of the last member named `key` (as JSON.parse reads it), or null.
    const SettingsJson *find(const QString &key) const;
    SettingsJson *find(const QString &key);
    // Replaces the last member named `key`, or appends one.
    void set(const QString &key, SettingsJson value);
    // Removes every member named `key`.
    void remove(const QString &key);

    // Strict JSON (RFC 8259), nested at most 512 deep; the error names the byte offset.
    static std::expected<SettingsJson, QString> parse(const QByteArray &text);
    // Two-space indentation, as Claude Code writes the file; a final newline.
    QByteArray serialize() const;
};

} // namespace halcyra::hooks
