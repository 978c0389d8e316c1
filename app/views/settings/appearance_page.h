#pragma once

// The "appearance" page: light, dark or automatic appearance, and the brand
// colour. It shows the theme holder's state and sends each choice to it.

#include "app/app_export.h"
#include "app/state/theme_cubit.h"
#include "app/views/settings/settings_parts.h"

#include <QList>
#include <QWidget>

#include <utility>

namespace corvane {

// The colours in the order the row shows them, with their labels.
const QList<std::pair<ThemeColour, QString>> &themeColourDisplayOrder();

// The edge of a mode card for the row's available width: a third of the width
// less the two gaps, within 140..220.
CORVANE_APP_EXPORT int modeCardEdge(double availableWidth);

// One appearance choice: a square preview of the mode with its label below.
class ThemePreviewCard : public SelectableTapWidget {
    Q_OBJECT
public:
    ThemePreviewCard(QString label, AppearanceMode mode, QString imageAsset, std::function<void()> onTap,
                     QWidget *parent = nullptr);
    AppearanceMode mode() const { return m_mode; }
    // The preview's asset name; the preview is drawn from the light and dark token sets.
    const QString &imageAsset() const { return m_image; }
    int edge() const { return m_edge; }
    void setEdge(int edge);
    // The frame around the preview: its colour and width.
    CORVANE_APP_EXPORT std::pair<QColor, double> frame() const;
    CORVANE_APP_EXPORT QColor labelColour() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppearanceMode m_mode;
    QString m_image;
    int m_edge = 140;
};

// One colour: a 40 px circle of the palette's swatch inside a 44 px ring,
// the ring in the active brand colour when selected.
class ThemeColourSwatch : public SelectableTapWidget {
    Q_OBJECT
public:
    static constexpr int side = 44;
    ThemeColourSwatch(QString label, ThemeColour colour, std::function<void()> onTap, QWidget *parent = nullptr);
    ThemeColour colour() const { return m_colour; }
    CORVANE_APP_EXPORT QColor fill() const;
    // The ring's colour now; transparent when not selected.
    CORVANE_APP_EXPORT QColor ring() const;
    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeColour m_colour;
};

class AppearancePage : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT explicit AppearancePage(ThemeCubit &theme, QWidget *parent = nullptr);
    QList<ThemePreviewCard *> modeCards() const { return m_cards; }
    QList<ThemeColourSwatch *> swatches() const { return m_swatches; }

private:
    void follow();
    ThemeCubit &m_theme;
    QList<ThemePreviewCard *> m_cards;
    QList<ThemeColourSwatch *> m_swatches;
};

} // namespace corvane
