#pragma once

#include "hooks/hookinstaller.h"
#include "menu/menuports.h"

#include <functional>

namespace halcyra::menu {

// The hooks switch over the real installer. `socketRefusal`, asked on the
// main thread for each install, says why the app would not listen on the
// socket path (the installer then writes no path into the script).
class InstallerHookSwitch final : public HookSwitch
{
public:
    InstallerHookSwitch(hooks::HookInstaller installer,
                        std::function<std::optional<QString>()> socketRefusal = nullptr)
        : m_installer(std::move(installer)), m_socketRefusal(std::move(socketRefusal))
    {
    }

    bool areHooksInstalled() const override { return m_installer.areHooksInstalled(); }
    std::function<hooks::HookInstallResult()> installJob() override
    {
        return [installer = m_installer, refusal = m_socketRefusal ? m_socketRefusal() : std::nullopt] {
            return installer.installHooks(refusal);
        };
    }
    std::function<std::expected<void, hooks::HookInstallError>()> uninstallJob() override
    {
        return [installer = m_installer] { return installer.uninstallHooks(); };
    }

private:
    hooks::HookInstaller m_installer;
    std::function<std::optional<QString>()> m_socketRefusal;
};

} // namespace halcyra::menu
