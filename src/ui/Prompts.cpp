#include "Prompts.h"

#include <QFileDialog>
#include <QPushButton>

namespace velt {

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QMessageBox::StandardButton QtPrompts::question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton default_button) {
    return QMessageBox::question(parent, title, text, buttons, default_button);
}

int QtPrompts::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                      const QStringList& buttons, int default_index) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton*> pushed;
    for (const QString& label : buttons) pushed.append(box.addButton(label, QMessageBox::AcceptRole));
    if (default_index >= 0 && default_index < pushed.size()) box.setDefaultButton(pushed[default_index]);
    box.exec();
    return static_cast<int>(pushed.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompts::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

}  // namespace velt
