#pragma once
// The program's standard way of showing an error in an alert (critical icon, one "OK" button).
// With a custom message that message is the headline and the error's text the details ("An
// unknown error occurred." when it has none); without one the headline is "An error occurred"
// and the details are the error's text, else its failure reason, else "Unknown error.". The
// error's text is its message, followed by a blank line and its recovery suggestion when it has
// one.

#include "platform/Error.h"

#include <QString>

class QMessageBox;
class QWidget;

struct ZMErrorAlertTexts
{
    QString messageText;
    QString informativeText;
};

// The user-info key of an error's failure reason.
inline const QString ZMFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");

// The alert's texts for an error and an optional custom message.
ZMErrorAlertTexts zm_errorAlertTexts(const Error &error, const QString &customMessage = {});

// Makes the alert (not shown).
QMessageBox *zm_errorAlert(const Error &error, const QString &customMessage, QWidget *parent);

// Shows the alert: as a sheet (window-modal, not waited for) on `window` and returns it, or,
// without a window, application-modal until the user closes it, returning nullptr.
QMessageBox *presentErrorAlert(const Error &error, const QString &customMessage = {}, QWidget *window = nullptr);
