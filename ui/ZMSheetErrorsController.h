#pragma once
// The sheet that lists a sheet's errors once after it ended with OK: one row per error in the
// order of registration, the message in bold with its detail below; rows cannot be selected.
// Begun and ended like any sheet; its own return code does not change what follows.

#include "ui/ZMSheetController.h"

#include <QTableWidget>

class ZMSheetErrorsController : public ZMSheetController
{
    Q_OBJECT
public:
    ZMSheetErrorsController(const ZMSheetContext &context, const QList<ZMSheetError> &sheetErrors,
                            QObject *parent = nullptr);

    QList<ZMSheetError> sheetErrors() const { return m_sheetErrors; }
    QTableWidget *tableView() const { return m_tableView; }

protected:
    QDialog *createWindow() override;

private:
    const QList<ZMSheetError> m_sheetErrors;
    QPointer<QTableWidget> m_tableView;
};
