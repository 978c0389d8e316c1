#include "editor_ui/views/thin_scroll_bar.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QEvent>

namespace corvane::ui {

ThinScrollBar::ThinScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
    restyle();
}

bool ThinScrollBar::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type() || event->type() == QEvent::Show)
        restyle();
    return QScrollBar::event(event);
}

void ThinScrollBar::restyle()
{
    static constexpr int kGutter = 12;
    static constexpr int kThickness = 4;
    const AppColorsExt set = AppColorsContext::colors(this);
    const bool vertical = orientation() == Qt::Vertical;
    const QString key = set.textDisabled.name(QColor::HexArgb) + set.textSecondary.name(QColor::HexArgb);
    if (key == m_styledWith)
        return;
    m_styledWith = key;
    const QString o = vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
    setStyleSheet(
        QStringLiteral("QScrollBar:%1 { background: transparent; border: none; margin: 0; %2: %3px; }"
                       "QScrollBar::handle:%1 { background: %4; border-radius: %5px; min-%6: 24px; margin: %7; }"
                       "QScrollBar::handle:%1:hover { background: %8; }"
                       "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { %6: 0; border: none; }"
                       "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }")
            .arg(o, vertical ? QStringLiteral("width") : QStringLiteral("height"))
            .arg(kGutter)
            .arg(set.textDisabled.name(QColor::HexArgb))
            .arg(kThickness / 2)
            .arg(vertical ? QStringLiteral("height") : QStringLiteral("width"),
                 vertical ? QStringLiteral("2px %1px").arg((kGutter - kThickness) / 2)
                          : QStringLiteral("%1px 2px").arg((kGutter - kThickness) / 2),
                 set.textSecondary.name(QColor::HexArgb)));
}

} // namespace corvane::ui
