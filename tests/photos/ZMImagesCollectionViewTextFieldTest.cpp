#include <gtest/gtest.h>

#include "TestSupport.h"
#include "photos/ZMImagesCollectionViewTextField.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPalette>

namespace {

// Every UTF-16 unit 10 points wide, except 'i' (8.1) and 'j' (8.0), so that tests can set exact widths.
double unitWidths(const QString &text)
{
    double width = 0;
    for (QChar c : text)
        width += c == u'i' ? 8.1 : c == u'j' ? 8.0 : 10.0;
    return width;
}

ZMImagesCollectionViewTextField fieldAt(double width, const QString &name, double height = 34)
{
    ZMImagesCollectionViewTextField field(unitWidths);
    field.setBounds(QRectF(0, 0, width, height));
    field.setNameString(name);
    field.layout();
    return field;
}

} // namespace

TEST(ZMImagesCollectionViewTextFieldTest, FirstLineEndsAfterASeparatorThatWastesLittle)
{
    struct Case {
        QString name;
        double width;
        QString first;
        QString second;
    };
    const Case cases[] = {
        // At most 20 units fit (200 < 205, 210 does not): the underscore at 16 ends the line.
        {"IMG_2023_holiday_beach.jpg", 205, "IMG_2023_holiday_", "beach.jpg"},
        // The last separator is at 3, less than 2/3 of 20: the line ends inside the word.
        {"IMG_2023holidaybeachphoto.jpg", 205, "IMG_2023holidaybeach", "photo.jpg"},
        // A separator at position 2 never ends the line.
        {"ab_cdefghijkl", 55, "ab_cd", "efghijkl"},
        // Exactly as wide as the field: one line.
        {"abcdefghij", 100, "abcdefghij", ""},
        // Never inside a surrogate pair: 4 units fit, the cut moves back before the emoji.
        {QString::fromUtf8("abc😀😀😀😀"), 45, "abc", QString::fromUtf8("😀😀😀😀")},
        // Nor between a letter and its combining accent.
        {QString::fromUtf8("abce\u0301fghijkl"), 45, "abc", QString::fromUtf8("e\u0301fghijkl")},
        {"", 100, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ZMImagesCollectionViewTextField field(unitWidths);
        QString rest;
        double firstWidth = -1;
        EXPECT_EQ(field.wrappedName(c.name, c.width, &rest, &firstWidth), c.first);
        EXPECT_EQ(rest, c.second);
        EXPECT_EQ(rest.isNull(), c.second.isEmpty());
        EXPECT_DOUBLE_EQ(firstWidth, unitWidths(c.first));
    }
}

TEST(ZMImagesCollectionViewTextFieldTest, SecondLineIsShortenedInTheMiddle)
{
    struct Case {
        QString line;
        double width;
        QString result;
    };
    const Case cases[] = {
        {"abcdefghij", 100, "abcdefghij"},          // fits
        {"abcdefghij", 90, "abc…fghij"},            // the first candidate
        {"abcdefghij", 60, "a…hij"},                // abc…fghij, ab…ghij, a…hij
        {"abcdefghij", 25, "abcdefghij"},           // not even "…ij" fits: unshortened
        {"ab", 5, "ab"},                             // two units are never shortened
        {QString::fromUtf8("ab😀😀😀cd"), 75, QString::fromUtf8("ab…😀cd")}, // whole characters removed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        ZMImagesCollectionViewTextField field(unitWidths);
        double fitted = -1;
        const QString result = field.middleTruncatedLine(c.line, c.width, &fitted);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(result.isValidUtf16());
        EXPECT_DOUBLE_EQ(fitted, unitWidths(c.result));
    }
}

TEST(ZMImagesCollectionViewTextFieldTest, ReflowsOnlyWhenNameOrWidthChange)
{
    ZMImagesCollectionViewTextField field = fieldAt(205, "IMG_2023_holiday_beach.jpg");
    EXPECT_EQ(field.firstLine(), "IMG_2023_holiday_");
    EXPECT_EQ(field.secondLine(), "beach.jpg");
    EXPECT_EQ(field.flowWidth(), 205);

    field.setNameString("IMG_2023_holiday_beach.jpg");
    EXPECT_FALSE(field.needsReflow());
    EXPECT_FALSE(field.layout());

    field.setBounds(QRectF(0, 0, 400, 34));
    EXPECT_TRUE(field.layout());
    EXPECT_EQ(field.firstLine(), "IMG_2023_holiday_beach.jpg");
    EXPECT_EQ(field.secondLineWidth(), 0);

    field.setLabelImage(QImage(8, 8, QImage::Format_ARGB32));
    EXPECT_TRUE(field.needsReflow());
    EXPECT_TRUE(field.layout());
    EXPECT_TRUE(field.firstLine().startsWith(QString(ZMImagesCollectionViewTextField::kIconCharacter) +
                                             ZMImagesCollectionViewTextField::kThinSpace));

    // No width: nothing shown.
    field.setBounds(QRectF(0, 0, 0, 34));
    EXPECT_TRUE(field.layout());
    EXPECT_EQ(field.firstLineWidth(), 0);
    EXPECT_TRUE(field.highlightPath().isEmpty());
}

TEST(ZMImagesCollectionViewTextFieldTest, HighlightAndClicksCoverExactlyTheText)
{
    // First line 16 units (160), second line 148.1 or 148 points: 11.9 apart share one rectangle,
    // 12 apart get the stepped outline.
    const QString first = "aaaaaaaaaaaaaaa_";
    const QPointF besideSecondLine(5, 30);
    ZMImagesCollectionViewTextField close = fieldAt(165, first + "aaaaaaaaaaaaaai");
    ASSERT_DOUBLE_EQ(close.firstLineWidth() - close.secondLineWidth(), 160 - 148.1);
    EXPECT_TRUE(close.hitTest(besideSecondLine));
    EXPECT_TRUE(close.highlightPath().contains(besideSecondLine));

    ZMImagesCollectionViewTextField stepped = fieldAt(165, first + "aaaaaaaaaaaaaaj");
    ASSERT_DOUBLE_EQ(stepped.firstLineWidth() - stepped.secondLineWidth(), 12);
    EXPECT_FALSE(stepped.hitTest(besideSecondLine));
    EXPECT_FALSE(stepped.highlightPath().contains(besideSecondLine));
    EXPECT_TRUE(stepped.hitTest(QPointF(82, 30)));
    EXPECT_TRUE(stepped.highlightPath().contains(QPointF(82, 30)));
    EXPECT_TRUE(stepped.highlightPath().contains(QPointF(5, 10)));

    // Second line wider than the first: the outline steps out below.
    ZMImagesCollectionViewTextField wider = fieldAt(205, "IMG_2023_holiday_beach_and_sea.jpg");
    ASSERT_GT(wider.secondLineWidth(), 0);
    const QRectF r2 = wider.secondLineRect();
    EXPECT_TRUE(wider.highlightPath().contains(r2.center()));
    EXPECT_TRUE(wider.highlightPath().contains(wider.firstLineRect().center()));

    // One line is highlighted over the field's full height.
    ZMImagesCollectionViewTextField oneLine = fieldAt(200, "abc");
    EXPECT_EQ(oneLine.firstLineRect(), QRectF(84.5, 0, 31, 34));
    EXPECT_TRUE(oneLine.highlightPath().contains(QPointF(100, 32)));

    // An empty name: no highlight, clicks only on the 1-point strip in the middle.
    ZMImagesCollectionViewTextField empty = fieldAt(100, "");
    EXPECT_EQ(empty.firstLineWidth(), 0);
    EXPECT_TRUE(empty.highlightPath().isEmpty());
    EXPECT_TRUE(empty.hitTest(QPointF(50, 10)));
    EXPECT_FALSE(empty.hitTest(QPointF(45, 10)));
}

TEST(ZMImagesCollectionViewTextFieldTest, SelectionDecidesColours)
{
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(10, 100, 200));
    palette.setColor(QPalette::WindowText, Qt::black);
    ZMImagesCollectionViewTextField field = fieldAt(200, "abc");
    field.setLabelHighlightColor(QColor(Qt::yellow));

    struct Case {
        bool selected;
        int state;
        QColor defaultText;
        QColor text;
        QColor highlight;
    };
    const Case cases[] = {
        {false, 0, QColor(), Qt::black, Qt::yellow},
        {false, 0, Qt::red, Qt::red, Qt::yellow},
        {true, 0, Qt::red, Qt::white, QColor(10, 100, 200)},
        {true, 2, Qt::red, Qt::red, Qt::yellow}, // being deselected
        {false, 1, QColor(), Qt::white, QColor(10, 100, 200)},
    };
    for (const Case &c : cases) {
        field.setSelected(c.selected);
        field.setHighlightState(c.state);
        field.setDefaultTextColor(c.defaultText);
        EXPECT_EQ(field.textColor(palette), c.text);
        EXPECT_EQ(field.highlightColor(palette), c.highlight);
        EXPECT_EQ(field.backgroundStyle(), c.text == QColor(Qt::white) ? 1 : 0);
    }

    using F = ZMImagesCollectionViewTextField;
    EXPECT_EQ(F::labelColorForValue(true), QVariant(QColor(Qt::red)));
    EXPECT_FALSE(F::labelColorForValue(false).isValid());
    EXPECT_FALSE(F::labelColorForValue(0).isValid());
    EXPECT_EQ(F::labelColorForValue("x"), QVariant("x"));
    EXPECT_FALSE(F::labelColorForValue(QVariant()).isValid());
}

// Paints labels with the real font, for a look: one line, two lines of near width, stepped
// outlines both ways, selected and not, and one with an icon.
TEST(ZMImagesCollectionViewTextFieldTest, PaintsLabelsWithTheRealFont)
{
    QFont font = QApplication::font();
    font.setPointSizeF(11);
    const QStringList names = {"IMG_0042.JPG", "IMG_2023_holiday_beach_sunset.jpg", "Holiday_x.jpg",
                               "A_very_long_name_of_a_photograph_taken_on_the_beach_at_sunset.jpg"};
    QImage image(4 * 130, 2 * 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QPalette palette = QApplication::palette();
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < names.size(); ++column) {
            ZMImagesCollectionViewTextField field(font);
            field.setBounds(QRectF(column * 130 + 5, row * 50 + 5, 120, 34));
            field.setNameString(names.at(column));
            if (column == 2) {
                QImage icon(12, 12, QImage::Format_ARGB32);
                icon.fill(Qt::darkGreen);
                field.setLabelImage(icon);
            }
            field.setSelected(row == 1);
            field.setLabelHighlightColor(QColor(255, 200, 200));
            field.layout();
            EXPECT_GT(field.firstLineWidth(), 0);
            EXPECT_LE(field.firstLineWidth(), 120);
            field.paint(&painter, palette, font);
        }
    }
    painter.end();
    EXPECT_TRUE(image.save(zmtest::screenshotPath(QStringLiteral("grid-labels.png"))));
}
