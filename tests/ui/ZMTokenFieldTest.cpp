// Token colours and the token field's selection rules.
#include "ui/ZMTokenField.h"
#include "util/VKColorUtilities.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {
// Gives every token the same colour but fades only "old", so that colour and fading can be checked
// apart.
struct Colours : ZMTokenFieldDelegate
{
    std::optional<QColor> tokenColor(ZMTokenField *, const QVariant &) override { return QColor(200, 60, 60); }
    bool drawFadedToken(ZMTokenField *, const QVariant &object) override { return object.toString() == QLatin1String("old"); }
};
} // namespace

TEST(ZMTokenField, ColoursFromDelegateOrDefault)
{
    ZMTokenField field;
    // Taken while no delegate is set, so the colours are the defaults. The argument of
    // tokenForegroundColor() says whether the token is selected.
    const ZMTokenFieldAttachmentCell plain = field.attachmentCellForRepresentedObject(QStringLiteral("Alps"));
    EXPECT_EQ(plain.tokenForegroundColor(false), ZMTokenFieldAttachmentCell::defaultTokenColor());
    EXPECT_EQ(plain.tokenForegroundColor(true), vk_saturatedColor(ZMTokenFieldAttachmentCell::defaultTokenColor()));

    Colours colours;
    field.setDelegate(&colours);
    const ZMTokenFieldAttachmentCell faded = field.attachmentCellForRepresentedObject(QStringLiteral("old"));
    EXPECT_TRUE(faded.faded());
    EXPECT_NEAR(faded.tokenForegroundColor(false).alphaF(), 0.4, 0.01);
    EXPECT_EQ(faded.tokenForegroundColor(true), vk_saturatedColor(QColor(200, 60, 60))); // selected: saturated, not faded
    // The label contrasts with the faded colour that is really drawn, not with the delegate's full
    // one.
    EXPECT_EQ(faded.labelColor(false), vk_contrastingLabelColor(faded.tokenForegroundColor(false)));
    EXPECT_EQ(ZMTokenFieldAttachmentCell().labelColor(false), QColor(Qt::black));
}

TEST(ZMTokenField, SelectionRules)
{
    ZMTokenField field;
    field.setObjectValue({QStringLiteral("Alps"), QStringLiteral("Lake"), QStringLiteral("Summer")});
    field.resize(field.sizeHint());
    field.setSelection(0, 3);
    EXPECT_EQ(field.selectionLength(), 3); // editable: as proposed
    field.setEditable(false);
    // The same call as before, now cut from 3 tokens to 1 while its start is kept.
    field.setSelection(0, 3);
    EXPECT_EQ(field.selectionStart(), 0);
    EXPECT_EQ(field.selectionLength(), 1); // at most one token
    // A length of 0 is a bare caret, which a field that is not editable accepts too.
    field.setSelection(2, 0);
    EXPECT_EQ(field.selectionLength(), 0);

    // Focus from the keyboard puts the caret after the last token.
    field.show();
    // Selects the first token beforehand, so that the caret can reach 3, one past the last index
    // 2, only through the focus change.
    field.setSelection(0, 1);
    field.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(field.selectionStart(), 3);
    EXPECT_EQ(field.selectionLength(), 0);
}
