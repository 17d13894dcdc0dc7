/*
 * A combo box that passes its placeholder through the application's translators before showing it.
 */
#include "ui/ZMWorkaroundPopUpButton.h"

#include <QCoreApplication>

ZMWorkaroundPopUpButton::ZMWorkaroundPopUpButton(QWidget *parent) : QComboBox(parent) {}

void ZMWorkaroundPopUpButton::setNullPlaceholder(const QString &placeholder)
{
    const QByteArray key = placeholder.toUtf8();
    setPlaceholderText(QCoreApplication::translate("ZMWorkaroundPopUpButton", key.constData()));
}
