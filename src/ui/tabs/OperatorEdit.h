#pragma once
// What a display pass may do to an editor the operator can change. The editor follows
// the module's value until the operator changes it; from then on it keeps the
// operator's value until that is sent, the operator changes it back, or another
// module is shown. Widget-free, so every editor of every tab follows the same rule.

#include <optional>
#include <utility>

namespace velt {

template <typename T>
class OperatorEdit {
public:
    // The module's value, offered by a display pass. Returns what the editor must show
    // now: that value, or nothing while an edit of the operator's stands.
    std::optional<T> offer(T module_value) {
        _module_value = std::move(module_value);
        if (_edited) return std::nullopt;
        return _module_value;
    }

    // Any change of the editor's value. A change the display pass made, or one back to
    // the module's value, leaves nothing edited; any other is the operator's edit.
    void changed(const T& value) { _edited = !_module_value || value != *_module_value; }

    // The edited value went out: the next display pass shows the module's value again.
    void sent() { _edited = false; }

    // Another module is shown: nothing of the last one counts.
    void reset() {
        _edited = false;
        _module_value.reset();
    }

    bool edited() const { return _edited; }

private:
    std::optional<T> _module_value;
    bool _edited = false;
};

}  // namespace velt
