#pragma once

#include <QList>
#include <QString>

namespace halcyra::hooks {

// Why installing, merging or removing the hooks failed. The first five kinds
// and the shape and socket kinds carry the underlying text in `detail`.
struct HookInstallError
{
    enum class Kind {
        directoryCreationFailed,
        scriptCopyFailed,
        permissionSetFailed,
        settingsReadFailed,
        settingsWriteFailed,
        bundleResourceMissing,
        pythonNotFound,
        socketPathTemplateFailed,
        settingsUnexpectedShape, // `detail` names the part
        settingsReadOnly,
        socketRefused,     // `detail` says why the app would not listen there
        anotherAppServing, // `detail` is the socket path another running copy answers on
    };

    Kind kind = Kind::scriptCopyFailed;
    QString detail;

    // The user-facing text, e.g. "Failed to read settings.json: ...".
    QString description() const;

    bool operator==(const HookInstallError &) const = default;
};

// Outcome of one installation.
struct HookInstallResult
{
    enum class Outcome {
        installed,          // every step succeeded
        partiallyInstalled, // the script is in place; `errors` lists what else failed, in order
        failed,             // a fatal step failed; `errors` holds that one error
    };

    Outcome outcome = Outcome::installed;
    QList<HookInstallError> errors;

    bool operator==(const HookInstallResult &) const = default;
};

} // namespace halcyra::hooks
