#pragma once
// Base of the settings pages that act on a set of photos: all photos of the project window's
// list or only the selected ones, narrowed by a photo filter and further by the subclass. The
// choice shows in a pop-up button titled after the filter ("%@ - Selected Photos Only" when only
// selected photos are used). The page's settings come from the user defaults through hooks of
// the subclass and can be reloaded from the factory values.
//
// The photos come from a provider given by the window (its photo list: the selected photos, or
// the list as shown). Settings are loaded when the page is first loaded or about to appear
// (subclass hooks cannot run from a base constructor); `loadDefaults` reloads them.

#include "ui/ZMSheetViewController.h"

#include <QList>
#include <QPointer>
#include <QPushButton>

#include <functional>

class Image;
class QAction;
class QBoxLayout;
class QLabel;
class QMenu;
class UserDefaults;
class ZMProjectWindow;

class ZMImagesSheetViewController : public ZMSheetViewController
{
    Q_OBJECT
public:
    enum ImagesFilter { AllImages = 0, WithCoordinates = 1, WithoutCoordinates = 2, CoordinatesNeedExport = 3,
                        StillImagesWithCoordinates = 4 };
    // The window's photos: the selected ones when `selectedOnly`, else the list as shown.
    using ImagesProvider = std::function<QList<Image *>(bool selectedOnly)>;

    explicit ZMImagesSheetViewController(QWidget *parent = nullptr);

    // Without a provider the page shows the photos of its project's window.
    void setImagesProvider(ImagesProvider provider);
    ImagesProvider imagesProvider() const { return m_provider; }
    // The window controller of the sheet's project, when it has one.
    ZMProjectWindow *projectWindowController() const;

    bool selectedOnly() const { return m_selectedOnly; }
    void setSelectedOnly(bool selectedOnly);
    int imagesFilter() const { return m_imagesFilter; }
    void setImagesFilter(int filter);
    QList<Image *> images() const { return m_images; }
    void setImages(const QList<Image *> &images);
    QString countString() const { return m_countString; }
    void setCountString(const QString &text) { m_countString = text; }
    bool supportsFilter() const { return true; }

    // The pop-up button; its menu's actions carry the filter numbers as data.
    QPushButton *itemFilterPopUpButton() const { return m_itemFilterPopUpButton; }
    void setItemFilterPopUpButton(QPushButton *button);
    // A pop-up button with the five filters and the "Selected Photos Only" item, wired to this page.
    QPushButton *createItemFilterPopUpButton(QWidget *parent);
    // The sheet's first row added to `layout`: a bold header label (returned, for the count text)
    // beside the filter pop-up button.
    QLabel *addHeaderWithItemFilter(QBoxLayout *layout);
    // The item that toggles `selectedOnly`, when the pop-up has one.
    QAction *selectedOnlyAction() const { return m_selectedOnlyAction; }

    // Settings from the standard user defaults, or from `defaults`.
    void loadDefaults();
    virtual void loadDefaults(UserDefaults *defaults);

    // The photos of `images` that pass `filter`, in order (0 and unknown values keep all).
    static QList<Image *> filteredImages(const QList<Image *> &images, int filter);

    void sheetViewWillAppear(bool animated) override;

    // Computes `images` from the provider, the filter and `filterImages`.
    void setupImages();

    virtual QString itemFilterPopUpButtonTitle() const;
    void updateFilterPopUpButton();

public slots:
    void toggleSelectedOnly(QObject *sender);
    // Shows the factory values; the stored settings stay as they are.
    void resetDefaults(QObject *sender);

protected:
    virtual bool initialSelectedOnlyValue(UserDefaults *defaults);
    virtual int initialImagesFilterValue(UserDefaults *defaults);
    // A further narrowing by the subclass; the base keeps all.
    virtual QList<Image *> filterImages(const QList<Image *> &images) { return images; }
    // Called whenever `images` changed; the base refreshes the pop-up.
    virtual void updateImagesCountDisplay();

    void viewDidLoad() override;

private:
    void ensureDefaultsLoaded();

    ImagesProvider m_provider;
    bool m_selectedOnly = true;
    int m_imagesFilter = 0;
    bool m_defaultsLoaded = false;
    QList<Image *> m_images;
    QString m_countString;
    QPointer<QPushButton> m_itemFilterPopUpButton;
    QPointer<QAction> m_selectedOnlyAction;
};
