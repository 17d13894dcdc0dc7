/*
 * Gives the geotagging sheets their shared helpers for committing edits, building the button row,
 * choosing photos and reading project or service data. commitEditing() walks a page's spin boxes
 * and then its line edits, stopping at the first one that refuses its text; for a line edit,
 * refusalNote() words the reason from the validator. targetPhotos() sends its choice through
 * sortedByTimestamp(), and timedPhotos() can then narrow that list without disturbing its order.
 * Nothing is remembered between calls.
 */
#include "geotag/ZMGeotagSheetSupport.h"

#include "model/Image.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "ui/ZMDateTimeField.h"
#include "ui/ZMDurationValidator.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMTypedSpinBox.h"

#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// Why `field`'s text (which its validator does not take) stops the OK.
QString refusalNote(const QLineEdit *field)
{
    // simplified() trims the text and collapses inner whitespace, so a field holding only spaces
    // counts as empty below.
    const QString typed = field->text().simplified();
    QString expected;
    // A duration validator can word its own refusal, which is more exact than the range texts
    // below. If it reads the text after all, the generic wording is used.
    if (const auto *durations = qobject_cast<const ZMDurationValidator *>(field->validator())) {
        QString note;
        if (!durations->read(field->text(), &note))
            return note;
    }
    // The limits are formatted with the validator's own locale, so the user sees numbers written
    // the way the field expects them.
    if (const auto *numbers = qobject_cast<const QDoubleValidator *>(field->validator()))
        expected = QCoreApplication::translate("ZMGeotagSheet", "Type a number from %1 to %2.")
                       .arg(numbers->locale().toString(numbers->bottom()), numbers->locale().toString(numbers->top()));
    else if (const auto *whole = qobject_cast<const QIntValidator *>(field->validator()))
        expected = QCoreApplication::translate("ZMGeotagSheet", "Type a whole number from %1 to %2.")
                       .arg(whole->locale().toString(whole->bottom()), whole->locale().toString(whole->top()));
    // An empty field has nothing to quote, so the note is only the expected range, or a general
    // request when the validator gives none.
    if (typed.isEmpty())
        return expected.isEmpty() ? QCoreApplication::translate("ZMGeotagSheet", "Type a value here.") : expected;
    // For "abc" in a field taking whole numbers from 1 to 10 the note reads: “abc” can’t be read
    // here. Type a whole number from 1 to 10.
    const QString refused = QCoreApplication::translate("ZMGeotagSheet", "“%1” can’t be read here.").arg(typed);
    return expected.isEmpty() ? refused : refused + QLatin1Char(' ') + expected;
}

} // namespace

namespace ZMGeotagSheetSupport {

// There is no rollback: fields committed before the refusing one keep their new values although
// the result is false. A null page has nothing to commit and counts as success.
bool commitEditing(QWidget *page)
{
    if (!page)
        return true;
    for (QAbstractSpinBox *box : page->findChildren<QAbstractSpinBox *>()) {
        // Hidden and disabled fields are passed over, since the user could not correct them and
        // they would block OK for good.
        if (!box->isVisible() || !box->isEnabled())
            continue;
        // A date typed whole is read first: one that does not read stops the OK with a note.
        if (auto *field = qobject_cast<ZMDateTimeField *>(box); field && !field->commitTypedText()) {
            field->setFocus();
            return false;
        }
        // A duration or number typed whole that does not read stops the OK with its note (the
        // spin box's interpretText() would put the old value back without a word).
        if (const QString note = ZMTypedSpinBox::refusalNote(box); !note.isEmpty()) {
            box->setFocus();
            ZMFieldNote::showNote(box, note);
            return false;
        }
        // Turns the typed text into the box's value, which has to happen before the acceptance
        // check and before the caller reads the value.
        box->interpretText();
        if (!box->hasAcceptableInput()) {
            box->setFocus();
            return false;
        }
    }
    for (QLineEdit *field : page->findChildren<QLineEdit *>()) {
        // Spin boxes' own editors were handled above.
        if (qobject_cast<QAbstractSpinBox *>(field->parentWidget()) || !field->isVisible() || !field->isEnabled())
            continue;
        if (!field->hasAcceptableInput()) {
            field->setFocus();
            ZMFieldNote::showNote(field, refusalNote(field));
            return false;
        }
        // The focus may still be in the field when OK is triggered, so its editingFinished
        // handlers would not have run yet. They can run a second time for unchanged text and must
        // tolerate that.
        emit field->editingFinished();
    }
    return true;
}

ManagedObjectContext *projectContext(const ZMSheetViewController *page)
{
    ZMNavigationSheetController *sheet = page ? page->navigationSheetController() : nullptr;
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

// Neither button's clicked signal is connected here; that is left to the caller. `page` must not
// be null, as it owns both buttons and is told its escape button.
void addButtonRow(QBoxLayout *layout, ZMSheetViewController *page, QWidget *leading, QPushButton **cancelButton,
                  QPushButton **okButton, const QString &okTitle)
{
    auto *row = new QHBoxLayout;
    if (leading)
        row->addWidget(leading);
    row->addStretch(1);
    auto *cancel = new QPushButton(QCoreApplication::translate("ZMGeotagSheet", "Cancel"), page);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    page->setEscapeButton(cancel);
    auto *ok = new QPushButton(okTitle.isEmpty() ? QCoreApplication::translate("ZMGeotagSheet", "OK") : okTitle, page);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    // Either out pointer may be null when the caller does not need that button.
    if (cancelButton)
        *cancelButton = cancel;
    if (okButton)
        *okButton = ok;
}

// The list is taken by value, so the caller's own order stays as it was.
QList<Image *> sortedByTimestamp(QList<Image *> images)
{
    std::stable_sort(images.begin(), images.end(), [](Image *a, Image *b) {
        const QDateTime ta = a->timestamp();
        const QDateTime tb = b->timestamp();
        // Untimed photos compare equal to each other and less than timed ones, which keeps the
        // ordering consistent. The list A (no time), B (10:00), C (9:00), D (no time) becomes A,
        // D, C, B.
        if (!ta.isValid() || !tb.isValid())
            return !ta.isValid() && tb.isValid();
        return ta < tb;
    });
    return images;
}

// Photos in `given` are kept even if they already have a position; the position test applies only
// when `given` is empty. Untimed photos stay in the result, at its front.
QList<Image *> targetPhotos(const QList<Image *> &given, const QList<Image *> &all)
{
    QList<Image *> targets = given;
    if (targets.isEmpty()) {
        for (Image *image : all)
            if (!image->latitude().isValid() && !image->longitude().isValid())
                targets.append(image);
    }
    return sortedByTimestamp(targets);
}

QList<Image *> timedPhotos(const QList<Image *> &images)
{
    QList<Image *> timed;
    for (Image *image : images)
        if (image->timestamp().isValid())
            timed.append(image);
    return timed;
}

QString serviceLicense(const QString &serviceName)
{
    if (serviceName.isEmpty())
        return {};
    QString resolved;
    const std::optional<VKRGServiceClass> serviceClass =
        VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName(serviceName, &resolved);
    // The factory reports which name it resolved to. Comparing it with the requested one prevents
    // another service's attribution from being shown.
    return serviceClass && resolved == serviceName ? serviceClass->license() : QString();
}

} // namespace ZMGeotagSheetSupport
