#pragma once

// Small painted parts the settings pages share: themed icons, rounded
// boxes, lines and dots whose colours are read from the theme at paint time,
// the kit-text shorthand and the transparent scrolling body.

#include "app/app_export.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_icon.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollBar;

namespace corvane {

using ThemeColourFn = std::function<QColor(const ui::AppColorsExt &)>;

// A painted choice that a click, Space or Return picks: a label for screen
// readers, a selected flag shown as its checked state, and the tap action.
// While its focus came from the keyboard it shows the focus ring that its
// paint draws with paintKeyboardFocusRing.
class CORVANE_APP_EXPORT SelectableTapWidget : public QWidget, public ui::AccessibleButtonNode {
    Q_OBJECT
public:
    SelectableTapWidget(QString label, std::function<void()> onTap, QWidget *parent = nullptr);
    const QString &label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool showsFocusRing() const { return m_keyboardFocus; }

    QString accessibleButtonLabel() const override { return m_label; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { tap(); }
    std::optional<bool> accessibleChecked() const override { return m_selected; }

protected:
    bool event(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void tap();
    // The kit's focus ring round `box` while showsFocusRing().
    void paintKeyboardFocusRing(QPainter &painter, const QRectF &box, double radius) const;

private:
    QString m_label;
    std::function<void()> m_onTap;
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

// A kit icon of a fixed size, tinted with a theme colour.
class SettingsIcon : public QWidget {
    Q_OBJECT
public:
    SettingsIcon(QString asset, ui::VeskIconSize size, ThemeColourFn colour, QWidget *parent = nullptr);
    const QString &asset() const { return m_asset; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_asset;
    ThemeColourFn m_colour;
};

// A filled rounded box (a circle when the radius is half the side) with its
// child centred in it; an optional 1 px edge.
class SettingsBox : public QWidget {
    Q_OBJECT
public:
    SettingsBox(QSize size, double radius, ThemeColourFn fill, QWidget *child = nullptr,
                ThemeColourFn edge = nullptr, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_radius;
    ThemeColourFn m_fill;
    ThemeColourFn m_edge;
};

// A line of the given thickness across the widget's width (ends rounded when asked).
class SettingsLine : public QWidget {
    Q_OBJECT
public:
    explicit SettingsLine(ThemeColourFn colour, int thickness = 1, bool rounded = false, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeColourFn m_colour;
    bool m_rounded;
};

// A filled circle of the given diameter.
class SettingsDot : public QWidget {
    Q_OBJECT
public:
    SettingsDot(int diameter, ThemeColourFn colour, QWidget *parent = nullptr);
    QColor colour() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeColourFn m_colour;
};

// A wrapped kit text at most `cap` px wide that measures its height at the
// width it will really get.
class CappedText : public ui::KitText {
    Q_OBJECT
public:
    CappedText(const QString &text, StyleFn style, int cap, Qt::Alignment align = Qt::AlignLeft);
    int heightForWidth(int width) const override;
};

// A block at most `cap` px wide whose height follows the width it will really get.
class CappedBlock : public QWidget {
    Q_OBJECT
public:
    CappedBlock(QWidget *child, int cap, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *m_child;
};

// A kit text with an object name.
ui::KitText *settingsText(const QString &text, ui::KitText::StyleFn style, const QString &name = {},
                                             ui::KitText::Mode mode = ui::KitText::Mode::wrapped,
                                             Qt::Alignment align = Qt::AlignLeft);

// Body S in the secondary text colour, wrapped, at most `maxWidth` wide (0: unlimited).
ui::KitText *secondaryText(const QString &text, const QString &name = {}, int maxWidth = 0);

// How far a settings page's title and text stand in from the detail pane's
// gutter, the same on every page, so the title does not move between pages.
inline constexpr int settingsPageInset = 12;

// A page title in header L, primary text, inset settingsPageInset on the left.
QWidget *settingsTitle(const QString &text);

// A vertical scroller over `content` that lets the page's background show
// through: the content takes the full width (less the bar while it scrolls)
// and the height its layout needs for it, at least the scroller's. Content
// that cannot be laid out as narrow as the scroller keeps its least width
// and scrolls sideways.
class SettingsScrollArea : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScrollArea(QWidget *content, QWidget *parent = nullptr);
    QWidget *widget() const { return m_content; }
    void setWidget(QWidget *content);
    // Hands the content back to the caller, unparented.
    QWidget *takeWidget();
    QScrollBar *verticalScrollBar() const { return m_bar; }
    QScrollBar *horizontalScrollBar() const { return m_across; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int contentHeight(int width) const;
    void fit();
    void place();
    QPointer<QWidget> m_content;
    QScrollBar *m_bar = nullptr;
    QScrollBar *m_across = nullptr;
    bool m_fitting = false;
};

SettingsScrollArea *settingsScroll(QWidget *content);

// The application's scroll bar (a thin rounded thumb on a clear track, no
// arrow buttons, in the theme's colours), for scroll areas of Qt's own.
CORVANE_APP_EXPORT QScrollBar *appScrollBar(Qt::Orientation orientation);

// Wraps `child` with the given margins.
QWidget *inset(QWidget *child, int left, int top = 0, int right = 0, int bottom = 0);

} // namespace corvane
