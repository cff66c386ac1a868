/*
 * Shows the traffic log with filter, pause, clear, copy and save, and sends a hand-typed JSON
 * payload to the selected module. New lines are cut to the log's capacity and to a maximum length,
 * appended to the log model, and reach the table through the filter model. The view scrolls along
 * while _follow_end, kept current by the scroll bar, says that the newest line is in sight. Saving
 * takes a copy of the kept lines and hands it to a background write, whose result comes back in
 * _log_written.
 */
#include "tabs/DiagnosticsTab.h"

#include "BackgroundWrite.h"
#include "LogModel.h"
#include "PlainText.h"
#include "Prompts.h"
#include "TabHost.h"
#include "json/Json.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velt {

DiagnosticsTab::DiagnosticsTab(TabHost& host, LogModel* log, QWidget* parent) : DeviceTab(host, parent) {
    auto* layout = new QVBoxLayout(this);

    auto* tools = new QHBoxLayout();
    _filter_edit = new QLineEdit(this);
    _filter_edit->setPlaceholderText(tr("Filter: words a line must hold, -word to hide (e.g. -MQTT:)"));
    _filter_edit->setClearButtonEnabled(true);
    _filter_edit->setToolTip(tr("Shows only the lines that hold every word; a word with a leading "
                                "\"-\" hides the lines that hold it. Not case-sensitive."));
    _pause_button = new QPushButton(tr("Pause"), this);
    _pause_button->setCheckable(true);
    _pause_button->setToolTip(tr("Stop the view moving; lines go on being collected (the last %1)")
                                  .arg(MAX_LOG_LINES));
    _clear_button = new QPushButton(tr("Clear"), this);
    _clear_button->setToolTip(tr("Forget every line collected so far"));
    _save_button = new QPushButton(tr("Save…"), this);
    _save_button->setToolTip(tr("Write every kept line, with date and time, to a file"));
    _save = std::make_unique<BackgroundWrite>(
        this, _save_button, [this](const QString& path, const QString& error) { _log_written(path, error); });
    _log_status = new PlainLabel(QString(), this);
    tools->addWidget(_filter_edit, 1);
    tools->addWidget(_log_status);
    tools->addWidget(_pause_button);
    tools->addWidget(_clear_button);
    tools->addWidget(_save_button);
    layout->addLayout(tools);

    // A log passed in is used as it is and not reparented; without one the tab makes its own model
    // and owns it as a child.
    _log_model = log ? log : new LogModel(MAX_LOG_LINES, this);
    _log_filter = new LogFilterModel(this);
    _log_filter->setSourceModel(_log_model);
    // A table of fixed-height rows: a turn's new lines cost what is drawn of them. A
    // list or tree view lays out every kept line again for each insert.
    _log_view = new QTableView(this);
    _log_view->setModel(_log_filter);
    shape_log_view(*_log_view);
    layout->addWidget(_log_view, 1);

    auto* copy = new QAction(tr("Copy"), _log_view);
    copy->setShortcuts(QKeySequence::Copy);
    // Limited to the table, so the copy shortcut still works on the text of the filter and payload
    // fields when one of them has the focus.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &DiagnosticsTab::_copy_selected_lines);
    _log_view->addAction(copy);
    _log_view->setContextMenuPolicy(Qt::ActionsContextMenu);

    // The view follows new lines while it shows the newest; scrolled up, it stays.
    connect(_log_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // With a maximum of 40, a value of 40 sets the flag and 39 clears it. A bar with nothing
        // to scroll has 0 for both and counts as at the end.
        _follow_end = value >= _log_view->verticalScrollBar()->maximum();
    });
    connect(_log_filter, &QAbstractItemModel::rowsInserted, this, [this] { _follow_newest(); });

    connect(_filter_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        _log_filter->set_filter_text(text);
        _follow_newest();
        _update_log_status();
    });
    connect(_pause_button, &QPushButton::toggled, this, [this](bool paused) {
        // The model changes state first, because _update_log_status reads the paused flag and the
        // held-back count from it.
        _log_model->set_paused(paused);
        _pause_button->setText(paused ? tr("Resume") : tr("Pause"));
        // Resuming goes to the newest line even if the operator had scrolled up, as it does not
        // ask _follow_end.
        if (!paused) _log_view->scrollToBottom();
        _update_log_status();
    });
    connect(_clear_button, &QPushButton::clicked, this, [this] {
        _log_model->clear();
        _update_log_status();
    });
    connect(_save_button, &QPushButton::clicked, this, &DiagnosticsTab::_save_log);

    auto* row = new QHBoxLayout();
    _raw_payload = new QLineEdit(QStringLiteral("{\"g\":\"a\"}"), this);
    _send_raw_button = new QPushButton(tr("Send raw payload"), this);
    row->addWidget(_raw_payload);
    row->addWidget(_send_raw_button);
    layout->addLayout(row);

    connect(_send_raw_button, &QPushButton::clicked, this, &DiagnosticsTab::_send_raw);
}

// Measures one line with the view's own style and font and gives every row that height, so no row
// is measured by its content. The font has to be set before the measuring, which reads it back
// from the view.
void DiagnosticsTab::shape_log_view(QTableView& view) {
    view.horizontalHeader()->hide();
    view.verticalHeader()->hide();
    view.horizontalHeader()->setStretchLastSection(true);
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setTextElideMode(Qt::ElideRight);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStyleOptionViewItem line;
    line.initFrom(&view);
    line.font = view.font();
    line.fontMetrics = QFontMetrics(line.font);
    line.features = QStyleOptionViewItem::HasDisplay;
    // One character is enough, as just the height of the measured size is used.
    line.text = QStringLiteral("0");
    const int line_height =
        view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &line, QSize(), &view).height();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The minimum is lowered first, so that the header's own limit cannot stand above the measured
    // line height.
    view.verticalHeader()->setMinimumSectionSize(1);
    view.verticalHeader()->setDefaultSectionSize(line_height);
}

namespace {

QString cut_log_line(const QString& text) {
    if (text.size() <= DiagnosticsTab::MAX_LOG_LINE_CHARS) return text;
    QString cut = text.left(DiagnosticsTab::MAX_LOG_LINE_CHARS);
    // Never split a surrogate pair.
    if (cut.back().isHighSurrogate()) cut.chop(1);
    // The count includes a half pair chopped above: a text 10 units over the limit reports 10, or
    // 11 after the chop. The note itself comes on top of the limit.
    return cut + QStringLiteral(" … [%1 more characters]").arg(text.size() - cut.size());
}

}  // namespace

void DiagnosticsTab::_follow_newest() {
    // A hidden view is left alone; showEvent calls this again and catches up with the lines that
    // arrived meanwhile.
    if (_follow_end && _log_view->isVisible()) _log_view->scrollToBottom();
}

void DiagnosticsTab::showEvent(QShowEvent* event) {
    DeviceTab::showEvent(event);
    _follow_newest();
}

void DiagnosticsTab::append_log(const QString& text) { append_log_lines({text}); }

void DiagnosticsTab::append_log_lines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    append_log_lines(*_log_model, lines);
    // Without a pause or a filter the label is empty and stays so, which spares the update for
    // each batch of lines.
    if (_log_model->paused() || !_log_status->text().isEmpty()) _update_log_status();
}

void DiagnosticsTab::append_log_lines(LogModel& log, const QStringList& lines) {
    if (lines.isEmpty()) return;
    // Lines the view would drop at once are not even cut.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - log.capacity());
    QStringList kept;
    kept.reserve(lines.size() - first);
    for (qsizetype i = first; i < lines.size(); ++i) kept << cut_log_line(lines[i]);
    // The whole batch gets one time stamp, taken here rather than when each line came about.
    log.append(kept, QDateTime::currentMSecsSinceEpoch());
}

// Builds the label from the parts that apply, such as "Paused, 3 new · 5 of 200 lines". A filter
// of blanks adds no part, and with no parts the label becomes empty, which append_log_lines relies
// on.
void DiagnosticsTab::_update_log_status() {
    QStringList parts;
    if (_log_model->paused()) parts << tr("Paused, %1 new").arg(_log_model->held_back());
    if (!_log_filter->filter_text().trimmed().isEmpty())
        parts << tr("%1 of %2 lines").arg(_log_filter->rowCount()).arg(_log_model->rowCount());
    _log_status->setText(parts.join(QStringLiteral(" · ")));
}

void DiagnosticsTab::_copy_selected_lines() {
    QModelIndexList rows = _log_view->selectionModel()->selectedRows();
    // The selection model does not promise row order, so the rows are sorted to copy the lines as
    // they stand in the view.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : rows) lines << index.data().toString();
    // An empty selection leaves the clipboard as it was.
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void DiagnosticsTab::_save_log() {
    const QString proposed = QDir::home().filePath(
        QStringLiteral("velt-traffic-%1.log").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = _host.prompts().save_file_name(_host.dialog_parent(), tr("Save traffic log"),
                                                        proposed, tr("Log files (*.log *.txt);;All files (*)"));
    if (path.isEmpty()) return;
    // Returning here also keeps _save_lines intact for the write that is still running, whose
    // success message reads it.
    if (_save->running()) return;
    // The job renders its own copy of the lines (shared text, no reference into the model).
    auto entries = std::make_shared<const std::vector<LogEntry>>(_log_model->snapshot());
    // Kept in a member because _log_written gets just the path and the error.
    _save_lines = static_cast<qsizetype>(entries->size());
    _save->start(
        path,
        [entries] {
            QByteArray data;
            for (const LogEntry& entry : *entries) {
                data += LogModel::file_line(entry).toUtf8();
                data += '\n';
            }
            return data;
        },
        FileAccess::OwnerOnly);
}

// Defined where BackgroundWrite is a complete type, which destroying _save requires.
DiagnosticsTab::~DiagnosticsTab() = default;

void DiagnosticsTab::_log_written(const QString& path, const QString& error) {
    if (error.isEmpty()) {
        // The lines were copied before the write began, so this message is not in the saved file.
        _host.log(QStringLiteral("Traffic log saved to %1 (%2 lines)").arg(path).arg(_save_lines));
    } else {
        _host.prompts().critical(_host.dialog_parent(), tr("Cannot save traffic log"), error);
    }
    // Emitted on success and failure alike, after the log line or the error prompt.
    emit log_saved(error.isEmpty(), path, error);
}

void DiagnosticsTab::_send_raw() {
    // The bytes need a named variable, because the string_view passed to the parser refers to them
    // without owning them.
    const QByteArray text = _raw_payload->text().toUtf8();
    std::string error;
    // Read like module values: NaN and Infinity as numbers (the backend refuses to send
    // them and logs why); an integer wider than 64 bits is refused here, not rounded.
    const auto payload =
        parse_json_value(std::string_view(text.constData(), static_cast<size_t>(text.size())), &error);
    if (!payload) {
        _host.prompts().warning(_host.dialog_parent(), tr("Invalid JSON"), QString::fromStdString(error));
        return;
    }
    // Valid JSON can still be something other than an object: [1] passes the parser and is stopped
    // here, while {"g": already fails above.
    if (!payload->is_object()) {
        _host.prompts().warning(_host.dialog_parent(), tr("Invalid JSON"),
                                tr("payload must be a JSON object"));
        return;
    }
    // The result is not looked at, since the host itself tells the user when no module is
    // selected.
    _host.send(*payload);
}

}  // namespace velt
