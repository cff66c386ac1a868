#include "MainWindow.h"

#include "Prompts.h"
#include "SettingsDialog.h"
#include "config/Config.h"
#include "jobs/JobController.h"
#include "util/FileWriteJob.h"
#include "util/StdoutLine.h"

#include <exception>
#include <utility>

namespace velt {

// Opens the connection settings and applies what the user saves.
void MainWindow::_edit_settings() {
    // The action is disabled while a job runs or a save is on its way; a shortcut must not get around that.
    if (jobs().running() || _config_save) return;
    SettingsDialog dialog(config(), this);
    dialog.setWindowModality(Qt::WindowModal);
    if (run_settings_dialog(dialog) != QDialog::Accepted) return;
    AppConfig config;
    QByteArray file;
    try {
        config = dialog.value();
        file = checked_config_file(config);
    } catch (const std::exception& error) {  // ConfigError
        prompts().critical(this, tr("Cannot save settings"), QString::fromStdString(error.what()));
        return;
    }
    // Written and synced on a thread of its own; the configuration takes over once it is on disk.
    _config_save = new FileWriteJob(config_path(), [file] { return file; }, FileAccess::OwnerOnly, this);
    settings_action->setEnabled(false);
    connect(_config_save, &QThread::finished, this, [this, config = std::move(config)]() mutable {
        _config_saved(std::move(config));
    });
    _config_save->start();
}

void MainWindow::_config_saved(AppConfig config) {
    if (!_config_save) return;
    _config_save->wait();
    const QString error = _config_save->error();
    delete std::exchange(_config_save, nullptr);
    settings_action->setEnabled(!jobs().running());
    if (!error.isEmpty()) {
        prompts().critical(this, tr("Cannot save settings"), error);
        return;
    }
    _apply_new_config(std::move(config));
}

void MainWindow::_finish_config_save() {
    if (!_config_save) return;
    // The file is completed; the configuration takes over at the next start.
    _config_save->disconnect(this);
    _config_save->wait();
    // No box opens any more: a failure goes to standard output.
    const QString error = _config_save->error();
    if (!error.isEmpty()) write_stdout_line(QStringLiteral("Cannot save settings: %1").arg(error));
    delete std::exchange(_config_save, nullptr);
}

}  // namespace velt
