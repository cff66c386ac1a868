/*
 * Builds the main window around a Session and routes what the session reports into the module
 * list, the tabs and the log. Signals mostly record pending work, and a zero-interval timer starts
 * flush_pending(), which does it once per event-loop turn. `_selected` holds the address of the
 * chosen module independently of the list's current row, so searching and sorting cannot lose it.
 * Only the visible tab is drawn; hidden ones are marked in `_stale_tabs` and drawn when shown, and
 * five tabs are not even made until needed. Closing ends the job and the session before the last
 * flushes.
 */
#include "MainWindow.h"

#include "AboutDialog.h"
#include "AppIcon.h"
#include "BatchDialog.h"
#include "BusHealthDialog.h"
#include "DriftDialog.h"
#include "ModuleListProxy.h"
#include "ModuleListView.h"
#include "ModuleTableModel.h"
#include "PlainText.h"
#include "PlotWindow.h"
#include "Prompts.h"
#include "config/Version.h"
#include "connection/ConnectionClient.h"
#include "jobs/JobController.h"
#include "model/ModuleCache.h"
#include "LogModel.h"
#include "tabs/DiagnosticsTab.h"
#include "tabs/FirmwareTab.h"
#include "tabs/OutputsTab.h"
#include "tabs/OverviewTab.h"
#include "tabs/PortsTab.h"
#include "tabs/Scd4xTab.h"
#include "tabs/SensorsTab.h"
#include "tabs/ValueTree.h"
#include "util/ControlText.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <future>
#include <utility>

namespace velt {

namespace {

const QString ONLINE_MARKER = QStringLiteral("●");
const QString OFFLINE_MARKER = QStringLiteral("○");

// True only for a settings object that holds every required field; a missing object, another JSON
// type or a single absent field gives false. _on_message_routed() uses it to hold back a sync of
// the settings controls until the set is complete.
bool holds_required_settings(const DeviceState& device) {
    const Json* settings = device.value({"device_settings"});
    if (!settings || !settings->is_object()) return false;
    for (std::string_view field : DEVICE_SETTINGS_REQUIRED_FIELDS) {
        if (!settings->contains(field)) return false;
    }
    return true;
}

// Runs `body` and adds its duration to a counter.
template <typename Body>
void timed(qint64& total_ns, qint64& count, Body&& body) {
    // The counters are updated after `body` returns, so a body that throws adds neither time nor a
    // count.
    QElapsedTimer timer;
    timer.start();
    body();
    total_ns += timer.nsecsElapsed();
    ++count;
}

}  // namespace

// Either shared pointer may be null: a new ModuleCache or the QtPrompts implementation then takes
// its place. The prompts are always wrapped in SilenceablePrompts, which lets the closing code
// mute them for everybody who was handed a reference.
MainWindow::MainWindow(AppConfig config, std::shared_ptr<ModuleCache> module_cache, std::shared_ptr<Prompts> prompts,
                       QWidget* parent)
    : QMainWindow(parent),
      _session(new Session(std::move(config),
                           SessionParts{.history = true,
                                        .module_cache = module_cache ? std::move(module_cache)
                                                                     : std::make_shared<ModuleCache>()},
                           this)),
      _prompts(std::make_shared<SilenceablePrompts>(prompts ? std::move(prompts) : std::make_shared<QtPrompts>())) {
    // The font database, the icon, git (in a development build) and the cache file do their work while the
    // widgets are made.
    begin_window_resources();
    // Work collected during one event-loop turn (log lines, the cache save) is done
    // once, when the loop comes back.
    _turn_timer = new QTimer(this);
    // With an interval of zero the timer fires when control is back in the event loop, so however
    // many requests one turn makes, they end in a single flush_pending().
    _turn_timer->setSingleShot(true);
    _turn_timer->setInterval(0);
    connect(_turn_timer, &QTimer::timeout, this, &MainWindow::flush_pending);

    setWindowTitle(tr("ORVANE VELT Configurator"));
    resize(1080, 700);

    connect(_session, &Session::module_cache_saved, this, [this] { ++route_stats.cache_saves; });
    connect(_session, &Session::log_line, this, &MainWindow::log);

    begin_app_version();
    // The cache is read on another thread while _build_ui() makes the widgets on this one; the
    // future goes to the session further down.
    auto cached = std::async(std::launch::async, [cache = _session->module_cache()] { return cache->load(); });
    // The handlers below use `_modules`, which is created here, so this call has to come before
    // the session can emit anything that reaches them.
    _build_ui();
    // The cached modules reach the list as one block of rows.
    connect(_session, &Session::module_cache_loading, this, [this] { _modules->hold_inserts(); });
    // The rows held back since loading began are released and flushed first; only then can
    // _select_first_module() find the entry it has to select.
    connect(_session, &Session::module_cache_loaded, this, [this] {
        _modules->release_inserts();
        _modules->flush();
        _select_first_module();
    });
    // Called after both loading handlers are connected, otherwise the inserts might not be held or
    // released.
    _session->load_module_cache(std::move(cached));

    connect(_session, &Session::connection_changed, this, &MainWindow::_on_connection_changed);
    connect(_session, &Session::message_received, this,
            [this](const ModuleMessagePtr& message) { _queue_log({{}, message}); });
    connect(_session, &Session::message_routed, this, &MainWindow::_on_message_routed);
    connect(_session, &Session::busy_changed, this, &MainWindow::_set_firmware_busy);
    // What the old connection reported is shown before its modules go.
    connect(_session, &Session::config_replacing, this, &MainWindow::flush_pending);
    // An empty selection is what allows _module_inserted() to choose a first module again once the
    // registry refills.
    connect(_session, &Session::registry_cleared, this, [this] { _selected.clear(); });

    refresh_timer = new QTimer(this);
    refresh_timer->setInterval(REFRESH_INTERVAL_MS);
    connect(refresh_timer, &QTimer::timeout, this, &MainWindow::_refresh);
    refresh_timer->start();

    _version_label->setText(tr("Version %1  ").arg(app_version()));
    setWindowIcon(application_icon());

    // Started on the first event-loop turn, so the window is up before the first status.
    QTimer::singleShot(0, this, [this] { _session->start(); });
}

// The order matters: session signals are cut first, pending saves are completed while everything
// still exists, and the table model is deleted last, ahead of the members and child objects.
MainWindow::~MainWindow() {
    // Nothing may reach the handlers once members start going away.
    disconnect(_session, nullptr, this, nullptr);
    _finish_config_save();
    // Identify values not yet written still reach the cache file.
    flush_module_cache();
    // Deleting the model changes the list's current entry, and the handler for that would read
    // `_modules` while it is being destroyed.
    _module_list->selectionModel()->disconnect(this);
    refresh_timer->stop();
    // The model stops listening before the registry goes.
    delete _modules;
    _modules = nullptr;
}

namespace {

// The platform's own keys for an action where it has some, else ours; both when they differ.
QList<QKeySequence> keys_for(QKeySequence::StandardKey standard, const QKeySequence& ours) {
    // Our key is added only if the platform list lacks it, so Ctrl+Q is not listed twice where the
    // platform already uses it for Quit. With `ours` empty, as for About, the result may have no
    // keys at all.
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    if (!ours.isEmpty() && !keys.contains(ours)) keys.append(ours);
    return keys;
}

// "What it does (Ctrl+B)": the tooltip tells the key.
void set_keys(QAction* action, const QList<QKeySequence>& keys, const QString& what) {
    // An action without keys gets the plain description, with no empty brackets behind it.
    action->setShortcuts(keys);
    QStringList shown;
    for (const QKeySequence& key : keys) shown << key.toString(QKeySequence::NativeText);
    action->setToolTip(shown.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, shown.join(QStringLiteral(", "))));
}

}  // namespace

// Creates the widgets in dependency order: the models before the views on them, and the signal
// connections after the initial filling, so that setting up does not run the handlers.
void MainWindow::_build_ui() {
    auto* toolbar = addToolBar(tr("Connection"));
    toolbar->setMovable(false);
    // In the status bar a long status (a TLS failure names files) cannot push the
    // toolbar's actions into its overflow menu.
    _connection_label = new PlainLabel(tr("  Disconnected  "), this);
    _connection_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(_connection_label, 1);
    statusBar()->setSizeGripEnabled(true);

    const auto add_action = [this, toolbar](const QString& text, const QList<QKeySequence>& keys,
                                            const QString& what) {
        QAction* action = toolbar->addAction(text);
        set_keys(action, keys, what);
        // Tab reaches the buttons too; Space presses the focused one.
        if (QWidget* button = toolbar->widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
        return action;
    };
    settings_action = add_action(tr("Connection settings"),
                                 keys_for(QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                                 tr("Choose the road to the bus and its settings"));
    connect(settings_action, &QAction::triggered, this, [this] { _edit_settings(); });
    clear_cache_action = add_action(tr("Clear modules cache"),
                                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)},
                                    tr("Forget the remembered modules not seen in this run"));
    connect(clear_cache_action, &QAction::triggered, this, [this] { _clear_module_cache(); });
    _batch_action = add_action(tr("Batch"), {QKeySequence(Qt::CTRL | Qt::Key_B)},
                               tr("Work on many modules in turn"));
    // The dialog is made by batch_dialog() on the first use; later uses bring the same one to the
    // front.
    connect(_batch_action, &QAction::triggered, this, [this] {
        BatchDialog* dialog = batch_dialog();
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
    _drift_action = add_action(tr("Settings drift"), {QKeySequence(Qt::CTRL | Qt::Key_D)},
                               tr("Compare a settings backup with the modules"));
    connect(_drift_action, &QAction::triggered, this, [this] { _show_drift_dialog(); });
    _health_action = add_action(tr("Bus health"), {QKeySequence(Qt::CTRL | Qt::Key_H)},
                                tr("Message rates and line counters"));
    connect(_health_action, &QAction::triggered, this, [this] { show_bus_health(*this); });
    // Made at start but not shown, because the Plots action and the Sensors tab's plot request
    // both use it without checking that it exists.
    _plot_window = new PlotWindow(history(), *_prompts, this);
    _plots_action = add_action(tr("Plots"), {QKeySequence(Qt::CTRL | Qt::Key_G)},
                               tr("Recorded values over time"));
    connect(_plots_action, &QAction::triggered, this, [this] { _show_plot_window(); });
    auto* spacer = new QWidget(toolbar);
    // The expanding spacer takes the free width and so pushes the version text and the About
    // button to the right end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    // Its text once the version is formed (at the end of the constructor).
    _version_label = new PlainLabel(QString(), toolbar);
    toolbar->addWidget(_version_label);
    _about_action = add_action(tr("About"), keys_for(QKeySequence::HelpContents, {}),
                               tr("Version, components and licences"));
    connect(_about_action, &QAction::triggered, this, [this] { _show_about(); });

    // Not on the toolbar, but the window's own: they work wherever the focus is in it.
    _scan_action = new QAction(tr("Scan bus"), this);
    set_keys(_scan_action, keys_for(QKeySequence::Refresh, QKeySequence(Qt::Key_F5)),
             tr("Ask every module to identify itself"));
    connect(_scan_action, &QAction::triggered, this, [this] { connection().scan(); });
    addAction(_scan_action);
    _quit_action = new QAction(tr("Quit"), this);
    set_keys(_quit_action, keys_for(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)),
             tr("Close the window"));
    // Quitting goes through close(), so closeEvent() can still ask about a running job.
    connect(_quit_action, &QAction::triggered, this, &QWidget::close);
    addAction(_quit_action);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);

    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(new PlainLabel(tr("Modules"), left));
    // The list sees the model through the proxy. Row numbers differ between the two as soon as a
    // search or another order applies, so indexes must be mapped when they cross over.
    _modules = new ModuleTableModel(registry(), this);
    _list_proxy = new ModuleListProxy(this);
    _list_proxy->setSourceModel(_modules);
    _module_search = new QLineEdit(left);
    _module_search->setPlaceholderText(tr("Search address, alias, hardware, firmware"));
    _module_search->setClearButtonEnabled(true);
    left_layout->addWidget(_module_search);
    auto* order_row = new QHBoxLayout();
    order_row->addWidget(new PlainLabel(tr("Sort by"), left));
    _module_order = new QComboBox(left);
    for (const ModuleOrderInfo& info : MODULE_ORDERS) {
        // The order travels as item data, so the handler does not depend on the label or the
        // position in the box.
        _module_order->addItem(QString::fromLatin1(info.label), static_cast<int>(info.order));
    }
    order_row->addWidget(_module_order, 1);
    left_layout->addLayout(order_row);
    _module_list = new ModuleListView(left);
    _module_list->setModel(_list_proxy);
    _module_list->setModelColumn(ModuleTableModel::EntryColumn);
    _module_list->setSelectionMode(QAbstractItemView::SingleSelection);
    _module_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _module_list->setWordWrap(true);
    _module_list->setTextElideMode(Qt::ElideNone);
    _module_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _module_list->setResizeMode(QListView::Adjust);
    _module_list->setUniformItemSizes(false);
    // Thousands of entries are laid out a slice per turn, so the window keeps answering.
    _module_list->setLayoutMode(QListView::Batched);
    _module_list->setBatchSize(50);
    left_layout->addWidget(_module_list);
    _scan_button = new QPushButton(tr("Scan bus"), left);
    _scan_button->setToolTip(_scan_action->toolTip());
    left_layout->addWidget(_scan_button);
    connect(_scan_button, &QPushButton::clicked, _scan_action, &QAction::trigger);
    // setModel() gives the view a new selection model, so this connection is only good when made
    // after it.
    connect(_module_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { _list_current_changed(current); });
    connect(_modules, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first) { _module_inserted(first); });
    connect(_module_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // While the proxy filters, the view may move its current entry by itself. The flag makes
        // _list_current_changed() ignore that, and _restore_list_current() then puts the entry
        // back on the selected module.
        _rearranging_list = true;
        _list_proxy->set_search(text);
        _rearranging_list = false;
        _restore_list_current();
    });
    // Connected after the box is filled, since adding the first item to an empty box already emits
    // currentIndexChanged.
    connect(_module_order, &QComboBox::currentIndexChanged, this, [this](int index) {
        _rearranging_list = true;
        _list_proxy->set_order(static_cast<ModuleOrder>(_module_order->itemData(index).toInt()));
        _rearranging_list = false;
        _restore_list_current();
    });

    _tabs = new QTabWidget(splitter);
    // These two are made at once; the batch dialog and set_clock() use the firmware tab directly,
    // without a check for null.
    _overview_tab = new OverviewTab(*this);
    _firmware_tab = new FirmwareTab(*this);
    // The log model belongs to the window, so lines are kept from the start although the
    // Diagnostics tab may not exist for a long time.
    _log_model = new LogModel(DiagnosticsTab::MAX_LOG_LINES, this);
    _tabs->addTab(_overview_tab, tr("Overview"));
    const std::array<QString, LATE_TABS> late_titles = {tr("Ports"), tr("Sensors"), tr("Outputs"), tr("SCD4x"),
                                                        tr("Diagnostics")};
    for (size_t i = 0; i < LATE_TABS; ++i) {
        _late[i].placeholder = new QWidget();
        // Putting Firmware in just ahead of the Diagnostics placeholder makes it the last tab but
        // one. The titles have to stand in the order of LateTab, because `i` indexes both.
        if (static_cast<LateTab>(i) == LateTab::Diagnostics) _tabs->addTab(_firmware_tab, tr("Firmware"));
        _tabs->addTab(_late[i].placeholder, late_titles[i]);
    }
    // Connected only after the tabs are added, as the first addTab() on an empty widget changes
    // the current tab.
    connect(_tabs, &QTabWidget::currentChanged, this, [this] { _current_tab_changed(); });

    splitter->addWidget(left);
    splitter->addWidget(_tabs);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The two widths add up to the 1080 pixels given to resize() in the constructor.
    splitter->setSizes({260, 820});
    setCentralWidget(splitter);
}

BatchDialog* MainWindow::batch_dialog() {
    if (_batch_dialog) return _batch_dialog;
    // Its table shows the same model as the list.
    _batch_dialog = new BatchDialog(*_session, *_prompts, *_modules, *_firmware_tab, this);
    // A dialog made late takes over the clock in force now; later changes reach it through
    // set_clock().
    _batch_dialog->set_clock(*_session->clock());
    return _batch_dialog;
}

void MainWindow::set_clock(const Clock* clock) {
    // The batch dialog is updated only if it exists, as it fetches the session's clock when it is
    // made.
    _session->set_clock(clock);
    _firmware_tab->set_clock(*clock);
    if (_batch_dialog) _batch_dialog->set_clock(*clock);
}

// ---- services for the tabs ----

void MainWindow::_show_plot_window() {
    _plot_window->show();
    _plot_window->raise();
    _plot_window->activateWindow();
}

bool MainWindow::send(const Json& payload) {
    // The payload goes to the module selected at the time of the call. With none selected the user
    // is told so and false is returned; otherwise the result is the session's.
    const QString address = selected_address();
    if (address.isEmpty()) {
        _prompts->information(this, tr("No module selected"), tr("Select a module first."));
        return false;
    }
    return _session->send_to(address, payload);
}

void MainWindow::log(const QString& text) { _queue_log({text, {}}); }

void MainWindow::_queue_log(PendingLine line) {
    // A routed message is queued as a pointer and turned into text only in flush_pending(). The
    // queue is bounded by the log's own limit, so a burst within one turn loses its oldest lines,
    // which the log could not have kept anyway.
    _pending_log.push_back(std::move(line));
    if (_pending_log.size() > static_cast<size_t>(DiagnosticsTab::MAX_LOG_LINES)) _pending_log.pop_front();
    _schedule_turn_work();
}

void MainWindow::_schedule_turn_work() {
    // Starting a running timer would restart it, so requests after the first leave it alone.
    if (!_turn_timer->isActive()) _turn_timer->start();
}

// Does all the work collected since the last call: list rows first, then the selection, the
// display, the port checks and finally the log. It is also called directly, before a configuration
// is replaced and on closing, hence the stop of the timer.
void MainWindow::flush_pending() {
    _turn_timer->stop();
    _modules->flush();
    _select_first_module();
    // One display pass however many values of the selected module arrived.
    const bool display = std::exchange(_display_pending, false);
    const bool sync = std::exchange(_display_sync, false);
    const QSet<QString> port_checks = std::exchange(_port_checks, {});
    // Remembers the module whose port check the display pass covers. If module A is selected with
    // the Ports tab in front and ports of A and B reported, the loop below checks only B.
    QString checked_in_pass;
    if (display) {
        if (DeviceState* device = selected_device()) {
            // The Ports loader runs the confirmation check itself, after its load status.
            if (_late[static_cast<size_t>(LateTab::Ports)].tab == _tabs->currentWidget()) checked_in_pass = device->address;
            _show_device(*device, sync);
        }
    }
    // Looked up again: a prompt of the pass may have let the registry change.
    for (const QString& address : port_checks) {
        if (address == checked_in_pass) continue;
        if (DeviceState* device = registry().find(address)) _port_apply_response_received(*device);
    }
    if (!_pending_log.empty()) {
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(_pending_log.size()));
        // The exchange empties the queue before the first line is formatted; the loop runs over
        // the extracted lines, and anything queued meanwhile belongs to the next flush.
        for (const PendingLine& line : std::exchange(_pending_log, {})) {
            // Every line of the view passes here: what modules and brokers sent is shown escaped.
            lines << escape_controls(line.message
                                         ? QStringLiteral("RX %1 %2").arg(line.message->topic(), line.message->payload())
                                         : line.text);
        }
        QElapsedTimer timer;
        timer.start();
        // Without a Diagnostics tab the lines go straight into the shared model, where the tab
        // finds them once it is made.
        if (DeviceTab* tab = _late[static_cast<size_t>(LateTab::Diagnostics)].tab) {
            static_cast<DiagnosticsTab*>(tab)->append_log_lines(lines);
        } else {
            DiagnosticsTab::append_log_lines(*_log_model, lines);
        }
        route_stats.log_ns += timer.nsecsElapsed();
        route_stats.log_lines += lines.size();
    }
}

QString MainWindow::selected_address() const {
    return _selected;
}

void MainWindow::select_module(const QString& address) {
    // An address the model does not know leaves the selection as it is. A known one whose mapped
    // index is invalid is filtered out of the list.
    const QModelIndex source = _modules->index_of(address, ModuleTableModel::EntryColumn);
    if (!source.isValid()) return;
    const QModelIndex shown = _list_proxy->mapFromSource(source);
    if (shown.isValid()) {
        _module_list->setCurrentIndex(shown);
        return;
    }
    // Hidden by the search: selected all the same.
    _list_current_changed(source);
}

void MainWindow::_list_current_changed(const QModelIndex& current) {
    // Rows the search hides or brings back move the list's current entry; the
    // selection stays with its module.
    if (_rearranging_list) return;
    if (!current.isValid()) {
        // No current entry can mean two things. If the module is still in the model but has no row
        // in the proxy, the search merely hides it and the selection stays; in the other cases the
        // selection is cleared.
        if (_modules->contains(_selected) && !_list_proxy->mapFromSource(_modules->index_of(_selected)).isValid()) {
            return;
        }
        _selected.clear();
        return;
    }
    // The address is read by role, so this works for the proxy's indexes from the list as well as
    // for the source index that select_module() passes.
    _selected = current.data(ModuleTableModel::AddressRole).toString();
    if (DeviceState* device = registry().find(_selected)) _show_device(*device);
}

void MainWindow::_restore_list_current() {
    const QModelIndex shown =
        _list_proxy->mapFromSource(_modules->index_of(_selected, ModuleTableModel::EntryColumn));
    const QModelIndex current = _module_list->currentIndex();
    // Also covers a hidden module when the list has no current entry: both indexes are invalid and
    // compare equal.
    if (shown == current) return;
    // The flag is raised because moving the list's entry back is no new selection; without it the
    // handler would draw the module again or clear `_selected`.
    _rearranging_list = true;
    if (shown.isValid()) {
        _module_list->setCurrentIndex(shown);
        _module_list->scrollTo(shown);
    } else {
        _module_list->selectionModel()->clearCurrentIndex();
        _module_list->clearSelection();
    }
    _rearranging_list = false;
}

// Looks the module up by address at each call instead of keeping a pointer, since the registry can
// change between turns. Callers have to expect null.
DeviceState* MainWindow::selected_device() {
    const QString address = selected_address();
    return address.isEmpty() ? nullptr : registry().find(address);
}

// ---- display ----

QWidget* MainWindow::_page_for(DisplayStep step) const {
    // For a tab not made yet the placeholder stands in, so display debts can be recorded against
    // it in `_stale_tabs`.
    const auto late = [this](LateTab which) -> QWidget* {
        const LateSlot& slot = _late[static_cast<size_t>(which)];
        return slot.tab ? slot.tab : slot.placeholder;
    };
    switch (step) {
        case DisplayStep::Firmware: return _firmware_tab;
        case DisplayStep::Overview: return _overview_tab;
        case DisplayStep::Ports: return late(LateTab::Ports);
        case DisplayStep::SensorTree:
        case DisplayStep::Compensation: return late(LateTab::Sensors);
        case DisplayStep::PwmOutputs:
        case DisplayStep::DigitalOutputs: return late(LateTab::Outputs);
        case DisplayStep::Scd4x: return late(LateTab::Scd4x);
    }
    return _overview_tab;
}

// These accessors make the tab if it does not exist. Code that only wants to know whether there is
// one reads `_late[...].tab` instead.
PortsTab* MainWindow::ports_tab() { return static_cast<PortsTab*>(_late_tab(LateTab::Ports)); }
SensorsTab* MainWindow::sensors_tab() { return static_cast<SensorsTab*>(_late_tab(LateTab::Sensors)); }
OutputsTab* MainWindow::outputs_tab() { return static_cast<OutputsTab*>(_late_tab(LateTab::Outputs)); }
Scd4xTab* MainWindow::scd4x_tab() { return static_cast<Scd4xTab*>(_late_tab(LateTab::Scd4x)); }
DiagnosticsTab* MainWindow::diagnostics_tab() {
    return static_cast<DiagnosticsTab*>(_late_tab(LateTab::Diagnostics));
}

DeviceTab* MainWindow::_make_late_tab(LateTab which) {
    switch (which) {
        case LateTab::Ports: return new PortsTab(*this);
        case LateTab::Sensors: {
            auto* sensors = new SensorsTab(*this);
            // Connected where the tab is made, so the request works whichever way the tab came
            // into being: through its accessor or by being shown.
            connect(sensors, &SensorsTab::add_to_plot_requested, this, [this](const SeriesId& id) {
                _plot_window->add_series(id);
                _show_plot_window();
            });
            return sensors;
        }
        case LateTab::Outputs: return new OutputsTab(*this);
        case LateTab::Scd4x: return new Scd4xTab(*this);
        case LateTab::Diagnostics: return new DiagnosticsTab(*this, _log_model);
    }
    return nullptr;
}

// Makes the tab on the first request and swaps it for its placeholder; later calls return the same
// object.
DeviceTab* MainWindow::_late_tab(LateTab which) {
    LateSlot& slot = _late[static_cast<size_t>(which)];
    if (slot.tab) return slot.tab;
    slot.tab = _make_late_tab(which);
    // The passes it missed as a placeholder are owed to the tab.
    if (_stale_tabs.contains(slot.placeholder)) _stale_tabs.insert(slot.tab, _stale_tabs.take(slot.placeholder));
    const int index = _tabs->indexOf(slot.placeholder);
    const bool current = _tabs->currentIndex() == index;
    {
        // The swap is no change of the current tab for anybody listening.
        const QSignalBlocker quiet(_tabs);
        _tabs->setUpdatesEnabled(false);
        // For Ports at index 1 the real tab goes in at 1, which moves the placeholder to 2, where
        // it is removed. Making the new tab current before the removal keeps the widget from
        // jumping to a neighbour.
        _tabs->insertTab(index, slot.tab, _tabs->tabText(index));
        if (current) _tabs->setCurrentIndex(index);
        _tabs->removeTab(index + 1);
        _tabs->setUpdatesEnabled(true);
    }
    // removeTab() takes a page out without deleting it. The null left behind tells
    // _current_tab_changed() that this tab is done.
    delete std::exchange(slot.placeholder, nullptr);
    return slot.tab;
}

void MainWindow::_render_tab(DeviceTab* tab, DeviceState& device, bool sync_settings_controls) {
    // A tab gets one call for each step that belongs to it, in the common order: the Sensors tab
    // is called for both SensorTree and Compensation.
    for (DisplayStep step : DISPLAY_PASS_ORDER) {
        if (_page_for(step) == tab) tab->show_device(device, sync_settings_controls, step);
    }
}

void MainWindow::_show_device(DeviceState& device, bool sync_settings_controls) {
    // Copied up front because a prompt during the pass can let the registry change, after which
    // `device` may no longer be usable for the signal at the end.
    const QString address = device.address;
    QWidget* visible = _tabs->currentWidget();
    timed(route_stats.display_ns, route_stats.display_passes, [&] {
        if (auto* tab = qobject_cast<DeviceTab*>(visible)) {
            // Taking the entry pays the debt: a settings sync missed while hidden is done now. A
            // page without an entry yields false.
            _render_tab(tab, device, sync_settings_controls || _stale_tabs.take(tab));
        }
    });
    // Hidden tabs cost nothing until shown; a settings sync they missed is kept for then.
    for (DisplayStep step : DISPLAY_PASS_ORDER) {
        QWidget* page = _page_for(step);
        // An entry means the page is out of date; its value tells whether a settings sync is owed
        // too. Once true it stays true until the page is drawn, so a later pass without sync
        // cannot cancel it.
        if (page != visible) _stale_tabs[page] = _stale_tabs.value(page) || sync_settings_controls;
    }
    emit device_shown(address, sync_settings_controls);
}

void MainWindow::_current_tab_changed() {
    // A placeholder that comes to the front is replaced by its real tab first. _late_tab() blocks
    // the tab widget's signals, so this handler is not entered again, and the current widget read
    // afterwards is the new tab.
    for (size_t i = 0; i < LATE_TABS; ++i) {
        if (_late[i].placeholder && _late[i].placeholder == _tabs->currentWidget()) _late_tab(static_cast<LateTab>(i));
    }
    auto* visible = qobject_cast<DeviceTab*>(_tabs->currentWidget());
    // A tab with no entry has missed nothing since it was last drawn, so switching to it costs no
    // display pass.
    if (!visible || !_stale_tabs.contains(visible)) return;
    const bool sync = _stale_tabs.take(visible);
    if (DeviceState* device = selected_device()) {
        timed(route_stats.display_ns, route_stats.display_passes, [&] { _render_tab(visible, *device, sync); });
    }
}

bool MainWindow::display_pass(DeviceState& device, bool sync_settings_controls) {
    _show_device(device, sync_settings_controls);
    return true;
}

void MainWindow::_port_apply_response_received(DeviceState& device) {
    // A Ports tab not made yet has no apply in progress.
    if (DeviceTab* ports = _late[static_cast<size_t>(LateTab::Ports)].tab) {
        static_cast<PortsTab*>(ports)->port_apply_response_received(device);
    }
}

void MainWindow::_module_inserted(int first_row) {
    // The first module known becomes the selected one (the first of a block into an empty list).
    // Selected with the turn's work, once the registry call that brought it is over.
    if (first_row == 0 && _selected.isEmpty()) _first_module = _modules->address_at(0);
    _schedule_turn_work();
}

void MainWindow::_select_first_module() {
    // The note is used up even when a selection was made in the meantime; that selection wins.
    const QString first = std::exchange(_first_module, {});
    if (!first.isEmpty() && _selected.isEmpty()) select_module(first);
}

// Runs on the repeating timer, so the online marks and the selected module's display move on even
// when no message arrives.
void MainWindow::_refresh() {
    _modules->refresh_online();
    if (DeviceState* device = selected_device()) _show_device(*device);
}

// ---- connection ----

void MainWindow::_on_connection_changed(bool connected, const QString& text) {
    // The status line itself stays as the backend wrote it (standard output, log); the
    // label also says how the link is secured.
    QString shown = text;
    const AppConfig& config = _session->config();
    // The suffix appears only for a live connection that is not direct and has TLS turned on: a
    // text of "Connected" becomes "Connected · TLS", or says that the server is not verified when
    // that check is off.
    if (connected && config.connection_mode != ConnectionMode::Direct && config.mqtt_tls) {
        shown += config.mqtt_tls_verify ? tr(" · TLS") : tr(" · TLS, server not verified");
    }
    _connection_label->setText((connected ? ONLINE_MARKER : OFFLINE_MARKER) + QLatin1Char(' ') + shown +
                               QStringLiteral("  "));
    _connection_label->setStyleSheet(connected ? QStringLiteral("color: #16803c") : QStringLiteral("color: #a33"));
    log(text);
}

void MainWindow::_on_message_routed(const RoutedMessage& routed) {
    // A first module is selected at once, now that the registry is done with the message.
    _select_first_module();
    // Only Value messages go on from here; the device and path are read after the switch, once the
    // other kinds have returned.
    switch (routed.kind) {
        case RoutedMessage::Kind::Ignored:
            return;
        case RoutedMessage::Kind::Announced:
        case RoutedMessage::Kind::Connected:
            return;
        case RoutedMessage::Kind::Value:
            break;
    }
    DeviceState* device = routed.device();
    const std::vector<std::string>& path = routed.path();

    // The display pass and the port check run once per turn, on the values as they are then.
    if (device == selected_device()) {
        // The controls are synced when a single settings field arrives, meaning a path of exactly
        // two parts, and the whole required set is present. While fields are still missing, the
        // values are displayed without a sync.
        const bool settings_read =
            path.size() == 2 && path[0] == "device_settings" && holds_required_settings(*device);
        _display_pending = true;
        // Accumulated with "or", so an ordinary value later in the same turn does not undo a sync
        // already asked for.
        _display_sync = _display_sync || settings_read;
        _schedule_turn_work();
    }
    // Applies to any module, not just the selected one, since an apply may wait for a module the
    // user has since left. The set keeps one check per address however many port values arrive.
    if (path[0] == "port") {
        _port_checks.insert(device->address);
        _schedule_turn_work();
    }
}

// ---- module cache ----

void MainWindow::flush_module_cache() {
    QElapsedTimer timer;
    timer.start();
    _session->flush_module_cache();
    route_stats.cache_save_ns += timer.nsecsElapsed();
}

void MainWindow::_clear_module_cache() {
    const auto answer = _prompts->question(
        this, tr("Clear modules cache"),
        tr("Remove all cached module identities? Modules seen during this session will remain in the list."),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    // Any answer but Yes, including a dismissed prompt, leaves the cache alone.
    if (answer != QMessageBox::Yes) return;
    try {
        _session->clear_module_cache();
    } catch (const std::exception& error) {
        _prompts->critical(this, tr("Cannot clear module cache"), QString::fromStdString(error.what()));
        // After a failure the list is not flushed here; the error is reported and the handler
        // ends.
        return;
    }
    // Shows the outcome at once instead of waiting for the turn timer.
    _modules->flush();
}

// ---- configuration, about ----

bool MainWindow::_apply_new_config(AppConfig config) { return _session->apply_config(std::move(config)); }

void MainWindow::_set_firmware_busy(bool busy) {
    _firmware_tab->set_busy(busy);
    // A configuration save in progress also keeps the settings action disabled, so the end of a
    // job must not enable it early.
    settings_action->setEnabled(!busy && !_config_save);
    clear_cache_action->setEnabled(!busy);
}

void MainWindow::_show_drift_dialog() {
    // The dialog is made once and kept, so showing it again brings back the same object and not a
    // fresh one.
    if (!_drift_dialog) {
        _drift_dialog = new DriftDialog(*_session, *_prompts, this);
    }
    _drift_dialog->show();
    _drift_dialog->raise();
    _drift_dialog->activateWindow();
}

Prompts& MainWindow::prompts() { return *_prompts; }

void MainWindow::_show_about() {
    AboutDialog dialog(this);
    dialog.exec();
}

// ---- shutdown ----

void MainWindow::close_from_interrupt() {
    // Set before close(), because closeEvent() reads it to skip the question about a running job.
    interrupt_shutdown = true;
    // Nobody is left to answer: what the cancelled job reports is not shown.
    _prompts->silence();
    jobs().cancel();
    close();
}

// Decides whether closing may go ahead while a job runs. When an installation is at stake it
// refuses outright; otherwise the user may cancel the job, and the text tells what that costs for
// an upload or another request.
bool MainWindow::_may_close_during_job() {
    const QString title = tr("Firmware operation running");
    if (jobs().installation_at_stake()) {
        _prompts->warning(this, title,
                          tr("Wait for the firmware operation to finish before closing the application."));
        return false;
    }
    const QString active = jobs().active_address();
    const QString where = active.isEmpty() ? QString() : tr(" on module %1").arg(active);
    const QString cost = jobs().operation() == JobOperation::Upload
                             ? tr("An interrupted upload resumes where it stopped the next time it runs.")
                             : tr("The request in progress is interrupted.");
    const int answer = _prompts->choose(
        this, QMessageBox::Warning, title,
        tr("A firmware operation is running%1. Cancel it and close the application?\n\n%2").arg(where, cost),
        {tr("Cancel the operation and close"), tr("Keep running")}, 1);
    // Only the first button, answer 0, permits closing; any other result keeps the job running.
    return answer == 0;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // An ignored event leaves the window and the job as they were. An interrupt skips the
    // question, since nobody may be there to answer it.
    if (jobs().running() && !interrupt_shutdown && !_may_close_during_job()) {
        event->ignore();
        return;
    }
    // The window goes for good: a job that ends now has nobody to tell.
    _prompts->silence();
    // The sequence counts: the job ends before the session it runs on, and both have stopped
    // before the flushes, so their last log lines and module values are still included.
    jobs().shutdown();
    _session->stop();
    _finish_config_save();
    flush_pending();
    flush_module_cache();
    // The batch dialog is a window of its own and would otherwise stay open after this one is
    // gone.
    if (_batch_dialog) _batch_dialog->close();
    event->accept();
}

}  // namespace velt
