// Ctrl+Z and Ctrl+Shift+Z in the fields of a window whose edits are undo steps: in a field whose
// text is committed they undo and redo the window's steps; the field's own undo reaches only what
// was typed since, and a value a step gave the field is never written back unless the user types.
// Before, the field's own undo took the keys whatever was committed: Ctrl+Z after a command put an
// earlier text back into the field instead of undoing the command, and leaving the field wrote
// that text as a new step.
#include "TestSupport.h"
#include "ui/ZMFieldInput.h"
#include "ui/ZMFieldUndo.h"
#include "ui/ZMTableView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

enum class Kind { LineEdit, EditablePopUp, TextView };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::LineEdit:
        return "line edit";
    case Kind::EditablePopUp:
        return "editable pop-up";
    case Kind::TextView:
        return "text view";
    }
    return "";
}

// A window with one value, edited in a field the way the window's fields edit (the text is
// written when the user changed it, on Return or as the focus leaves; the field shows the value
// again after every change) and changed by commands; every change is one step of the window's
// Edit menu, whose Undo and Redo carry their keys and are enabled only with a step to take.
class StepsWindow : public QWidget
{
public:
    explicit StepsWindow(Kind kind)
    {
        auto *layout = new QVBoxLayout(this);
        switch (kind) {
        case Kind::LineEdit:
            m_line = new QLineEdit(this);
            field = m_line;
            break;
        case Kind::EditablePopUp: {
            auto *popUp = new QComboBox(this);
            popUp->setEditable(true);
            popUp->setInsertPolicy(QComboBox::NoInsert);
            m_line = popUp->lineEdit();
            field = popUp;
            break;
        }
        case Kind::TextView:
            m_text = new QPlainTextEdit(this);
            field = m_text;
            break;
        }
        if (m_line)
            QObject::connect(m_line, &QLineEdit::editingFinished, this, [this] { commit(); });
        else
            m_text->installEventFilter(this);
        other = new QPushButton(QStringLiteral("Other"), this);
        layout->addWidget(field);
        layout->addWidget(other);

        undoAction = new QAction(QStringLiteral("Undo"), this);
        undoAction->setShortcut(QKeySequence::Undo);
        QObject::connect(undoAction, &QAction::triggered, this, [this] { moveTo(current - 1); });
        redoAction = new QAction(QStringLiteral("Redo"), this);
        redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        QObject::connect(redoAction, &QAction::triggered, this, [this] { moveTo(current + 1); });
        addActions({undoAction, redoAction});
        show(values.value(current));
        updateActions();
    }

    QString text() const { return m_line ? m_line->text() : m_text->toPlainText(); }
    bool isModified() const { return m_line ? m_line->isModified() : m_text->document()->isModified(); }
    QString value() const { return values.value(current); }

    // A command of the window: one step.
    void command(const QString &value) { write(value); }

    // Replaces the field's text with `typed`, as the user does.
    void type(const QString &typed)
    {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, typed);
    }
    // Commits the text: Return in a line edit; a text view, where Return starts a line, is left
    // and entered again.
    void commitTyping()
    {
        if (m_line) {
            QTest::keyClick(field, Qt::Key_Return);
            return;
        }
        leave();
        field->setFocus(Qt::OtherFocusReason);
    }
    void leave() { other->setFocus(Qt::OtherFocusReason); }

    QWidget *field = nullptr;
    QPushButton *other = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
    QStringList values{QStringLiteral("A")};
    int current = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_text && event->type() == QEvent::FocusOut)
            commit();
        return QWidget::eventFilter(watched, event);
    }

private:
    void commit()
    {
        if (!isModified() || !zm_fieldTextChanged(field, text()))
            return;
        write(text());
    }
    void write(const QString &value)
    {
        values = values.mid(0, current + 1);
        values << value;
        moveTo(current + 1);
    }
    void moveTo(int step)
    {
        current = step;
        show(values.value(current));
        updateActions();
    }
    void show(const QString &value)
    {
        zm_setFieldShownText(field, value);
        if (m_line) {
            if (m_line->text() != value)
                m_line->setText(value);
            m_line->setModified(false);
        } else {
            if (m_text->toPlainText() != value)
                m_text->setPlainText(value);
            m_text->document()->setModified(false);
        }
    }
    void updateActions()
    {
        undoAction->setEnabled(current > 0);
        redoAction->setEnabled(current + 1 < values.size());
    }

    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_text = nullptr;
};

void activate(QWidget *window)
{
    window->resize(300, 200);
    window->show();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The keys as the user presses them: to the focused widget, through the window's shortcuts.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QTest::keyClick(target, key, modifiers);
}
void undoKey() { press(Qt::Key_Z, Qt::ControlModifier); }
void redoKey() { press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

const QList<Kind> kKinds{Kind::LineEdit, Kind::EditablePopUp, Kind::TextView};

// A shown, active window of `kind` in which "B" was typed over "A" and committed; the focus stays
// in the field, which keeps the text typed (and its own history with it).
void typeAndCommitB(StepsWindow *window)
{
    ZMFieldUndo::applyTo(window);
    ASSERT_NO_FATAL_FAILURE(activate(window));
    window->field->setFocus(Qt::OtherFocusReason);
    window->type(QStringLiteral("B"));
    window->commitTyping();
    ASSERT_EQ(window->values, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    ASSERT_EQ(window->text(), QStringLiteral("B"));
}

} // namespace

TEST(ZMFieldUndo, TheKeysInACommittedFieldUndoAndRedoTheWindowsStepsWhichTheFieldShows)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        StepsWindow window(kind);
        ASSERT_NO_FATAL_FAILURE(typeAndCommitB(&window));

        // A command; the focus stays in the field.
        window.command(QStringLiteral("C"));
        ASSERT_EQ(window.text(), QStringLiteral("C"));

        undoKey();
        EXPECT_EQ(window.value(), QStringLiteral("B")) << "the command is undone";
        EXPECT_EQ(window.text(), QStringLiteral("B"));
        redoKey();
        EXPECT_EQ(window.value(), QStringLiteral("C")) << "and redone";
        EXPECT_EQ(window.text(), QStringLiteral("C"));
        undoKey();
        undoKey();
        EXPECT_EQ(window.value(), QStringLiteral("A")) << "the typed value is undone too";
        EXPECT_EQ(window.text(), QStringLiteral("A"));
        EXPECT_FALSE(window.isModified());

        // Nothing more to undo: the key changes nothing, in the window or the field.
        undoKey();
        EXPECT_EQ(window.text(), QStringLiteral("A"));
        EXPECT_FALSE(window.isModified());

        // What the field shows is not written as it is left, nor after another Return.
        window.commitTyping();
        window.leave();
        EXPECT_EQ(window.values, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        EXPECT_EQ(window.current, 0);
        EXPECT_EQ(window.text(), QStringLiteral("A"));
    }
}

TEST(ZMFieldUndo, TheFieldsOwnUndoReachesOnlyWhatWasTypedSinceItsTextWasCommitted)
{
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        StepsWindow window(kind);
        ASSERT_NO_FATAL_FAILURE(typeAndCommitB(&window));

        // Typed on without moving the caret: the field's undo takes back just that.
        QTest::keyClicks(window.field, QStringLiteral("Z"));
        ASSERT_EQ(window.text(), QStringLiteral("BZ"));
        undoKey();
        EXPECT_EQ(window.text(), QStringLiteral("B"));
        EXPECT_EQ(window.value(), QStringLiteral("B")) << "nothing of the window's is undone yet";
        redoKey();
        EXPECT_EQ(window.text(), QStringLiteral("BZ")) << "the typing comes back";
        EXPECT_EQ(window.current, 1);
        undoKey();
        EXPECT_EQ(window.text(), QStringLiteral("B"));

        // All of it undone: the keys go on to the window's steps.
        undoKey();
        EXPECT_EQ(window.value(), QStringLiteral("A"));
        EXPECT_EQ(window.text(), QStringLiteral("A"));
        redoKey();
        EXPECT_EQ(window.value(), QStringLiteral("B"));
        EXPECT_EQ(window.text(), QStringLiteral("B"));
        window.leave();
        EXPECT_EQ(window.values, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        EXPECT_EQ(window.current, 1);
    }
}

namespace {

// A list whose cells count what is written into them: a model may take even the value a cell
// already has as a change.
class CountingModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role == Qt::EditRole)
            written << value.toString();
        return QStandardItemModel::setData(index, value, role);
    }
    // Changes a row's values at once, as the window's lists do after a command or an Undo: one
    // notice for the whole row.
    void changeRow(int row, const QStringList &texts)
    {
        {
            const QSignalBlocker blocker(this);
            for (int column = 0; column < texts.size(); ++column)
                item(row, column)->setText(texts.at(column));
        }
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    QStringList written;
};

} // namespace

TEST(ZMFieldUndo, AListCellBeingEditedShowsWhatAStepGaveItAndWritesOnlyWhatWasTyped)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *table = new ZMTableView(&window);
    layout->addWidget(table);
    CountingModel model(0, 2);
    model.appendRow({new QStandardItem(QStringLiteral("Harbour.jpg")), new QStandardItem(QStringLiteral("Brest"))});
    table->setModel(&model);
    int undos = 0;
    auto *undo = new QAction(QStringLiteral("Undo"), &window);
    undo->setShortcut(QKeySequence::Undo);
    QObject::connect(undo, &QAction::triggered, &window, [&] {
        ++undos;
        model.changeRow(0, {QStringLiteral("Beach.jpg"), QStringLiteral("Brest")});
    });
    window.addAction(undo);
    ZMFieldUndo::applyTo(&window);
    ASSERT_NO_FATAL_FAILURE(activate(&window));
    const QModelIndex name = model.index(0, 0);
    const auto editor = [&] { return qobject_cast<QLineEdit *>(table->indexWidget(name)); };

    // Opened and closed untouched: nothing is written.
    table->setCurrentIndex(name);
    table->edit(name);
    ASSERT_TRUE(editor());
    QTest::keyClick(editor(), Qt::Key_Return);
    QApplication::processEvents(); // the editor closes on the next turn
    EXPECT_TRUE(model.written.isEmpty()) << model.written.join(u',').toStdString();

    // Ctrl+Z in the open editor undoes the window's step; the editor shows what the step left.
    table->edit(name);
    ASSERT_TRUE(editor());
    editor()->setFocus(Qt::OtherFocusReason);
    undoKey();
    EXPECT_EQ(undos, 1);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("Beach.jpg"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(model.written.isEmpty()) << "the name shown before is not written back: " << model.written.join(u',').toStdString();
    EXPECT_EQ(name.data().toString(), QStringLiteral("Beach.jpg"));

    // Typed text is written.
    table->edit(name);
    ASSERT_TRUE(editor());
    QTest::keyClick(editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor(), QStringLiteral("Cove.jpg"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(model.written, QStringList{QStringLiteral("Cove.jpg")});
}
