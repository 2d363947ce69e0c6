#pragma once

#include "platform/processsnapshot.h"

namespace halcyra::testing {

// A process table that answers from rows the test sets.
class FakeProcessTable final : public platform::ProcessTable
{
public:
    platform::ProcessSnapshot rows;
    mutable int snapshots = 0;      // how many times the table was read, whole or one lineage
    mutable int wholeSnapshots = 0; // how many of those read the whole table

    platform::ProcessSnapshot snapshot() const override
    {
        ++snapshots;
        ++wholeSnapshots;
        return rows;
    }
    platform::ProcessSnapshot lineage(qint64 pid, int depth = LineageDepth) const override
    {
        ++snapshots;
        platform::ProcessSnapshot found;
        for (qint64 current = pid; current >= 2 && found.size() < depth && !found.contains(current);) {
            const auto it = rows.constFind(current);
            if (it == rows.cend())
                break;
            found.insert(current, *it);
            current = it->ppid;
        }
        return found;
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
