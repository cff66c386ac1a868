#include "PlainText.h"

#include <QEvent>
#include <QFormLayout>
#include <QTextDocument>  // Qt::mightBeRichText

#include <algorithm>

namespace velt {

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Format first: the text must never be laid out as markup, not even once.
    setTextFormat(Qt::PlainText);
    setText(text);
}

SteadyLabel::SteadyLabel(const QString& text, const QString& reserve, QWidget* parent)
    : PlainLabel(text, parent), _reserve(reserve) {
    setWordWrap(false);
    // Opaque: a new text repaints this label, not the widgets behind it.
    setAutoFillBackground(true);
    _fit(0);
}

void SteadyLabel::set_steady_text(const QString& text) {
    // With the size fixed, the new text asks no layout for room.
    setText(text);
    if (sizeHint().width() > width() || sizeHint().height() != height()) _fit(width());
}

void SteadyLabel::changeEvent(QEvent* event) {
    PlainLabel::changeEvent(event);
    // Another font or style measures the text anew, smaller too.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _fit(0);
}

void SteadyLabel::_fit(int min_width) {
    const QSize hint = sizeHint();
    const int reserve = fontMetrics().horizontalAdvance(_reserve) + hint.width() -
                        fontMetrics().horizontalAdvance(text());
    setFixedSize(std::max({hint.width(), min_width, reserve}), hint.height());
}

void add_plain_row(QFormLayout* form, const QString& caption, QWidget* field) {
    form->addRow(new PlainLabel(caption, form->parentWidget()), field);
}

void add_plain_row(QFormLayout* form, const QString& caption, QLayout* field) {
    form->addRow(new PlainLabel(caption, form->parentWidget()), field);
}

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Escaped, nothing in it is a tag; pre-wrap keeps blanks and line breaks as written.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace velt
