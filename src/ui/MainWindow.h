#pragma once
// The program's main window: connection state, module list, tabs and the message router.

#include "TabHost.h"
#include "config/AppConfig.h"
#include "firmware/FirmwareTransport.h"
#include "settings/SettingsTransport.h"
#include "json/Json.h"
#include "model/DeviceRegistry.h"
#include "model/ModuleCache.h"
#include "session/Session.h"
#include "tabs/DeviceTab.h"
#include "util/Clock.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <array>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTabWidget;
class QTimer;

namespace velt {

class BatchDialog;
class DriftDialog;
class FileWriteJob;
class ConnectionClient;
class DiagnosticsTab;
class LogModel;
class FirmwareTab;
class JobController;
class ModuleCache;
class ModuleListProxy;
class ModuleTableModel;
class OutputsTab;
class OverviewTab;
class PlotWindow;
class PortsTab;
class Prompts;
class SilenceablePrompts;
class Scd4xTab;
class SensorsTab;

// Where routing time goes; read by the routing benchmark.
struct RouteStats {
    qint64 display_passes = 0;
    qint64 display_ns = 0;
    qint64 log_lines = 0;
    qint64 log_ns = 0;
    qint64 cache_saves = 0;
    qint64 cache_save_ns = 0;
};

class MainWindow : public QMainWindow, public TabHost {
    Q_OBJECT
public:
    static constexpr int REFRESH_INTERVAL_MS = 1000;

    explicit MainWindow(AppConfig config, std::shared_ptr<ModuleCache> module_cache = nullptr,
                        std::shared_ptr<Prompts> prompts = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Ctrl+C, SIGTERM, the console closing: cancel running jobs and close without
    // asking; from then on no box opens.
    void close_from_interrupt();

    // TabHost
    bool send(const Json& payload) override;
    void log(const QString& text) override;
    DeviceState* selected_device() override;
    QString selected_address() const override;
    bool display_pass(DeviceState& device, bool sync_settings_controls) override;
    Session& session() override { return *_session; }
    DeviceRegistry& registry() { return _session->registry(); }
    ValueHistory& history() { return *_session->history(); }
    const AppConfig& config() const { return _session->config(); }
    Prompts& prompts() override;
    QWidget* dialog_parent() override { return this; }

    ConnectionClient& connection() { return _session->connection(); }
    // The one running firmware or batch job.
    JobController& jobs() { return _session->jobs(); }
    ModuleCache& module_cache() { return *_session->module_cache(); }
    // Moves liveness onto another monotonic clock (tests age modules with it).
    void set_clock(const Clock* clock);
    // Replaces the firmware transports chosen by road (tests script the modules).
    void set_firmware_transport_factory(FirmwareTransportFactory factory) {
        _session->set_firmware_transport_factory(std::move(factory));
    }
    // The same for the settings transports of backups.
    void set_settings_transport_factory(SettingsTransportFactory factory) {
        _session->set_settings_transport_factory(std::move(factory));
    }
    // The registry's modules as the module list and the batch table show them.
    ModuleTableModel& module_model() { return *_modules; }
    ModuleListProxy& module_list_proxy() { return *_list_proxy; }
    // Makes a module the selected one (its list entry current, when the search shows it).
    void select_module(const QString& address);

    // Does now what waits for the next event-loop turn: draws the changed module
    // rows, runs the selected module's display pass and the port confirmation
    // checks and appends the collected log lines.
    void flush_pending();
    // Writes the module cache now, as it stands, and waits for the file (also at exit).
    void flush_module_cache();

    // Widgets.
    QLabel* connection_label() const { return _connection_label; }
    QLabel* version_label() const { return _version_label; }
    QListView* module_list() const { return _module_list; }
    QLineEdit* module_search() const { return _module_search; }
    QComboBox* module_order() const { return _module_order; }
    QPushButton* scan_button() const { return _scan_button; }
    QTabWidget* tab_widget() const { return _tabs; }
    QAction* batch_action() const { return _batch_action; }
    QAction* drift_action() const { return _drift_action; }
    // Made when first opened.
    DriftDialog* drift_dialog() const { return _drift_dialog; }
    QAction* about_action() const { return _about_action; }
    // Made when first opened or asked for.
    BatchDialog* batch_dialog();
    QAction* plots_action() const { return _plots_action; }
    QAction* health_action() const { return _health_action; }
    // The window's own keys for the Scan bus button and for closing.
    QAction* scan_action() const { return _scan_action; }
    QAction* quit_action() const { return _quit_action; }
    PlotWindow* plot_window() const { return _plot_window; }
    OverviewTab* overview_tab() const { return _overview_tab; }
    // Made when first shown or first asked for.
    PortsTab* ports_tab();
    SensorsTab* sensors_tab();
    OutputsTab* outputs_tab();
    Scd4xTab* scd4x_tab();
    FirmwareTab* firmware_tab() const { return _firmware_tab; }
    DiagnosticsTab* diagnostics_tab();

    bool interrupt_shutdown = false;
    QTimer* refresh_timer = nullptr;
    QAction* settings_action = nullptr;
    QAction* clear_cache_action = nullptr;

    RouteStats route_stats;

signals:
    // After every display pass.
    void device_shown(const QString& address, bool sync_settings_controls);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    // The display pass of the selected module: the steps of the visible tab, in
    // DISPLAY_PASS_ORDER. The other tabs render when they become visible.
    void _show_device(DeviceState& device, bool sync_settings_controls = false);
    void _port_apply_response_received(DeviceState& device);
    void _clear_module_cache();
    void _edit_settings();
    // The configuration file is written: the error is shown, or the configuration takes over.
    void _config_saved(AppConfig config);
    // Waits for a save on its way, which then only completes the file (at close).
    void _finish_config_save();
    // A saved configuration takes over: the registry, list and batch table start
    // empty, the cache is loaded again and the connection restarts (also when
    // nothing changed). Refused (false) while a job runs: the job uses the
    // connection.
    bool _apply_new_config(AppConfig config);
    // Disables or enables everything that could start a job or replace the
    // connection under one.
    void _set_firmware_busy(bool busy);
    void _show_about();
    void _show_drift_dialog();
    void _on_connection_changed(bool connected, const QString& text);
    void _on_message_routed(const RoutedMessage& routed);
    void _refresh();

    void _build_ui();
    // A close while a job runs: whether to cancel the job and close (asked), or to
    // keep the window (an installation being written is never cut short).
    bool _may_close_during_job();
    // The tabs made when first needed: their widgets and layouts are a good part of
    // the start, and a page nobody opens costs nothing. Until then a bare page holds
    // each one's place in the tab widget.
    enum class LateTab { Ports, Sensors, Outputs, Scd4x, Diagnostics };
    static constexpr size_t LATE_TABS = 5;
    struct LateSlot {
        QWidget* placeholder = nullptr;  // the page until the tab is made
        DeviceTab* tab = nullptr;
    };
    DeviceTab* _late_tab(LateTab which);
    void _show_plot_window();
    DeviceTab* _make_late_tab(LateTab which);
    // The page in the tab widget that carries a step: its tab, or the tab's placeholder.
    QWidget* _page_for(DisplayStep step) const;
    void _render_tab(DeviceTab* tab, DeviceState& device, bool sync_settings_controls);
    void _current_tab_changed();
    void _schedule_turn_work();
    void _module_inserted(int first_row);
    void _list_current_changed(const QModelIndex& current);
    // Puts the list's current entry back on the selected module after the list changed.
    void _restore_list_current();
    void _select_first_module();

    // A child made first: its connection and jobs go before the widgets, as they always did.
    Session* _session = nullptr;
    // Silenced once the window closes for good.
    std::shared_ptr<SilenceablePrompts> _prompts;
    ModuleTableModel* _modules = nullptr;
    ModuleListProxy* _list_proxy = nullptr;
    // The configuration file being written, if any.
    FileWriteJob* _config_save = nullptr;
    // The selected module; it stays selected while the search hides its entry.
    QString _selected;
    // Set while the list's entries are rearranged by the program, not the operator.
    bool _rearranging_list = false;
    // The first module of an empty list, to be selected with the turn's work.
    QString _first_module;
    QTimer* _turn_timer = nullptr;
    // Lines for the log view, the newest that it can keep; a received message is
    // formatted only if it is among them.
    struct PendingLine {
        QString text;              // the line, unless it is a received message's
        ModuleMessagePtr message;  // shown as "RX {topic} {payload}"
    };
    void _queue_log(PendingLine line);
    std::deque<PendingLine> _pending_log;
    bool _display_pending = false;
    bool _display_sync = false;
    // Modules whose port values changed this turn: their Apply confirmation runs once.
    QSet<QString> _port_checks;
    // Pages left out of passes while hidden, and whether a settings sync is owed to
    // them; a placeholder's debt passes to its tab when the tab is made.
    QHash<QWidget*, bool> _stale_tabs;
    std::array<LateSlot, LATE_TABS> _late;

    QLabel* _connection_label = nullptr;
    QLabel* _version_label = nullptr;
    QAction* _batch_action = nullptr;
    QAction* _about_action = nullptr;
    QListView* _module_list = nullptr;
    QLineEdit* _module_search = nullptr;
    QComboBox* _module_order = nullptr;
    QPushButton* _scan_button = nullptr;
    QTabWidget* _tabs = nullptr;
    BatchDialog* _batch_dialog = nullptr;
    QAction* _drift_action = nullptr;
    DriftDialog* _drift_dialog = nullptr;
    QAction* _plots_action = nullptr;
    QAction* _health_action = nullptr;
    QAction* _scan_action = nullptr;
    QAction* _quit_action = nullptr;
    PlotWindow* _plot_window = nullptr;
    OverviewTab* _overview_tab = nullptr;
    FirmwareTab* _firmware_tab = nullptr;
    // The log's lines, kept here from the start: the Diagnostics tab shows them once made.
    LogModel* _log_model = nullptr;
};

}  // namespace velt
