// Loaded into a running velt-ui as a Qt generic plugin (QT_QPA_GENERIC_PLUGINS) by
// the tests that interrupt the program during a job. It sees the program only
// through Qt, as a user would: it waits for a connected module, starts an upload
// (on the Firmware tab, or for every module in the batch dialog, answering the
// confirmation with Yes) and prints one "driver: {what}" line per step. Any other
// message box is printed as "driver: box {title}|{text}" and closed after a moment,
// as a user would.
//   VELT_DRIVER_ARCHIVE  the archive to upload
//   VELT_DRIVER_MODE     "firmware" (default) or "batch"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int POLL_MS = 50;

void report(const QString& line) {
    std::printf("driver: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

template <typename T>
T* child_with_text(QWidget* parent, const QString& text) {
    for (T* child : parent->findChildren<T*>()) {
        if (child->text() == text) return child;
    }
    return nullptr;
}

QMainWindow* main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<QMainWindow*>(widget); main && main->isVisible()) return main;
    }
    return nullptr;
}

// The view beside the label "Modules".
QAbstractItemView* module_list(QMainWindow* window) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text() != QLatin1String("Modules") || !label->parentWidget()) continue;
        if (auto* view = label->parentWidget()->findChild<QAbstractItemView*>()) return view;
    }
    return nullptr;
}

class JobDriver : public QObject {
public:
    JobDriver() {
        _batch = qEnvironmentVariable("VELT_DRIVER_MODE") == QLatin1String("batch");
        _archive = qEnvironmentVariable("VELT_DRIVER_ARCHIVE");
        connect(&_poll, &QTimer::timeout, this, [this] { _step(); });
        // A timer of its own: the step's timer does not fire again while a step
        // waits in a box's event loop.
        connect(&_box_poll, &QTimer::timeout, this, [this] { _watch_boxes(); });
        // Created while the application object is being built: the loop runs later.
        QMetaObject::invokeMethod(
            this,
            [this] {
                _poll.start(POLL_MS);
                _box_poll.start(POLL_MS);
            },
            Qt::QueuedConnection);
        report(QStringLiteral("loaded"));
    }

private:
    enum class State { Connecting, Uploading, Watching };

    void _step() {
        QMainWindow* window = main_window();
        if (!window) return;
        switch (_state) {
            case State::Connecting:
                if (_ready(window)) {
                    _state = State::Uploading;
                    _batch ? _start_batch(window) : _start_single(window);  // may return only later
                }
                return;
            case State::Uploading:
                if (_bar && _bar->value() > _bar->minimum() && _bar->format().contains(QLatin1String("bytes"))) {
                    _state = State::Watching;
                    report(QStringLiteral("uploading"));
                }
                return;
            case State::Watching:
                return;
        }
    }

    // A module in the list and the connection up.
    bool _ready(QMainWindow* window) {
        QAbstractItemView* list = module_list(window);
        if (!list || !list->model() || list->model()->rowCount() == 0) return false;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("● "))) return true;
        }
        return false;
    }

    void _start_single(QMainWindow* window) {
        QAbstractItemView* list = module_list(window);
        list->setCurrentIndex(list->model()->index(0, 0));
        auto* tabs = window->findChild<QTabWidget*>();
        QWidget* page = nullptr;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == QLatin1String("Firmware")) page = tabs->widget(i);
        }
        if (!page) return report(QStringLiteral("FAIL no Firmware tab"));
        tabs->setCurrentWidget(page);
        page->findChild<QLineEdit*>()->setText(_archive);
        _bar = page->findChild<QProgressBar*>();
        report(QStringLiteral("starting upload"));
        child_with_text<QPushButton>(page, QStringLiteral("Upload archive"))->click();
    }

    void _start_batch(QMainWindow* window) {
        QAction* batch = nullptr;
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text() == QLatin1String("Batch")) batch = action;
        }
        if (!batch) return report(QStringLiteral("FAIL no Batch action"));
        batch->trigger();
        QWidget* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowTitle() == QLatin1String("Batch operations")) dialog = widget;
        }
        if (!dialog) return report(QStringLiteral("FAIL no batch dialog"));
        dialog->findChild<QLineEdit*>()->setText(_archive);
        _bar = dialog->findChild<QProgressBar*>();
        child_with_text<QPushButton>(dialog, QStringLiteral("Select all"))->click();
        _confirm = QStringLiteral("Batch upload");
        report(QStringLiteral("starting batch upload"));
        // Returns after the confirmation, which _watch_boxes answers.
        child_with_text<QPushButton>(dialog, QStringLiteral("Upload archive"))->click();
    }

    void _watch_boxes() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || _seen.contains(box)) continue;
            _seen.insert(box);
            if (!_confirm.isEmpty() && box->windowTitle() == _confirm) {
                _confirm.clear();
                QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Yes)->click(); });
                continue;
            }
            report(QStringLiteral("box %1|%2").arg(box->windowTitle(), box->text()));
            QTimer::singleShot(500, box, [box] { box->close(); });
        }
    }

    bool _batch = false;
    QString _archive;
    QString _confirm;
    QTimer _poll;
    QTimer _box_poll;
    State _state = State::Connecting;
    QProgressBar* _bar = nullptr;
    QSet<QObject*> _seen;
};

}  // namespace

class JobDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "JobDriver.json")
public:
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QLatin1String("veltjobdriver"), Qt::CaseInsensitive) != 0) return nullptr;
        return new JobDriver;
    }
};

#include "JobDriver.moc"
