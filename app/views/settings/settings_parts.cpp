/*
 * Supplies the painted widgets, text helpers and scroller from which the settings pages are put
 * together. The painted parts store colour functions instead of colours and call them on every
 * paint, so a repaint picks up the current theme. The capped widgets answer a layout's height
 * questions for the width they will really have. The scroller funnels resizes and layout requests
 * of its content into fit, which sizes the content and bars, and then into place, which moves the
 * content to the bar values.
 */
#include "app/views/settings/settings_parts.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/thin_scroll_bar.h"

#include <QPainter>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLayout>
#include <QScrollBar>
#include <QWheelEvent>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

SelectableTapWidget::SelectableTapWidget(QString label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_onTap(std::move(onTap))
{
    // Strong focus accepts both Tab and clicks. Without a focus policy the key handler would not
    // be reached by tabbing.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void SelectableTapWidget::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Looks at each event before the normal handling, to keep m_keyboardFocus current for
// paintKeyboardFocusRing.
bool SelectableTapWidget::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void SelectableTapWidget::paintKeyboardFocusRing(QPainter &painter, const QRectF &box, double radius) const
{
    if (m_keyboardFocus)
        paintFocusRing(painter, box, radius, AppColorsContext::colors(this).brand);
}

// Qt delivers the release to the widget that was pressed, even when the pointer has left it. The
// rect test therefore lets the user cancel by dragging off: on a row 44 px high, a release at y =
// 50 picks nothing.
void SelectableTapWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}

void SelectableTapWidget::keyPressEvent(QKeyEvent *event)
{
    if (!pressOnKey(event, [this] { tap(); }))
        QWidget::keyPressEvent(event);
}

// The single route for mouse, keyboard and screen reader presses. The callback can delete this
// widget, so it runs last from a local copy, and callers must not touch members afterwards.
void SelectableTapWidget::tap()
{
    if (!m_onTap)
        return;
    const auto callback = m_onTap; // the owner may rebuild this widget
    callback();
}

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

// The fill function is required, since painting calls it unchecked. The child and the edge may be
// null.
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
    // A 1 px pen is centred on its path, so the path is moved in by half a pixel. For a box 40 px
    // wide it runs from 0.5 to 39.5 and the stroke covers 0 to 1 at the left; on the bare rect,
    // half of the stroke would be clipped.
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
    // A square-ended line is a plain fill of whole pixels and needs no smoothing; only the rounded
    // ends do.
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

CappedText::CappedText(const QString &text, StyleFn style, int cap, Qt::Alignment align)
    : KitText(text, std::move(style), Mode::wrapped, align)
{
    setMaximumWidth(cap);
}

// A layout may ask about the full width on offer although the maximum width holds the text
// narrower. With a cap of 320 and an offer of 600, the text is measured at 320, where it may wrap
// onto more lines.
int CappedText::heightForWidth(int width) const { return KitText::heightForWidth(std::min(width, maximumWidth())); }

CappedBlock::CappedBlock(QWidget *child, int cap, QWidget *parent) : QWidget(parent), m_child(child)
{
    // No layout of its own: a parent layout then asks this widget, not a
    // layout, for the height at a width, and the cap applies.
    child->setParent(this);
    setMaximumWidth(cap);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int CappedBlock::heightForWidth(int width) const
{
    // QWidget answers -1 when the height does not depend on the width; the child's size hint then
    // supplies the height.
    const int h = m_child->heightForWidth(std::min(width, maximumWidth()));
    return h >= 0 ? h : m_child->sizeHint().height();
}

// Clamps the width first and then measures the height at that width. A child that prefers 500 px
// under a cap of 320 reports 320 and the height it needs there, not the height for 500.
QSize CappedBlock::sizeHint() const
{
    const QSize hint = m_child->sizeHint();
    const int w = std::min(hint.width(), maximumWidth());
    return QSize(w, heightForWidth(w));
}

// The zero width lets a parent shrink the block below the child's preferred width. The height is
// the one at the full cap; heightForWidth answers for narrower widths.
QSize CappedBlock::minimumSizeHint() const { return QSize(0, heightForWidth(maximumWidth())); }

// With no layout here, nothing else would size the child.
void CappedBlock::resizeEvent(QResizeEvent *) { m_child->setGeometry(rect()); }

// The child's layout request ends at this widget, as it has no layout to pass it on.
// updateGeometry tells the parent layout to measure the block again, for example after a text
// change.
bool CappedBlock::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

KitText *secondaryText(const QString &text, const QString &name, int maxWidth)
{
    // QWIDGETSIZE_MAX is Qt's value for no maximum, so without a positive maxWidth the clamp in
    // CappedText has no effect.
    auto *label = new CappedText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                 maxWidth > 0 ? maxWidth : QWIDGETSIZE_MAX);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QWidget *settingsTitle(const QString &text)
{
    auto *title = settingsText(text, [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                               QStringLiteral("settings-title"));
    return inset(title, settingsPageInset);
}

QScrollBar *appScrollBar(Qt::Orientation orientation) { return new ThinScrollBar(orientation, nullptr); }

SettingsScrollArea::SettingsScrollArea(QWidget *content, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-scroll"));
    // Both bars must exist before setWidget runs at the end, because it raises them and calls fit,
    // which reads their size hints.
    m_bar = new ThinScrollBar(Qt::Vertical, this);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, [this] { place(); });
    m_across = new ThinScrollBar(Qt::Horizontal, this);
    m_across->hide();
    connect(m_across, &QScrollBar::valueChanged, this, [this] { place(); });
    setWidget(content);
}

// Adopts the content and watches it for layout requests. Reparenting hides a widget and puts it
// above its siblings, which is why the bars are raised again and the content is shown explicitly.
// To keep the previous content, call takeWidget first.
void SettingsScrollArea::setWidget(QWidget *content)
{
    if (m_content)
        m_content->removeEventFilter(this);
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    m_bar->raise();
    m_across->raise();
    content->show();
    fit();
}

QWidget *SettingsScrollArea::takeWidget()
{
    QWidget *content = m_content;
    if (content) {
        content->removeEventFilter(this);
        content->setParent(nullptr);
    }
    m_content = nullptr;
    return content;
}

void SettingsScrollArea::resizeEvent(QResizeEvent *) { fit(); }

// Any horizontal part makes the movement sideways. Pixel deltas are used as they are; otherwise a
// notch of 120 counts as three lines of 16 px, so one notch up lowers the bar value by 48. If the
// bar in question is hidden, the event goes to the default handler, so that an enclosing scroller
// can get it.
void SettingsScrollArea::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const bool sideways = angle.x() != 0 || pixels.x() != 0;
    QScrollBar *bar = sideways ? m_across : m_bar;
    if (!bar->isVisible())
        return QWidget::wheelEvent(event);
    const int step = sideways ? (pixels.isNull() ? angle.x() / 120 * 3 * 16 : pixels.x())
                              : (pixels.isNull() ? angle.y() / 120 * 3 * 16 : pixels.y());
    bar->setValue(bar->value() - step);
    event->accept();
}

// A layout request on the content means that its needed size may have changed, so it is fitted
// again. The event is not consumed and still reaches the content.
bool SettingsScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        fit();
    return QWidget::eventFilter(watched, event);
}

// Prefers the height the layout needs at this width, since wrapped text grows as it narrows.
// Without such a layout the size hint is used and the width has no influence. Needs a non-null
// m_content, which fit checks first.
int SettingsScrollArea::contentHeight(int width) const
{
    if (QLayout *layout = m_content->layout(); layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    return m_content->sizeHint().height();
}

// Settles the two bars, which depend on each other, in at most two passes. Take a 400 by 300 view,
// a 10 px bar and content at least 395 wide and 500 high: the first pass needs no sideways bar,
// but 500 > 300 brings in the vertical one, which leaves 390. As 395 > 390, the second pass also
// takes the horizontal bar's height off the view and measures the content again.
void SettingsScrollArea::fit()
{
    // The flag stops a nested call from starting over while the geometry below is half updated.
    if (!m_content || m_fitting)
        return;
    m_fitting = true;
    const int barWidth = m_bar->sizeHint().width();
    const int barHeight = m_across->sizeHint().height();
    // Content narrower than it can be laid out scrolls sideways instead of
    // being cut off at the right.
    const int least = m_content->minimumSizeHint().width();
    int w = width();
    int view = height() - (least > w ? barHeight : 0);
    int h = contentHeight(std::max(w, least));
    const bool scrolls = h > view;
    if (scrolls) {
        w = std::max(0, width() - barWidth);
        view = height() - (least > w ? barHeight : 0);
        h = contentHeight(std::max(w, least));
    }
    // Decided only now, because the vertical bar may have reduced w in the second pass.
    const bool across = least > w;
    m_bar->setVisible(scrolls);
    m_bar->setGeometry(width() - barWidth, 0, barWidth, view);
    // The range is the hidden part of the content: 500 px in a view of 300 gives 0 to 200. Qt
    // clamps the current value to the new range, so enlarging the window cannot leave the content
    // scrolled past its end.
    m_bar->setRange(0, std::max(0, h - view));
    m_bar->setPageStep(std::max(1, view));
    m_bar->setSingleStep(16);
    m_across->setVisible(across);
    m_across->setGeometry(0, height() - barHeight, w, barHeight);
    m_across->setRange(0, std::max(0, least - w));
    m_across->setPageStep(std::max(1, w));
    m_across->setSingleStep(16);
    // Never smaller than the view, so stretches inside short content can fill the pane.
    m_content->resize(std::max(w, least), std::max(h, view));
    place();
    m_fitting = false;
}

// Scrolling moves the content the opposite way: a vertical value of 48 puts its top at y = -48.
// Runs on every bar change and at the end of fit.
void SettingsScrollArea::place()
{
    if (m_content)
        m_content->move(-m_across->value(), -m_bar->value());
}

SettingsScrollArea *settingsScroll(QWidget *content) { return new SettingsScrollArea(content); }

// Returns a holder without a parent that owns the child through its layout. The caller adds the
// holder, not the child, to its own layout.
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
