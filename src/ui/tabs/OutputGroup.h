#pragma once
// The read / apply / confirm bookkeeping shared by the PWM and digital output groups.
// Each group edits the four pins of one port and checks what the module reports back.

#include "json/Json.h"
#include "tabs/OutputTracker.h"

#include <QGroupBox>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;

namespace velt {

class DeviceState;
class TabHost;

// Status colours.
inline const QString STATUS_NEUTRAL = QStringLiteral("#666");
inline const QString STATUS_WAITING = QStringLiteral("#9a6700");
inline const QString STATUS_OK = QStringLiteral("#16803c");
inline const QString STATUS_PROBLEM = QStringLiteral("#a33");

// Everything in which the groups differ apart from their editors. Status texts may
// hold "{port}" and "{address}".
struct OutputGroupTexts {
    QString title;
    std::string state_key;  // module value and command member
    QStringList ports;
    int max_value = 0;
    QString hint;
    QString editor_box_title;
    QString invalid_state;
    QString out_of_range;
    QString not_applied;
    QString loaded;
    QString confirmed;
    QString different;
    QString waiting_apply;
    QString waiting_read;
    QString not_loaded;
};

class OutputGroup : public QGroupBox {
    Q_OBJECT
public:
    OutputGroup(TabHost& host, OutputGroupTexts texts, QWidget* parent = nullptr);

    // Status, bookkeeping and editors for the selected module and the shown port.
    void load(DeviceState& device, bool force = false);

    const OutputGroupTexts& texts() const { return _texts; }
    QComboBox* port_combo() const { return _port_combo; }
    QLabel* status_label() const { return _status_label; }
    QPushButton* read_button() const { return _read_button; }
    QPushButton* apply_button() const { return _apply_button; }

protected:
    // The subclass adds one editor per pin, in pin order, and reports user changes
    // through _value_changed().
    void _add_pin_editor(int pin, QWidget* editor);
    // Any change of an editor made by the user.
    void _value_changed();
    virtual int _editor_value(int pin) const = 0;
    virtual void _set_editor_value(int pin, int value) = 0;

    PinValues _editor_values() const;

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    // Reads the port's pins from the module's state (first failing rule decides).
    PinReading _values(const DeviceState& device, const QString& port_name) const;
    void _read();
    void _apply();
    void _port_changed(const QString& port_name);
    // Drops the port's member and `error` from the module's state object.
    void _remove_port_state(DeviceState& device, const QString& port_name);
    void _set_status(const QString& text, const QString& color);
    void _show_status(OutputStatus status, const PinReading& reading, const ControlPair& pair);

    QString _fill(QString text, const ControlPair& pair) const;

    TabHost& _host;
    OutputGroupTexts _texts;
    OutputTracker _tracker;
    QComboBox* _port_combo = nullptr;
    QLabel* _status_label = nullptr;
    QFormLayout* _editor_form = nullptr;
    std::array<QWidget*, OUTPUT_PIN_COUNT> _editors{};
    QPushButton* _read_button = nullptr;
    QPushButton* _apply_button = nullptr;
};

}  // namespace velt
