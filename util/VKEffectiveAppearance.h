#pragma once
// Whether the interface is dark, for the whole process, as an observable property: it follows the
// application palette (a window colour darker than its text colour is a dark appearance).

#include <QObject>

class QPalette;

class VKEffectiveAppearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDarkAppearance READ isDarkAppearance WRITE setDarkAppearance NOTIFY darkAppearanceChanged)

public:
    // Starts following the application palette (when there is an application) and takes its
    // current appearance at once.
    explicit VKEffectiveAppearance(QObject *parent = nullptr);

    // The process's instance, created on first call once the application object exists; nullptr
    // before that (the answer then is "not dark").
    static VKEffectiveAppearance *shared();

    bool isDarkAppearance() const { return m_dark; }
    void setDarkAppearance(bool dark);

    // Whether a palette is a dark appearance.
    static bool isDarkPalette(const QPalette &palette);

signals:
    void darkAppearanceChanged(bool isDark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_dark = false;
};
