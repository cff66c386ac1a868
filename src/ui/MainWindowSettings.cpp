#include "MainWindow.h"

#include "Prompts.h"
#include "SettingsDialog.h"
#include "config/Config.h"
#include "jobs/JobController.h"

#include <exception>

namespace velt {

// Opens the connection settings and applies what the user saves.
void MainWindow::_edit_settings() {
    // The action is disabled while a job runs; a shortcut must not get around that.
    if (jobs().running()) return;
    SettingsDialog dialog(config(), this);
    dialog.setWindowModality(Qt::WindowModal);
    if (run_settings_dialog(dialog) != QDialog::Accepted) return;
    AppConfig config;
    try {
        config = dialog.value();
        save_config(config);
    } catch (const std::exception& error) {  // ConfigError, FileError
        prompts().critical(this, tr("Cannot save settings"), QString::fromStdString(error.what()));
        return;
    }
    _apply_new_config(std::move(config));
}

}  // namespace velt
