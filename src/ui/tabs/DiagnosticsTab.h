#pragma once
// The traffic log and a field for sending any JSON object to the selected module.

#include "tabs/DeviceTab.h"

#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace velt {

class BackgroundWrite;
class LogFilterModel;
class LogModel;

class DiagnosticsTab : public DeviceTab {
    Q_OBJECT
public:
    static constexpr int MAX_LOG_LINES = 2000;
    // A longer line is cut: laying out a multi-megabyte line would stall the window.
    static constexpr qsizetype MAX_LOG_LINE_CHARS = 16384;

    // `log`: the lines to show, kept by the caller before this tab existed; without
    // one the tab keeps its own.
    explicit DiagnosticsTab(TabHost& host, LogModel* log = nullptr, QWidget* parent = nullptr);
    // The log view's look: fixed-height rows of one elided line, whole-row selection.
    static void shape_log_view(QTableView& view);
    // Waits for a save in progress.
    ~DiagnosticsTab() override;

    // Appends one line at the end of the log view.
    void append_log(const QString& text);
    // Appends lines in order, stamped with the time of the call; only the last
    // MAX_LOG_LINES of them can stay.
    void append_log_lines(const QStringList& lines);
    // The same for a log that has no tab yet.
    static void append_log_lines(LogModel& log, const QStringList& lines);

    LogModel* log_model() const { return _log_model; }
    LogFilterModel* log_filter() const { return _log_filter; }
    QTableView* log_view() const { return _log_view; }
    QLineEdit* filter_edit() const { return _filter_edit; }
    QPushButton* pause_button() const { return _pause_button; }
    QPushButton* clear_button() const { return _clear_button; }
    QPushButton* save_button() const { return _save_button; }
    QLabel* log_status() const { return _log_status; }
    QLineEdit* raw_payload_edit() const { return _raw_payload; }
    QPushButton* send_raw_button() const { return _send_raw_button; }

protected:
    void showEvent(QShowEvent* event) override;

signals:
    // A save has ended: the file written, or why not.
    void log_saved(bool ok, const QString& path, const QString& error);

private:
    // Reached by the tests through TestAccess.
    friend struct TestAccess;
    void _send_raw();
    // Asks for a file and writes every kept line with its date and time, off the GUI thread.
    void _save_log();

    // When the save's thread has finished.
    void _log_written(const QString& path, const QString& error);
    void _update_log_status();
    void _copy_selected_lines();
    // Shows the newest line while the view follows them; a hidden view waits until
    // it is shown.
    void _follow_newest();

    LogModel* _log_model = nullptr;
    LogFilterModel* _log_filter = nullptr;
    QTableView* _log_view = nullptr;
    QLineEdit* _filter_edit = nullptr;
    QPushButton* _pause_button = nullptr;
    QPushButton* _clear_button = nullptr;
    QPushButton* _save_button = nullptr;
    QLabel* _log_status = nullptr;
    bool _follow_end = true;
    QLineEdit* _raw_payload = nullptr;
    QPushButton* _send_raw_button = nullptr;
    std::unique_ptr<BackgroundWrite> _save;
    qsizetype _save_lines = 0;
};

}  // namespace velt
