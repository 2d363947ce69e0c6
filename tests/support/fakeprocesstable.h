#pragma once

#include "platform/processsnapshot.h"

namespace halcyra::testing {

// A process table that answers from rows the test sets.
class FakeProcessTable final : public platform::ProcessTable
{
public:
    platform::ProcessSnapshot rows;
    mutable int snapshots = 0; // how many snapshots were taken

    platform::ProcessSnapshot snapshot() const override
    {
        ++snapshots;
        return rows;
    }
    std::optional<QString> cwdOfProcess(qint64 pid) const override
    {
        const auto it = rows.constFind(pid);
        return it == rows.cend() ? std::nullopt : it->cwd;
    }
    void add(qint64 pid, qint64 ppid, const QString &command, std::optional<QString> tty = {})
    {
        rows.insert(pid, platform::ProcessInfo{pid, ppid, command, std::move(tty), std::nullopt});
    }
};

} // namespace halcyra::testing
