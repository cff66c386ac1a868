#pragma once
// Port modes of the selected module. The confirmation of Apply is PortApplyTracker's;
// the tab shows where it stands and offers the restart.

#include "json/Json.h"
#include "tabs/DeviceTab.h"
#include "model/PortModes.h"
#include "tabs/PortsTracker.h"

#include <QString>

#include <map>

class QComboBox;
class QLabel;
class QPushButton;

namespace velt {

class PortsTab : public DeviceTab {
    Q_OBJECT
public:
    static inline const QString NEUTRAL = QStringLiteral("#666");
    static inline const QString WAITING = QStringLiteral("#9a6700");
    static inline const QString CONFIRMED = QStringLiteral("#16803c");
    static inline const QString PROBLEM = QStringLiteral("#a33");

    explicit PortsTab(TabHost& host, QWidget* parent = nullptr);

    void show_device(DeviceState& device, bool sync_settings_controls, DisplayStep step) override;

    // A port value arrived for a module; completes a port apply in progress on it.
    void port_apply_response_received(DeviceState& device) { _port_apply_response_received(device); }

    // Widgets.
    QComboBox* port_combo(const QString& port) const;
    QLabel* status_label() const { return _status; }
    QPushButton* read_button() const { return _read_button; }
    QPushButton* apply_button() const { return _apply_button; }
    QPushButton* reset_button() const { return _reset_button; }

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    void _read_ports();
    void _apply_ports();
    void _reset_ports();
    void _port_mapping_changed(const QString& text);
    void _set_port_status(const QString& text, const QString& color);
    void _load_ports(DeviceState& device, bool force = false);
    void _port_apply_response_received(DeviceState& device);

    void _build_ui();
    void _no_module_selected();
    // Before Apply replaces a mapping nobody has seen: true to go ahead.
    bool _confirm_unread_replacement(const QString& address, const PortMapping& mapping);

    PortsTracker _tracker;
    std::map<QString, QComboBox*> _combos;  // "A", "B", "C"

    QLabel* _status = nullptr;
    QPushButton* _read_button = nullptr;
    QPushButton* _apply_button = nullptr;
    QPushButton* _reset_button = nullptr;
};

}  // namespace velt
