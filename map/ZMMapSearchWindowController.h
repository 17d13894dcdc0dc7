#pragma once
// The search field's results window of the map pane.

#include <QObject>
#include <QPointer>

class QLineEdit;
class ZMMapViewController;

class ZMMapSearchWindowController : public QObject
{
    Q_OBJECT
public:
    ZMMapSearchWindowController(QLineEdit *searchField, ZMMapViewController *delegate);
    ~ZMMapSearchWindowController() override;

    bool requiresValidLocation() const { return m_requiresValidLocation; }
    void setRequiresValidLocation(bool flag) { m_requiresValidLocation = flag; }

private:
    QPointer<QLineEdit> m_searchField;
    ZMMapViewController *m_delegate = nullptr;
    bool m_requiresValidLocation = true;
};
