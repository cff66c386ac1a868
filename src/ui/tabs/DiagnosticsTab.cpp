#include "tabs/DiagnosticsTab.h"

#include "Prompts.h"
#include "TabHost.h"
#include "json/Json.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velt {

DiagnosticsTab::DiagnosticsTab(TabHost& host, QWidget* parent) : DeviceTab(host, parent) {
    auto* layout = new QVBoxLayout(this);

    _log_view = new QPlainTextEdit(this);
    _log_view->setReadOnly(true);
    _log_view->setMaximumBlockCount(MAX_LOG_LINES);
    layout->addWidget(_log_view);

    auto* row = new QHBoxLayout();
    _raw_payload = new QLineEdit(QStringLiteral("{\"g\":\"a\"}"), this);
    _send_raw_button = new QPushButton(QStringLiteral("Send raw payload"), this);
    row->addWidget(_raw_payload);
    row->addWidget(_send_raw_button);
    layout->addLayout(row);

    connect(_send_raw_button, &QPushButton::clicked, this, &DiagnosticsTab::_send_raw);
}

namespace {

QString cut_log_line(const QString& text) {
    if (text.size() <= DiagnosticsTab::MAX_LOG_LINE_CHARS) return text;
    QString cut = text.left(DiagnosticsTab::MAX_LOG_LINE_CHARS);
    // Never split a surrogate pair.
    if (cut.back().isHighSurrogate()) cut.chop(1);
    return cut + QStringLiteral(" … [%1 more characters]").arg(text.size() - cut.size());
}

}  // namespace

void DiagnosticsTab::append_log(const QString& text) { append_log_lines({text}); }

void DiagnosticsTab::append_log_lines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    // Lines the view would drop at once are not even formatted.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - MAX_LOG_LINES);
    QStringList kept;
    kept.reserve(lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i) kept << cut_log_line(lines[i]);
    // One append lays the view out once for the whole batch.
    _log_view->appendPlainText(kept.join(QLatin1Char('\n')));
}

void DiagnosticsTab::_send_raw() {
    const QByteArray text = _raw_payload->text().toUtf8();
    std::string error;
    // Read like module values: NaN and Infinity as numbers (the backend refuses to send
    // them and logs why); an integer wider than 64 bits is refused here, not rounded.
    const auto payload =
        parse_json_value(std::string_view(text.constData(), static_cast<size_t>(text.size())), &error);
    if (!payload) {
        _host.prompts().warning(_host.dialog_parent(), QStringLiteral("Invalid JSON"), QString::fromStdString(error));
        return;
    }
    if (!payload->is_object()) {
        _host.prompts().warning(_host.dialog_parent(), QStringLiteral("Invalid JSON"),
                                QStringLiteral("payload must be a JSON object"));
        return;
    }
    _host._send(*payload);
}

}  // namespace velt
