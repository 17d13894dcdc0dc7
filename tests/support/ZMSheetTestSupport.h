#pragma once
// Shared pieces of the sheet tests: a project window with a real project store and undo
// manager, a page of a chosen size that records its hooks, a capture of logged lines, and
// saving a picture of a window for review.

#include "model/Image.h"
#include "platform/OperationQueue.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/ZMSheetContext.h"
#include "ui/ZMSheetViewController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QAbstractSpinBox>
#include <QAnimationDriver>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace zmsheettest {

using zmtest::settle;
using zmtest::waitFor;

// Lines logged while it lives.
class LogCapture
{
public:
    LogCapture() { s_current = this; m_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(m_previous); s_current = nullptr; }
    QStringList lines;
    int count(const QString &line) const { return int(lines.count(line)); }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_current)
            s_current->lines.append(message);
    }
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// A project: store, undo manager and a shown main window.
struct Project
{
    ModelFixture model;
    UndoManager undo;
    QMainWindow window;
    int sheetsBegun = 0;
    int sheetsEnded = 0;

    Project()
    {
        model.context->setUndoManager(&undo);
        window.setWindowTitle(QStringLiteral("Project"));
        window.setCentralWidget(new QLabel(QStringLiteral("Photos")));
        window.setGeometry(200, 150, 900, 650);
        window.show();
    }

    ZMSheetContext sheetContext()
    {
        ZMSheetContext context;
        context.window = &window;
        context.undoManager = &undo;
        context.managedObjectContext = model.context.get();
        context.willBeginSheet = [this] { ++sheetsBegun; };
        context.didEndSheet = [this] { ++sheetsEnded; };
        return context;
    }

    Image *insertPhoto(const QString &name)
    {
        Image *image = model.context->insert<Image>();
        image->setValue(QStringLiteral("name"), name);
        return image;
    }

    int photoCount() { return int(model.all<Image>().size()); }
};

// A page of a fixed fitting size that records its hooks in a shared log.
class TestPage : public ZMSheetViewController
{
    Q_OBJECT
public:
    TestPage(const QString &name, QSize size, std::shared_ptr<QStringList> log)
        : m_name(name), m_size(size), m_log(std::move(log))
    {
    }
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

    void sheetViewWillBeAddedToWindow(QDialog *w) override { note("added"); ZMSheetViewController::sheetViewWillBeAddedToWindow(w); }
    void sheetViewWillAppear(bool a) override { note("willAppear"); ZMSheetViewController::sheetViewWillAppear(a); }
    void sheetViewDidAppear(bool a) override { note("didAppear"); ZMSheetViewController::sheetViewDidAppear(a); }
    void sheetViewWillDisappear(bool a) override { note("willDisappear"); ZMSheetViewController::sheetViewWillDisappear(a); }
    void sheetViewDidDisappear(bool a) override { note("didDisappear"); ZMSheetViewController::sheetViewDidDisappear(a); }

    int actions = 0;

    // Gives the page a Cancel button, its escape button, and returns it.
    QPushButton *addCancelButton()
    {
        loadViewIfNeeded();
        auto *button = new QPushButton(QStringLiteral("Cancel"), this);
        layout()->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, button] { cancel(button); });
        setEscapeButton(button);
        return button;
    }

public slots:
    void pageAction(QObject *) { ++actions; }

protected:
    void loadView() override
    {
        auto *layout = new QHBoxLayout(this);
        layout->addWidget(new QLabel(m_name, this));
    }

private:
    void note(const char *hook)
    {
        if (m_log)
            m_log->append(m_name + QLatin1Char(':') + QLatin1String(hook));
    }
    QString m_name;
    QSize m_size;
    std::shared_ptr<QStringList> m_log;
};

// A progress page of class `Page` whose queue runs one operation at a time.
template <class Page>
class OneWorkerPage : public Page
{
protected:
    OperationQueue *createOperationQueue() override
    {
        auto *queue = new OperationQueue;
        queue->setMaxConcurrentOperationCount(1);
        return queue;
    }
};

// While it lives, animations stand still at their start (a push's fade never ends): what a sheet
// does during a push is seen without racing the clock.
class FrozenAnimations : public QAnimationDriver
{
public:
    FrozenAnimations() { install(); }
    ~FrozenAnimations() override { uninstall(); }
    qint64 elapsed() const override { return 0; }
};

// Saves a picture of `widget` as <build>/screenshots/<name>.png; returns the path.
inline QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString path = zmtest::screenshotPath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}

// The last shown dialog among the top-level windows (a sheet or an alert), or none.
inline QDialog *shownDialog()
{
    QDialog *shown = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            shown = dialog;
    return shown;
}

// Empties a number field as a user does: into it, select all, delete, Tab away.
inline void emptyByTyping(QAbstractSpinBox *field)
{
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Tab);
}

} // namespace zmsheettest
