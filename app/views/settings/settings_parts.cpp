#include "app/views/settings/settings_parts.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

SettingsIcon::SettingsIcon(QString asset, VeskIconSize size, ThemeColourFn colour, QWidget *parent)
    : QWidget(parent), m_asset(std::move(asset)), m_colour(std::move(colour))
{
    setFixedSize(iconEdge(size), iconEdge(size));
}

void SettingsIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    paintIcon(p, QRectF(rect()), m_asset, m_colour ? m_colour(set) : set.iconPrimary);
}

SettingsBox::SettingsBox(QSize size, double radius, ThemeColourFn fill, QWidget *child, ThemeColourFn edge,
                         QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(std::move(fill)), m_edge(std::move(edge))
{
    setFixedSize(size);
    if (child) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child, 0, Qt::AlignCenter);
    }
}

void SettingsBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(m_fill(set));
    if (m_edge)
        p.setPen(QPen(m_edge(set), 1));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(m_edge ? box : QRectF(rect()), m_radius, m_radius);
}

SettingsLine::SettingsLine(ThemeColourFn colour, int thickness, bool rounded, QWidget *parent)
    : QWidget(parent), m_colour(std::move(colour)), m_rounded(rounded)
{
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, m_rounded);
    const QColor colour = m_colour(AppColorsContext::colors(this));
    if (!m_rounded) {
        p.fillRect(rect(), colour);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

SettingsDot::SettingsDot(int diameter, ThemeColourFn colour, QWidget *parent)
    : QWidget(parent), m_colour(std::move(colour))
{
    setFixedSize(diameter, diameter);
}

QColor SettingsDot::colour() const { return m_colour(AppColorsContext::colors(this)); }

void SettingsDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour());
    p.drawEllipse(QRectF(rect()));
}

KitText *settingsText(const QString &text, KitText::StyleFn style, const QString &name, KitText::Mode mode,
                      Qt::Alignment align)
{
    auto *label = new KitText(text, std::move(style), mode, align);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

KitText *secondaryText(const QString &text, const QString &name, int maxWidth)
{
    auto *label = settingsText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                               name);
    if (maxWidth > 0)
        label->setMaximumWidth(maxWidth);
    return label;
}

QWidget *settingsTitle(const QString &text, int insetLeft)
{
    auto *title = settingsText(text, [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                               QStringLiteral("settings-title"));
    return inset(title, insetLeft);
}

QScrollArea *settingsScroll(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settings-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

QWidget *inset(QWidget *child, int left, int top, int right, int bottom)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(child);
    return holder;
}

} // namespace corvane
