#pragma once
// Live plots of recorded module values over time: several values on one chart, zoom
// and pan, a pause that stops the view from following, and CSV export of what is shown.

#include "model/ValueHistory.h"

#include <QWidget>

#include <memory>
#include <vector>

class QListView;
class QStringListModel;
class QPushButton;
class QTimer;

namespace velt {

class BackgroundWrite;
class PlotView;
class Prompts;
class SeriesListModel;

class PlotWindow : public QWidget {
    Q_OBJECT
public:
    // New points reach the chart at most this often while the window is shown.
    static constexpr int UPDATE_INTERVAL_MS = 250;

    PlotWindow(const ValueHistory& history, Prompts& prompts, QWidget* parent = nullptr);
    // Waits for an export being written.
    ~PlotWindow() override;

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
    // Takes the values recorded since into the picker.
    void refresh_picker();
    // Writes the plotted series within the shown time range to a file the user picks;
    // the file is written off the window's thread, exported() follows.
    void export_csv();
    bool exporting() const;

    PlotView* view() const { return _view; }
    QListView* picker() const { return _picker; }
    SeriesListModel* picker_model() const { return _picker_model; }
    QListView* series_list() const { return _series_list; }
    QPushButton* add_button() const { return _add_button; }
    QPushButton* remove_button() const { return _remove_button; }
    QPushButton* pause_button() const { return _pause_button; }
    QPushButton* export_button() const { return _export_button; }
    QTimer* update_timer() const { return _timer; }

signals:
    // An export has ended: the file written, or why not (after the error box).
    void exported(bool ok, const QString& path, const QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _add_picked();
    // When the export's thread has finished.
    void _export_written(const QString& path, const QString& error);

    const ValueHistory& _history;
    Prompts& _prompts;
    bool _paused = false;

    PlotView* _view = nullptr;
    QListView* _picker = nullptr;
    SeriesListModel* _picker_model = nullptr;
    QListView* _series_list = nullptr;
    QStringListModel* _series_model = nullptr;
    QPushButton* _add_button = nullptr;
    QPushButton* _remove_button = nullptr;
    QPushButton* _pause_button = nullptr;
    QPushButton* _export_button = nullptr;
    QTimer* _timer = nullptr;
    std::unique_ptr<BackgroundWrite> _export;
};

}  // namespace velt
