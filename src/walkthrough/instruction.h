#pragma once

#include "walkthrough/steps.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace halcyra::walkthrough {

// How a key cap is drawn.
enum class KeyCapState { Waiting, Active, Completed, Nudged };

// The instruction line of one sub-step: an optional context line, then
// "prefix [key caps] suffix".
struct InstructionContent
{
    struct Key
    {
        QString label;
        KeyCapState state = KeyCapState::Active;
        friend bool operator==(const Key &, const Key &) = default;
    };
    QString id = QStringLiteral("empty");
    QString contextLine;
    QString prefixText;
    QList<Key> keys;
    QString suffixText;

    friend bool operator==(const InstructionContent &, const InstructionContent &) = default;
};

// The line for a step and sub-step; "empty" for the intro, the sign-in step
// and any sub-step that belongs to another step.
InstructionContent instructionContent(Step step, SubStep subStep);

// A key cap's state from the coordinator's glow and nudge: a glowing key is
// done, else a nudged one pops, else it keeps its own state.
KeyCapState keyCapState(const QString &label, KeyCapState own, const QSet<QString> &glowing,
                        const std::optional<QString> &nudged);

// The line for QML: id, contextLine, prefixText, suffixText and keys (each
// {label, state}, the state already resolved against glow and nudge).
QVariantMap instructionToVariant(const InstructionContent &content, const QSet<QString> &glowing,
                                 const std::optional<QString> &nudged);

} // namespace halcyra::walkthrough
