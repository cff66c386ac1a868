#pragma once
// The compensation table's bookkeeping, without widgets: which module and which
// compensation object the rows were loaded from, whether the operator changed them
// since, and the groups that object held (Apply sends each, so a group whose rows
// were all removed is cleared on the module).

#include "json/Json.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace velt {

class CompensationTracker {
public:
    // Canonical text of a compensation object (sorted members, compact); "{}" for
    // non-objects. Only ever compared.
    static std::string key(const Json& value);

    // A display pass of `address`, whose stored compensation is `compensation`:
    // true when the rows must be loaded from it (they then count as loaded). A
    // changed object leaves the operator's unapplied rows alone, and a correction
    // being typed (`typing`) counts as one; `force` does not.
    bool load(const QString& address, const Json& compensation, bool force, bool typing = false);
    // The operator added, removed or changed a row.
    void edited() { _dirty = true; }
    // `compensation` was sent and stored: the rows are the module's again.
    void applied(const Json& compensation);

    // The remembered groups, each an empty object: what Apply starts from.
    Json groups_to_send() const;

    const std::optional<QString>& device() const { return _device; }
    const std::optional<std::string>& snapshot() const { return _snapshot; }
    bool dirty() const { return _dirty; }
    const std::vector<std::string>& groups() const { return _groups; }

private:
    void _remember(const Json& compensation);

    std::optional<QString> _device;  // none: nothing loaded yet
    std::optional<std::string> _snapshot;
    bool _dirty = false;
    std::vector<std::string> _groups;  // root names, without repeats
};

}  // namespace velt
