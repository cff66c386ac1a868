#include "PlainText.h"

#include <QFormLayout>
#include <QTextDocument>  // Qt::mightBeRichText

namespace velt {

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Format first: the text must never be laid out as markup, not even once.
    setTextFormat(Qt::PlainText);
    setText(text);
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
