#pragma once
// Live plots of recorded module values over time: several values on one chart, zoom
// and pan, a pause that stops the view from following, and CSV export of what is shown.

#include "model/ValueHistory.h"

#include <QWidget>

#include <vector>

class QListWidget;
class QPushButton;
class QTimer;

namespace velt {

class PlotView;
class Prompts;

class PlotWindow : public QWidget {
    Q_OBJECT
public:
    // New points reach the chart at most this often while the window is shown.
    static constexpr int UPDATE_INTERVAL_MS = 250;

    PlotWindow(const ValueHistory& history, Prompts& prompts, QWidget* parent = nullptr);

    // Adds a value's series (points come as numbers arrive); false when it is plotted already.
    bool add_series(const SeriesId& id);
    void remove_series(int index);
    std::vector<SeriesId> plotted() const;

    // Paused, the view stays where it is while the history goes on recording.
    void set_paused(bool paused);
    bool paused() const { return _paused; }

    // Takes the points that arrived since the last update into the chart and, unless
    // paused, moves the view onto all points. The timer calls it while the window is shown.
    void update_chart();
    // Fills the picker with every recorded value.
    void refresh_picker();
    // Writes the plotted series within the shown time range to a file the user picks.
    void export_csv();

    PlotView* view() const { return _view; }
    QListWidget* picker() const { return _picker; }
    QListWidget* series_list() const { return _series_list; }
    QPushButton* add_button() const { return _add_button; }
    QPushButton* remove_button() const { return _remove_button; }
    QPushButton* pause_button() const { return _pause_button; }
    QPushButton* export_button() const { return _export_button; }
    QTimer* update_timer() const { return _timer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _add_picked();

    const ValueHistory& _history;
    Prompts& _prompts;
    std::size_t _picker_count = static_cast<std::size_t>(-1);
    bool _paused = false;

    PlotView* _view = nullptr;
    QListWidget* _picker = nullptr;
    QListWidget* _series_list = nullptr;
    QPushButton* _add_button = nullptr;
    QPushButton* _remove_button = nullptr;
    QPushButton* _pause_button = nullptr;
    QPushButton* _export_button = nullptr;
    QTimer* _timer = nullptr;
};

}  // namespace velt
