/*
 * Turns each HookInstallError kind into the text shown to the user and logged by the bridge,
 * appending `detail` when the kind carries one.
 */
#include "hooks/hookinstallerror.h"

namespace halcyra::hooks {

QString HookInstallError::description() const
{
    // Kinds without a detail ignore it, while anotherAppServing puts the socket path inside its
    // sentence.
    switch (kind) {
    case Kind::directoryCreationFailed:
        return QStringLiteral("Failed to create hooks directory: ") + detail;
    case Kind::scriptCopyFailed:
        return QStringLiteral("Failed to copy hook script: ") + detail;
    case Kind::permissionSetFailed:
        return QStringLiteral("Failed to set script permissions: ") + detail;
    case Kind::settingsReadFailed:
        return QStringLiteral("Failed to read settings.json: ") + detail;
    case Kind::settingsWriteFailed:
        return QStringLiteral("Failed to write settings.json: ") + detail;
    case Kind::bundleResourceMissing:
        return QStringLiteral("Hook script not found in app bundle");
    case Kind::pythonNotFound:
        return QStringLiteral("Python 3 not found. Install python3 with your package manager");
    case Kind::socketPathTemplateFailed:
        return QStringLiteral("Failed to template socket path into hook script");
    case Kind::settingsUnexpectedShape:
        return QStringLiteral("settings.json left unchanged, unexpected shape: ") + detail;
    case Kind::settingsReadOnly:
        return QStringLiteral("settings.json is read-only; hooks not added");
    case Kind::socketRefused:
        return QStringLiteral("Hook socket refused, the hook script forwards nothing: ") + detail;
    case Kind::anotherAppServing:
        return QStringLiteral(
                   "Another copy of Halcyra receives the hook events at %1; hooks left as they are")
            .arg(detail);
    }
    // Reached only for a value outside the enum, which gets empty text.
    return {};
}

} // namespace halcyra::hooks
