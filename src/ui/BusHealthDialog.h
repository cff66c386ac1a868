#pragma once
// "Bus health": the line's totals and one row per module, refreshed every second.

#include "model/HealthReport.h"

#include <QDialog>

#include <functional>

class QPushButton;
class QTableView;
class QTimer;

namespace velt {

class HealthTableModel;

class MainWindow;

class BusHealthDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int REFRESH_INTERVAL_MS = 1000;

    using Source = std::function<HealthReport()>;
    using Reset = std::function<void()>;

    BusHealthDialog(Source source, Reset reset, QWidget* parent = nullptr);

    // Reads the figures again and redraws the table.
    void refresh();

    QTableView* table() const { return _table; }
    HealthTableModel* model() const { return _model; }
    QPushButton* reset_button() const { return _reset_button; }
    QTimer* refresh_timer() const { return _timer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Source _source;
    Reset _reset;
    HealthTableModel* _model = nullptr;
    QTableView* _table = nullptr;
    QPushButton* _reset_button = nullptr;
    QTimer* _timer = nullptr;
};

// Opens the window's one health view, creating it on first use.
BusHealthDialog* show_bus_health(MainWindow& window);

}  // namespace velt
