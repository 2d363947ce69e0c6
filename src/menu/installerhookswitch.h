#pragma once

#include "hooks/hookinstaller.h"
#include "menu/menuports.h"

#include <functional>

namespace halcyra::menu {

// The hooks switch over the real installer. `socketRefusal`, asked on the
// main thread for each install, says why the app would not listen on the
// socket path (the installer then writes no path into the script).
// `removed` runs, on the job's thread, once the hooks are gone: the requests
// they still hold are let go then.
class InstallerHookSwitch final : public HookSwitch
{
public:
    InstallerHookSwitch(hooks::HookInstaller installer,
                        std::function<std::optional<QString>()> socketRefusal = nullptr,
                        std::function<void()> removed = nullptr)
        : m_installer(std::move(installer)), m_socketRefusal(std::move(socketRefusal)),
          m_removed(std::move(removed))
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
        return [installer = m_installer, removed = m_removed] {
            auto done = installer.uninstallHooks();
            if (done && removed)
                removed();
            return done;
        };
    }

private:
    hooks::HookInstaller m_installer;
    std::function<std::optional<QString>()> m_socketRefusal;
    std::function<void()> m_removed;
};

} // namespace halcyra::menu
