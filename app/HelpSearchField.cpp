/*
 * A line edit that reports two moments through one signal: Return with the current text, and the
 * text becoming empty by whatever means.
 */
#include "app/HelpSearchField.h"

HelpSearchField::HelpSearchField(QWidget *parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("helpSearchField"));
    setPlaceholderText(tr("Search"));
    setClearButtonEnabled(true);
    connect(this, &QLineEdit::returnPressed, this, [this] { emit searchRequested(text()); });
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            emit searchRequested(text);
    });
}
