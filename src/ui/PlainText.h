#pragma once
// Text from modules, the broker or files is shown as it is, never as markup. Qt's
// automatic text format renders anything that looks like HTML and loads the images
// it names (any local file, /dev/zero included), so every label, form caption and
// tooltip of the program is made here.

#include <QLabel>
#include <QString>

class QFormLayout;
class QLayout;
class QWidget;

namespace velt {

// A label that shows its text literally, whatever the text looks like.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

// A one-line PlainLabel for a value that changes while nothing else does ("Last
// seen" ages every second). Its size is fixed and grows only when a text no longer
// fits, so a new text repaints the label alone: a label whose size may change makes
// every layout up to the window recompute and the whole window repaint.
class SteadyLabel : public PlainLabel {
    Q_OBJECT
public:
    // `reserve`: the widest text expected often, so that the label rarely has to grow.
    SteadyLabel(const QString& text, const QString& reserve, QWidget* parent = nullptr);

    void set_steady_text(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    // Fixes the size to the current text's, never narrower than `min_width` or the reserve.
    void _fit(int min_width);

    QString _reserve;
};

// A form row whose caption is a PlainLabel (QFormLayout's own captions take markup).
void add_plain_row(QFormLayout* form, const QString& caption, QWidget* field);
void add_plain_row(QFormLayout* form, const QString& caption, QLayout* field);

// Tooltip text that shows `text` literally. Qt shows a tooltip as rich text when it
// might be some, so such a text is escaped into rich text that renders as written.
QString plain_tooltip(const QString& text);

}  // namespace velt
