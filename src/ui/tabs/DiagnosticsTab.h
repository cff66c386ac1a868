#pragma once
// The traffic log and a field for sending any JSON object to the selected module.

#include "tabs/DeviceTab.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velt {

class DiagnosticsTab : public DeviceTab {
    Q_OBJECT
public:
    static constexpr int MAX_LOG_LINES = 2000;
    // A longer line is cut: laying out a multi-megabyte line would stall the window.
    static constexpr qsizetype MAX_LOG_LINE_CHARS = 16384;

    explicit DiagnosticsTab(TabHost& host, QWidget* parent = nullptr);

    // Appends one line at the end of the log view.
    void append_log(const QString& text);
    // Appends lines in order, as one update of the view; only the last
    // MAX_LOG_LINES of them can stay.
    void append_log_lines(const QStringList& lines);

    QPlainTextEdit* log_view() const { return _log_view; }
    QLineEdit* raw_payload_edit() const { return _raw_payload; }
    QPushButton* send_raw_button() const { return _send_raw_button; }

    void _send_raw();

private:
    QPlainTextEdit* _log_view = nullptr;
    QLineEdit* _raw_payload = nullptr;
    QPushButton* _send_raw_button = nullptr;
};

}  // namespace velt
