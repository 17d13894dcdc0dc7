// Completing and acting text fields: whole-text completion, the Right arrow that refuses a
// proposed completion, the editor's button that abandons the edit, and link-like labels.
#include "ui/ZMAutoCompletingTextFieldCell.h"
#include "ui/ZMAutoCompletingTextFieldEditor.h"
#include "ui/ZMClickableTextField.h"
#include "ui/ZMEditorActionTextFieldCell.h"
#include "ui/ZMEditorActionTextView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Item views put their editors among the viewport's children. Hidden ones are skipped because a
// closed editor is deleted later, so it can still be a child for a while after the edit has ended.
// A null result therefore means that no edit is open.
QLineEdit *openEditor(QTableView &view)
{
    for (QLineEdit *edit : view.viewport()->findChildren<QLineEdit *>())
        if (edit->isVisible())
            return edit;
    return nullptr;
}

// Notes each call together with the state of the view at that moment, so that a test can tell what
// had happened before the action arrived from what happened after it.
class ActionReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QObject *> senders;
    QString valueWhenCalled;
    bool editingWhenCalled = false;
    // Optional: where it stays null, as in the standalone and clickable tests, only the sender is
    // recorded.
    QPointer<QTableView> view;
public slots:
    // The tests give this slot to the controls as the string "chooseLocation", so renaming it
    // breaks them at run time, not at compile time.
    void chooseLocation(QObject *sender)
    {
        senders.append(sender);
        if (view) {
            valueWhenCalled = view->model()->index(0, 0).data().toString();
            editingWhenCalled = openEditor(*view) != nullptr;
        }
    }
};

// Starts by refusing. The test flips `enable` between two edits to see both states of the button.
struct RefusingDelegate : ZMEditorActionTextFieldCellDelegate
{
    bool enable = false;
    bool editorActionTextFieldCellShouldEnableButton(ZMEditorActionTextFieldCell *) override { return enable; }
};

QPixmap image(int w, int h)
{
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::blue);
    return pixmap;
}

} // namespace

TEST(ZMAutoCompletingTextFieldEditor, CompletionRangeStartsAtTheBeginning)
{
    using Range = QPair<qsizetype, qsizetype>;
    // The range runs from 0 over the sum of both arguments: 5 + 3 = 8, and 0 + 4 = 4. "New Y"
    // completed to "New York" is the first case, with 5 characters typed and 3 proposed.
    EXPECT_EQ(ZMAutoCompletingTextFieldEditor::rangeForUserCompletion(5, 3), Range(0, 8));
    EXPECT_EQ(ZMAutoCompletingTextFieldEditor::rangeForUserCompletion(0, 4), Range(0, 4));
}

TEST(ZMAutoCompletingTextFieldEditor, CompletesBothWordsAndRightArrowKeepsTheTypedText)
{
    ZMAutoCompletingTextFieldEditor editor;
    auto *completer = new QCompleter(QStringList{QStringLiteral("New York"), QStringLiteral("New Zealand"),
                                                 QStringLiteral("York")},
                                     &editor);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    editor.setCompleter(completer);
    editor.show();
    editor.activateWindow();
    // Focus has to be in place before the keys are sent, since a QLineEdit connects to its
    // completer's signals when it gains focus.
    editor.setFocus();
    QApplication::processEvents();

    QTest::keyClicks(&editor, QStringLiteral("New Y"));
    // The whole text is completed, not its last word ("York" alone is not proposed).
    EXPECT_EQ(editor.text(), QStringLiteral("New York"));
    // The field shows 8 characters, but only the 5 typed ones count as the user's; "ork" is still
    // a proposal.
    EXPECT_EQ(editor.typedText(), QStringLiteral("New Y"));
    ASSERT_TRUE(editor.hasProposedCompletion());

    QTest::keyClick(&editor, Qt::Key_Right);
    // Right drops the proposed "ork" instead of accepting it, and the caret stays at 5, behind
    // what was typed.
    EXPECT_EQ(editor.text(), QStringLiteral("New Y"));
    EXPECT_EQ(editor.cursorPosition(), 5);

    // A selection the user made is no completion: Right moves the caret as usual.
    editor.setText(QStringLiteral("Old Town"));
    // Selects "Town", characters 4 to 7, which reaches the end of the text just as a proposed
    // completion would. The editor must tell the two apart by more than the position of the
    // selection.
    editor.setSelection(4, 4);
    EXPECT_FALSE(editor.hasProposedCompletion());
    QTest::keyClick(&editor, Qt::Key_Right);
    EXPECT_EQ(editor.text(), QStringLiteral("Old Town"));
}

TEST(ZMAutoCompletingTextFieldCell, EditorsOfferTheCellsCompletions)
{
    ZMAutoCompletingTextFieldCell cell;
    QWidget parent;
    QStandardItemModel model(1, 1);
    // Declared after `parent`, so the editor is deleted first. In the other order `parent` would
    // delete its child and the pointer would then delete it again.
    std::unique_ptr<QWidget> plain(cell.createEditor(&parent, {}, model.index(0, 0)));
    auto *editor = qobject_cast<ZMAutoCompletingTextFieldEditor *>(plain.get());
    ASSERT_TRUE(editor);
    // Without a provider the editor gets no completer at all, not one with an empty list.
    EXPECT_EQ(editor->completer(), nullptr);

    // The provider is set before the second editor is created, and only that new editor is
    // expected to carry the list.
    cell.setCompletionsProvider([](const QModelIndex &) { return QStringList{QStringLiteral("Berlin")}; });
    std::unique_ptr<QWidget> completing(cell.createEditor(&parent, {}, model.index(0, 0)));
    auto *withCompleter = qobject_cast<ZMAutoCompletingTextFieldEditor *>(completing.get());
    ASSERT_TRUE(withCompleter && withCompleter->completer());
    auto *list = qobject_cast<QStringListModel *>(withCompleter->completer()->model());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->stringList(), QStringList{QStringLiteral("Berlin")});
}

// The completion list of a narrow column was as narrow as the column ("Zer…"): typed into, it
// shows its names whole.
TEST(ZMAutoCompletingTextFieldCell, TheCompletionListShowsItsNamesWhole)
{
    ZMAutoCompletingTextFieldCell cell;
    const QString longest = QStringLiteral("Zermatt-Riffelalp Resort");
    cell.setCompletionsProvider([&](const QModelIndex &) { return QStringList{QStringLiteral("Zernez"), longest}; });
    QWidget parent;
    parent.resize(300, 200);
    QStandardItemModel model(1, 1);
    auto *editor = qobject_cast<ZMAutoCompletingTextFieldEditor *>(cell.createEditor(&parent, {}, model.index(0, 0)));
    ASSERT_TRUE(editor);
    // At 40 pixels the field is much narrower than `longest`, so a list that took the width of its
    // field would fail the check below.
    editor->setGeometry(0, 0, 40, 20);
    parent.show();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Zer"));
    QAbstractItemView *popup = editor->completer()->popup();
    // The list is a window of its own and need not be up as soon as the last key is handled, hence
    // the wait of up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 2000));
    // Measures the viewport, not the popup, because a frame or scroll bar takes space that the
    // names can't use.
    EXPECT_GE(popup->viewport()->width(), popup->fontMetrics().horizontalAdvance(longest));
    popup->hide();
}

TEST(ZMEditorActionTextView, ButtonFrame)
{
    struct Case
    {
        QSizeF bounds;
        QSizeF image;
        QRectF expected;
    };
    // The image sits at the right edge, so x is the bounds' width less the image's width: 100 - 16
    // = 84. With d as half the spare height, 20 - 16 gives d = 2 and y = 1, while d = 0 stays at
    // 0. A 20 x 20 image in a height of 10 shrinks to 10 x 10, so x = 90. Without width it keeps
    // its size: x = 0 - 20, y = (10 - 20) / 2 = -5.
    const QList<Case> cases = {
        {QSizeF(100, 20), QSizeF(16, 16), QRectF(84, 1, 16, 16)},  // d = 2: one pixel higher
        {QSizeF(100, 24), QSizeF(16, 16), QRectF(84, 3, 16, 16)},  // d = 4
        {QSizeF(100, 16), QSizeF(16, 16), QRectF(84, 0, 16, 16)},  // d = 0
        {QSizeF(100, 10), QSizeF(20, 20), QRectF(90, 0, 10, 10)},  // scaled down to the height
        {QSizeF(0, 10), QSizeF(20, 20), QRectF(-20, -5, 20, 20)},  // no width yet: not scaled
        {QSizeF(100, 20), QSizeF(), QRectF()},                     // no image
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMEditorActionTextView::editorButtonRectForBounds(c.bounds, c.image), c.expected)
            << c.bounds.width() << "x" << c.bounds.height();
}

TEST(ZMEditorActionTextFieldCell, ButtonFollowsTheDelegateAndAbandonsTheEdit)
{
    QTableView view;
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("Paris"));
    view.setModel(&model);
    // The view is given as parent because setItemDelegate() does not take ownership.
    auto *cell = new ZMEditorActionTextFieldCell(&view);
    ActionReceiver receiver;
    receiver.view = &view;
    RefusingDelegate delegate;
    cell->setEditorActionDelegate(&delegate);
    cell->setEditorButtonImage(image(12, 12));
    cell->setEditorButtonToolTip(QStringLiteral("Choose a place"));
    cell->setEditorButtonTarget(&receiver);
    cell->setEditorButtonAction("chooseLocation");
    view.setItemDelegate(cell);
    view.setColumnWidth(0, 150);
    view.resize(300, 200);
    view.show();
    view.activateWindow();
    QApplication::processEvents();

    view.edit(model.index(0, 0));
    auto *editor = qobject_cast<ZMEditorActionTextView *>(openEditor(view));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->editorActionTextFieldCell(), cell);
    ASSERT_TRUE(editor->button(false));
    EXPECT_FALSE(editor->button(false)->isEnabled()); // the delegate says no
    EXPECT_EQ(editor->button(false)->toolTip(), QStringLiteral("Choose a place"));
    // Ends the first edit, so that the next edit() opens a new editor, whose button reflects the
    // delegate's changed answer.
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();

    delegate.enable = true;
    view.edit(model.index(0, 0));
    // The earlier pointer belongs to the closed editor, so it is fetched anew.
    editor = qobject_cast<ZMEditorActionTextView *>(openEditor(view));
    ASSERT_TRUE(editor);
    QToolButton *button = editor->button(false);
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    editor->setFocus();
    // With everything selected, the keys replace "Paris" instead of adding to it. The edit now
    // holds an uncommitted "Rome" that the button has to discard.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Rome"));
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();

    // Compares the address only: the button went with its closed editor and must not be
    // dereferenced here.
    EXPECT_EQ(receiver.senders, (QList<QObject *>{button}));
    EXPECT_FALSE(receiver.editingWhenCalled); // the edit was gone before the action
    // Had the click committed the edit, the model would have read "Rome" during the action; the
    // next check covers the time after it.
    EXPECT_EQ(receiver.valueWhenCalled, QStringLiteral("Paris"));
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("Paris"));
    EXPECT_EQ(openEditor(view), nullptr);
}

// Here the editor is used without a cell or a view, so there is no model to fall back on and the
// editor itself has to bring back the old text.
TEST(ZMEditorActionTextView, StandaloneButtonRestoresTheTextOfTheEditsStart)
{
    QWidget window;
    ActionReceiver receiver;
    auto *editor = new ZMEditorActionTextView(&window);
    editor->setText(QStringLiteral("Paris"));
    editor->setEditorButtonImage(image(12, 12));
    editor->setEditorButtonTarget(&receiver);
    editor->setEditorButtonAction("chooseLocation");
    editor->resize(150, 22);
    window.show();
    window.activateWindow();
    QApplication::processEvents();

    // Never edited: the text stays.
    QTest::mouseClick(editor->button(false), Qt::LeftButton);
    EXPECT_EQ(editor->text(), QStringLiteral("Paris"));

    editor->setFocus();
    QApplication::processEvents();
    // Gives the next click something to undo: the text goes from "Paris" to "Rome" and back to
    // "Paris".
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Rome"));
    EXPECT_EQ(editor->text(), QStringLiteral("Rome"));
    QTest::mouseClick(editor->button(false), Qt::LeftButton);
    EXPECT_EQ(editor->text(), QStringLiteral("Paris"));
    // Both clicks sent the action, including the first one, which had no edit to abandon.
    EXPECT_EQ(receiver.senders.size(), 2);
}

TEST(ZMClickableTextField, ReleaseSendsTheActionWhenSomebodyTakesIt)
{
    QWidget window;
    ActionReceiver receiver;
    auto *field = new ZMClickableTextField(&window);
    field->setText(QStringLiteral("Open in map"));
    window.show();
    QTest::mouseClick(field, Qt::LeftButton); // no action: nothing to send
    field->setAction("chooseLocation");
    QTest::mouseClick(field, Qt::LeftButton); // no target, nobody up the chain takes it
    field->setTarget(&receiver);
    QTest::mouseClick(field, Qt::LeftButton);
    // Exactly one entry: of the three clicks only the last had both an action and a target. The
    // field passes itself as the sender.
    EXPECT_EQ(receiver.senders, (QList<QObject *>{field}));
}

#include "ZMTextFieldsTest.moc"
