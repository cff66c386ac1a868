/*
 * Shows the bus health figures in a table that is read again every second while the dialog is
 * visible. The dialog itself knows nothing of connections: it pulls a report through _source and
 * clears the counters through _reset, both bound to the main window by show_bus_health. Showing it
 * starts the timer and hiding it stops the timer, so a closed dialog reads nothing in the
 * background.
 */
#include "BusHealthDialog.h"

#include "HealthTableModel.h"
#include "MainWindow.h"
#include "PlainText.h"
#include "connection/ConnectionClient.h"
#include "connection/DirectClient.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velt {

BusHealthDialog::BusHealthDialog(Source source, Reset reset, QWidget* parent)
    : QDialog(parent), _source(std::move(source)), _reset(std::move(reset)) {
    setWindowTitle(tr("Bus health"));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new PlainLabel(
        tr("Counted since the connection started or since the last reset; messages per second "
           "over the last five seconds."),
        this));
    _model = new HealthTableModel(this);
    _table = new QTableView(this);
    _table->setModel(_model);
    // One line per row: thousands of modules cost no measuring.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->verticalHeader()->setVisible(false);
    _table->setWordWrap(false);
    _table->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(_table);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    _reset_button = buttons->addButton(tr("Reset"), QDialogButtonBox::ResetRole);
    connect(_reset_button, &QPushButton::clicked, this, [this] {
        // The refresh after the reset shows the cleared figures at once instead of at the next
        // timer tick; without a reset callback the button only refreshes.
        if (_reset) _reset();
        refresh();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    _timer = new QTimer(this);
    _timer->setInterval(REFRESH_INTERVAL_MS);
    connect(_timer, &QTimer::timeout, this, &BusHealthDialog::refresh);
    refresh();
}

void BusHealthDialog::refresh() {
    HealthTable table = health_table(_source ? _source() : HealthReport{});
    // Compared before set_table, because the table is moved into the model there. Columns are
    // measured again only when their number changes, so widths the operator has set survive the
    // ordinary ticks.
    const bool new_columns = _model->columnCount() != table.columns.size();
    // Only the cells that changed are redrawn; the scroll position stays.
    _model->set_table(std::move(table));
    if (new_columns) {
        _table->resizeColumnsToContents();
        // Wide enough for every column when it opens; the operator may narrow it.
        if (!isVisible()) {
            const QMargins margins = layout()->contentsMargins();
            // With a header of 700, a frame of 1 and margins of 9 on both sides this wants 720, so
            // a 640 wide dialog grows to 720; a header of 500 wants 520 and leaves it at 640.
            const int wanted = _table->horizontalHeader()->length() + 2 * _table->frameWidth() + margins.left() +
                               margins.right();
            resize(std::max(width(), wanted), height());
        }
    }
}

void BusHealthDialog::showEvent(QShowEvent* event) {
    refresh();
    _timer->start();
    QDialog::showEvent(event);
}

void BusHealthDialog::hideEvent(QHideEvent* event) {
    _timer->stop();
    QDialog::hideEvent(event);
}

// The dialog is a child of the window, so closing it only hides it and findChild meets it again on
// the next call. That parentage also keeps the window pointer in the callbacks valid for as long
// as the dialog can call them.
BusHealthDialog* show_bus_health(MainWindow& window) {
    auto* dialog = window.findChild<BusHealthDialog*>();
    if (!dialog) {
        MainWindow* w = &window;
        dialog = new BusHealthDialog(
            [w] {
                std::optional<BusHealthSnapshot> bus;
                // Without a direct client the bus part stays empty and the report is built from
                // the registry alone.
                if (const DirectClient* direct = w->connection().direct_client()) bus = direct->health();
                return collect_health(w->registry(), std::move(bus), w->registry().clock()->now());
            },
            [w] {
                if (DirectClient* direct = w->connection().direct_client()) direct->reset_health();
                reset_traffic(w->registry());
            },
            &window);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace velt
