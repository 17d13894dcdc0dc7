/*
 * An error passes through three steps here, each built on the one before: its texts, an unshown
 * message box holding them, and the box on screen. Deletion on close is set only in the last step,
 * so a box taken from the middle one stays with its parent or caller.
 */
#include "ui/ZMErrorAlert.h"

#include "ui/ZMAlertQueue.h"

#include "util/Formatter.h"

#include <QMessageBox>

ZMErrorAlertTexts zm_errorAlertTexts(const Error &error, const QString &customMessage)
{
    QString text = error.message();
    const QString suggestion = error.recoverySuggestion();
    if (!suggestion.isEmpty())
        text = text.isEmpty() ? suggestion : text + QStringLiteral("\n\n") + suggestion;

    ZMErrorAlertTexts texts;
    // The failure reason is not consulted on this path; it serves only as a fallback when there is
    // no headline from the caller.
    if (!customMessage.isEmpty()) {
        texts.messageText = customMessage;
        texts.informativeText = !text.isEmpty() ? text : zm_localizedString("An unknown error occurred.");
        return texts;
    }
    texts.messageText = zm_localizedString("An error occurred");
    const QString reason = error.userInfo().value(ZMFailureReasonKey).toString();
    texts.informativeText = !text.isEmpty() ? text : !reason.isEmpty() ? reason : zm_localizedString("Unknown error.");
    return texts;
}

QMessageBox *zm_errorAlert(const Error &error, const QString &customMessage, QWidget *parent)
{
    const ZMErrorAlertTexts texts = zm_errorAlertTexts(error, customMessage);
    auto *alert = new QMessageBox(parent);
    alert->setIcon(QMessageBox::Critical);
    alert->setText(texts.messageText);
    alert->setInformativeText(texts.informativeText);
    alert->setStandardButtons(QMessageBox::NoButton);
    alert->addButton(zm_localizedString("OK"), QMessageBox::AcceptRole);
    return alert;
}

QMessageBox *presentErrorAlert(const Error &error, const QString &customMessage, QWidget *window)
{
    QMessageBox *alert = zm_errorAlert(error, customMessage, window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (window) {
        alert->setWindowModality(Qt::WindowModal);
        ZMAlertQueue::open(alert, window);
        return alert;
    }
    // QDialog::exec deletes a dialog marked WA_DeleteOnClose before it returns, so the pointer is
    // dead afterwards and must not be handed out.
    alert->exec();
    return nullptr;
}
