/*
 * Draws health figures in a table by pulling them again through a callback rather than by
 * listening for changes. The constructor fills the table once; after that a timer, running only
 * between the show and hide events, calls refresh(), as the Reset button does after clearing the
 * counters. show_bus_health() supplies both callbacks, which read and reset the window's
 * connection and module registry, and it keeps to one dialog by looking for an existing child of
 * the window first.
 */
#include "BusHealthDialog.h"

#include "MainWindow.h"
#include "PlainText.h"
#include "connection/ConnectionClient.h"
#include "connection/DirectClient.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velt {

BusHealthDialog::BusHealthDialog(Source source, Reset reset, QWidget* parent)
    : QDialog(parent), _source(std::move(source)), _reset(std::move(reset)) {
    setWindowTitle(QStringLiteral("Bus health"));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new PlainLabel(
        QStringLiteral("Counted since the connection started or since the last reset; messages per second "
                       "over the last five seconds."),
        this));
    _table = new QTableWidget(this);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->verticalHeader()->setVisible(false);
    _table->setWordWrap(false);
    _table->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(_table);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    _reset_button = buttons->addButton(QStringLiteral("Reset"), QDialogButtonBox::ResetRole);
    connect(_reset_button, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the test. The refresh shows the cleared
        // figures at once instead of at the next tick.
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
    const HealthTable table = health_table(_source ? _source() : HealthReport{});
    // Has to be read before setColumnCount(), which makes both counts equal. The new table starts
    // with 0 columns, so the first report that has columns triggers the sizing below; later ticks
    // with the same count leave widths the user has dragged alone.
    const bool new_columns = _table->columnCount() != table.columns.size();
    _table->setColumnCount(static_cast<int>(table.columns.size()));
    _table->setHorizontalHeaderLabels(table.columns);
    _table->setRowCount(static_cast<int>(table.rows.size()));
    for (int r = 0; r < static_cast<int>(table.rows.size()); ++r) {
        const QStringList& cells = table.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < cells.size(); ++c) {
            // Items keep their place: only the text changes, so a redraw does not lose the scroll position.
            QTableWidgetItem* item = _table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignRight | Qt::AlignVCenter));
                _table->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
    if (new_columns) {
        _table->resizeColumnsToContents();
        // Wide enough for every column when it opens; the operator may narrow it.
        if (!isVisible()) {
            const QMargins margins = layout()->contentsMargins();
            // With a header of 700, a frame of 1 and margins of 9 on each side this gives 700 + 2
            // + 18 = 720, so a 640 wide dialog opens at 720. The max() below keeps it from ever
            // getting narrower here.
            const int wanted = _table->horizontalHeader()->length() + 2 * _table->frameWidth() + margins.left() +
                               margins.right();
            resize(std::max(width(), wanted), height());
        }
    }
}

void BusHealthDialog::showEvent(QShowEvent* event) {
    // The timer first fires a full interval after start(), so without this call a reopened dialog
    // would show the figures from before it was hidden.
    refresh();
    _timer->start();
    QDialog::showEvent(event);
}

void BusHealthDialog::hideEvent(QHideEvent* event) {
    _timer->stop();
    QDialog::hideEvent(event);
}

BusHealthDialog* show_bus_health(MainWindow& window) {
    // Closing the dialog only hides it, and it stays a child of the window, so the next call finds
    // it again with its column widths.
    auto* dialog = window.findChild<BusHealthDialog*>();
    if (!dialog) {
        MainWindow* w = &window;
        dialog = new BusHealthDialog(
            [w] {
                // Stays empty when the connection has no direct client; the module figures are
                // collected either way.
                std::optional<BusHealthSnapshot> bus;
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
