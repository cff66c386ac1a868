#pragma once
// Program name, version, the open-source components and their licences.

#include <QDialog>

class QPushButton;
class QTextBrowser;

namespace velt {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    // `version` stands in for the program's version (tests).
    AboutDialog(QWidget* parent, const QString& version);

    // The credits list, one item per component the build links.
    static QString credits_html();

    QTextBrowser* credits_browser() const { return _credits; }
    QPushButton* license_files_button() const { return _license_files; }
    QPushButton* about_qt_button() const { return _about_qt; }

private:
    void _open_license_files();

    QTextBrowser* _credits = nullptr;
    QPushButton* _license_files = nullptr;
    QPushButton* _about_qt = nullptr;
};

}  // namespace velt
