/*
 * Draws a silence in the transcript as a small chip whose length can be changed by dragging it
 * sideways or by typing and stepping in a counter above it. Both ways end in sendResize(), which
 * shows the new length at once as m_pendingMs and hands it to the config's onResize. A failed
 * answer takes the pending length back; otherwise it stays until setConfig() brings the session's
 * own. The counter lives in the window's overlay rather than under the chip, so the chip watches
 * its ancestors to keep the counter in place. The functions at the end build and update chips from
 * requests.
 */
#include "editor_ui/transcript/silence_chip.h"

#include "corvane/app_logger.h"
#include "corvane/async.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/theme/app_theme.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane::ui {

namespace {

// Shared by sizeHint() and paintEvent(): the hint must leave room for the band that is painted.
constexpr double kSilenceHighlightHeight = 25.6;

// One decimal below ten seconds, whole seconds from there on: 1250 ms gives 12.5 tenths, rounded
// to 13 and printed as "1.3", while 12500 ms gives "13".
QString silenceSecondsText(int ms)
{
    // Rounded half away from zero before printing: the printer's own
    // rounding of a half is not fixed.
    const double s = ms / 1000.0;
    if (s < 10)
        return QString::number(std::round(ms / 100.0) / 10, 'f', 1);
    return QString::number(std::round(s), 'f', 0);
}

// The chip's bubble: the kit's tooltip on the first surface with the
// subtle border.
TooltipTheme silenceTooltipLook(const AppColorsExt &set)
{
    TooltipTheme look = AppTheme::tooltipThemeFor(set);
    look.decoration.fill = set.surface1;
    look.decoration.borderColor = set.borderSubtle;
    return look;
}

constexpr std::chrono::milliseconds kSilenceTooltipWait{300};
constexpr int kSilenceTooltipOffset = 14;

// Takes a long long so that a drag or step sum is clamped before it is narrowed to int.
int clampSilenceMs(long long ms) { return int(std::clamp<long long>(ms, kSilenceMinMs, kSilenceMaxMs)); }

// A round step button; disabled without a callback.
class SilenceStepButton : public QWidget {
public:
    SilenceStepButton(QString asset, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_asset(std::move(asset)), m_onTap(std::move(onTap))
    {
        setFixedSize(24, 24);
    }
    // A flag of its own, not QWidget's enabled state; it decides the icon's colour and whether a
    // press calls back.
    void setEnabledStep(bool on)
    {
        m_on = on;
        update();
    }
    bool stepEnabled() const { return m_on; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepted even when the step is off, so the press does not travel up to the layer, where
        // it would commit the counter.
        event->accept();
        if (m_on && event->button() == Qt::LeftButton && m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(set.surface3);
        p.drawEllipse(QRectF(rect()));
        paintIcon(p, QRectF(4, 4, 16, 16), m_asset, m_on ? set.iconPrimary : set.iconDisabled);
    }

private:
    QString m_asset;
    std::function<void()> m_onTap;
    bool m_on = true;
};

// The window-sized layer under the counter: a press outside the pill
// commits.
class SilenceCounterLayer : public QWidget {
public:
    explicit SilenceCounterLayer(QWidget *parent = nullptr) : QWidget(parent) {}
    std::function<void()> onTapOutside;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (onTapOutside)
            onTapOutside();
    }
};

} // namespace

// 1 to 99 ms would print as "0.0s" or "0.1s", so they get a text of their own. Zero still gives
// "0.0s", and 100 gives "0.1s".
QString formatSilenceSeconds(int ms)
{
    if (ms >= 1 && ms <= 99)
        return QStringLiteral("<0.1s");
    return silenceSecondsText(ms) + QLatin1Char('s');
}

QString formatSilenceField(int ms) { return silenceSecondsText(ms); }

// Takes "2", "2.5" and ".5", the last giving 500 ms, and turns down "", ".", "1.2.3" and signs.
// The chip's own limits are not checked here; isValid() does that.
std::optional<int> parseSilenceField(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !decimal.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    // Keeps the rounded value well inside int, whose largest value is about 2.1e9, before the
    // conversion below.
    if (!ok || value * 1000 > 1e9)
        return std::nullopt;
    return int(std::round(value * 1000));
}

// --- the chip ----------------------------------------------------------------

TranscriptSilenceMarker::TranscriptSilenceMarker(TranscriptSilenceMarkerConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_tooltip(new HoverTooltip(this, time.clock, time.timers))
{
    setObjectName(QStringLiteral("transcript_silence_marker"));
    setAttribute(Qt::WA_Hover);
    m_tooltip->setPosition(VeskTooltipPosition::top);
    m_tooltip->setWait(kSilenceTooltipWait);
    m_tooltip->setOffset(kSilenceTooltipOffset);
    m_tooltip->setLook(silenceTooltipLook);
    setFont(AppTextStyles::bodyRegularXS().font());
    refreshLook();
    registerAdjust();
}

TranscriptSilenceMarker::~TranscriptSilenceMarker()
{
    unwatchAncestors();
    // While the paragraph itself goes away its scope is gone already: only a
    // scope still found is told.
    if (m_scope && SilenceAdjustScope::maybeOf(this) == m_scope)
        m_scope->unregisterOpener(m_registeredKey, this);
    // The counter hangs in the overlay host and not under the chip, so it would outlast the chip
    // if it were not removed here.
    if (m_counterEntry)
        m_counterEntry->remove();
}

void TranscriptSilenceMarker::setConfig(TranscriptSilenceMarkerConfig config)
{
    // A reload that shows the chip as it stands (a paragraph the edit did
    // not reach) hands on the new resize and leaves the rest alone.
    if (!m_pendingMs && config.durationMs == m_config.durationMs && config.textOffset == m_config.textOffset
        && config.isPlayed == m_config.isPlayed && bool(config.onResize) == bool(m_config.onResize)) {
        m_config.onResize = std::move(config.onResize);
        if (!m_dragging)
            ++m_resizeTicket; // an answer to an earlier resize no longer matters
        return;
    }
    const bool keyChanged = config.textOffset != m_config.textOffset;
    // Must come before registerAdjust(), which overwrites m_registeredKey: the opener under the
    // old offset could not be found again afterwards.
    if (keyChanged)
        unregisterAdjust();
    m_config = std::move(config);
    // During a drag the pending length belongs to the user's hand and stays. Otherwise the new
    // config's duration takes over.
    if (!m_dragging) {
        m_pendingMs.reset();
        ++m_resizeTicket; // an answer to an earlier resize no longer matters
    }
    if (!isResizable() && m_counterEntry)
        closeCounter();
    registerAdjust();
    refreshLook();
}

bool TranscriptSilenceMarker::isAtRest() const
{
    return !m_hovered && !m_pressed && !m_dragging && !m_counterOpen && !m_counterEntry && !m_pendingMs;
}

SilenceCounterPopover *TranscriptSilenceMarker::counter() const { return m_counter; }

QString TranscriptSilenceMarker::tooltipText() const { return m_tooltip->content().text; }

// Run again whenever the parent or the config changes, since either can change the scope, the key
// or whether there is anything to open. An opener left in a former scope is taken out first.
void TranscriptSilenceMarker::registerAdjust()
{
    SilenceAdjustScope *scope = SilenceAdjustScope::maybeOf(this);
    if (m_scope && m_scope != scope)
        unregisterAdjust();
    m_scope = scope;
    if (!m_scope)
        return;
    if (isResizable()) {
        // The scope keeps the opener on its own terms, so it holds a guard instead of a bare
        // pointer to the chip.
        const LiveGuard guard(this);
        m_scope->registerOpener(
            m_config.textOffset,
            [guard] {
                if (guard)
                    guard->openCounter();
            },
            this);
    } else {
        m_scope->unregisterOpener(m_config.textOffset);
    }
    m_registeredKey = m_config.textOffset;
}

void TranscriptSilenceMarker::unregisterAdjust()
{
    if (m_scope)
        m_scope->unregisterOpener(m_registeredKey, this);
}

// Being worked on wins over being played. A chip that cannot be resized does not react to the
// pointer and shows only the played colour.
std::optional<QColor> TranscriptSilenceMarker::highlightColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (isResizable() && (m_hovered || m_dragging || m_counterOpen))
        return set.surface3;
    if (m_config.isPlayed)
        return set.brandPrimary();
    return std::nullopt;
}

// To be called after a change to the label, the drag or the counter. The tooltip is emptied while
// either is in use, and updateGeometry() lets the layout follow a label that got wider or
// narrower.
void TranscriptSilenceMarker::refreshLook()
{
    const bool tip = isResizable() && !m_dragging && !m_counterOpen;
    m_tooltip->setContent({tip ? label() + QStringLiteral(" silence") : QString()});
    setCursor(isResizable() ? Qt::SizeHorCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

// The result is kept for the same label and font. A label 22.3 px wide gives ceil(30.3) = 31 px,
// and one of 10 px is widened to the rule's 16 and gives 24. With a font 15 px high the content
// needs 19 px, so the band's 25.6 decides and the height is 26.
QSize TranscriptSilenceMarker::sizeHint() const
{
    const QString shown = label();
    if (m_hint.isValid() && shown == m_hintLabel && font() == m_hintFont)
        return m_hint;
    const QFontMetricsF metrics(font());
    const double textWidth = std::max(metrics.horizontalAdvance(shown), 16.0);
    // As tall as the hover band, so that the band is drawn whole.
    const double contentHeight = metrics.height() + 1 + 1 + 2;
    m_hintLabel = shown;
    m_hintFont = font();
    m_hint = {int(std::ceil(textWidth + 8)), int(std::ceil(std::max(contentHeight, kSilenceHighlightHeight)))};
    return m_hint;
}

void TranscriptSilenceMarker::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const std::optional<QColor> highlight = highlightColor();
    if (highlight) {
        const double h = kSilenceHighlightHeight;
        p.setPen(Qt::NoPen);
        p.setBrush(*highlight);
        p.drawRoundedRect(QRectF(0, (height() - h) / 2, width(), h), corner::xs, corner::xs);
    }
    // Without a band the label and the rule are drawn at half strength, so a chip at rest stays
    // quieter than the words around it.
    p.setOpacity(highlight ? 1.0 : 0.5);
    const QFontMetricsF metrics(font());
    const double contentHeight = metrics.height() + 1 + 1;
    const double top = (height() - contentHeight) / 2;
    p.setPen(set.textStrong);
    // The label is laid out once per text and font, not on every paint: a
    // transcript repaints many chips in each frame.
    const QString shown = label();
    if (m_labelText.text() != shown || m_labelFont != font()) {
        m_labelText.setText(shown);
        m_labelText.setTextFormat(Qt::PlainText);
        m_labelText.prepare(QTransform(), font());
        m_labelFont = font();
    }
    // The 4 px on each side match the 8 px that sizeHint() adds to the text width.
    const QRectF box(4, top, width() - 8, metrics.height());
    const QSizeF size = m_labelText.size();
    p.drawStaticText(QPointF(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2),
                     m_labelText);
    // The rule on whole pixels: one crisp line, not two faint ones.
    p.fillRect(QRectF(std::round((width() - 16) / 2.0), std::round(top + metrics.height() + 1), 16, 1),
               set.textStrong);
}

void TranscriptSilenceMarker::enterEvent(QEnterEvent *event)
{
    // The pointer's place is kept for chips that cannot be resized as well; pointerMayHaveLeft()
    // needs it for both kinds.
    m_pointer = event->globalPosition().toPoint();
    if (isResizable()) {
        m_hovered = true;
        update();
    }
    QWidget::enterEvent(event);
}

void TranscriptSilenceMarker::leaveEvent(QEvent *event)
{
    m_pointer.reset();
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

namespace {

// Whether an event of the chip or of one of its ancestors can move the chip
// on the screen (and so its counter).
bool movesTheChip(QEvent::Type type)
{
    return type == QEvent::ParentChange || type == QEvent::Move || type == QEvent::Resize
        || type == QEvent::Show || type == QEvent::Hide;
}

} // namespace

// Handles the chip's own moves; those of its ancestors come through eventFilter(). A new parent
// can mean another adjust scope and another chain of ancestors, so both are taken up anew before
// the counter is placed.
bool TranscriptSilenceMarker::event(QEvent *event)
{
    // WA_Hover brings these moves without mouse tracking. They count only between enter and leave,
    // while m_pointer is set.
    if (event->type() == QEvent::HoverMove && m_pointer)
        m_pointer = static_cast<QHoverEvent *>(event)->globalPosition().toPoint();
    if (event->type() == QEvent::ParentChange) {
        registerAdjust();
        if (m_counterEntry)
            watchAncestors();
    }
    if (movesTheChip(event->type()))
        placeCounter();
    return QWidget::event(event);
}

bool TranscriptSilenceMarker::eventFilter(QObject *watched, QEvent *event)
{
    // An ancestor with a new parent changes the chain above it, so the whole chain is watched
    // afresh.
    if (event->type() == QEvent::ParentChange)
        watchAncestors();
    if (movesTheChip(event->type()))
        placeCounter();
    return QWidget::eventFilter(watched, event);
}

// For a chip that moved or was hidden under a resting pointer, where no leave event need come. It
// compares the last known pointer position with the chip's present place.
void TranscriptSilenceMarker::pointerMayHaveLeft()
{
    // A drag holds the pointer's grab and follows it wherever it goes.
    if (!m_pointer || m_pressed)
        return;
    if (isVisible() && QRect(mapToGlobal(QPoint(0, 0)), size()).contains(*m_pointer))
        return;
    // Sent as a real event rather than by clearing the flags, so that event filters on the chip
    // hear of it as well as leaveEvent().
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(this, &leave);
}

// Cuts the chip's rectangle down by each ancestor's in turn, in window coordinates. A chip 26 px
// high whose top is 30 px above its viewport's edge is left with nothing and counts as off screen,
// although isVisible() is still true.
bool TranscriptSilenceMarker::isOnScreen() const
{
    if (!isVisible())
        return false;
    const QWidget *top = window();
    QRect shown(mapTo(top, QPoint(0, 0)), size());
    for (const QWidget *above = parentWidget(); above && !shown.isEmpty(); above = above->parentWidget()) {
        shown &= QRect(above->mapTo(top, QPoint(0, 0)), above->size());
        if (above == top)
            break;
    }
    return !shown.isEmpty();
}

// Starts by dropping the old watches, so it can be called again at any time. The window itself is
// the last one watched, which covers a resize of the whole window.
void TranscriptSilenceMarker::watchAncestors()
{
    unwatchAncestors();
    for (QWidget *above = parentWidget(); above; above = above->parentWidget()) {
        above->installEventFilter(this);
        m_watched.emplace_back(above);
        if (above->isWindow())
            break;
    }
}

void TranscriptSilenceMarker::unwatchAncestors()
{
    // The list holds QPointers because an ancestor may be destroyed while it is still listed.
    for (const QPointer<QWidget> &above : m_watched)
        if (above)
            above->removeEventFilter(this);
    m_watched.clear();
}

// Does nothing until the popover, its layer and the entry all exist, so openCounter() calls it
// last. The popover is centred over the chip with a gap of 8 px: a chip whose top centre is at
// (200, 300) puts a 100 by 40 popover at (150, 252).
void TranscriptSilenceMarker::placeCounter()
{
    SilenceCounterPopover *popover = m_counter;
    QWidget *layer = popover ? popover->parentWidget() : nullptr;
    if (!m_counterEntry || !popover || !layer)
        return;
    const QPoint chipTop = layer->mapFromGlobal(mapToGlobal(QPoint(width() / 2, 0)));
    popover->move(chipTop.x() - popover->width() / 2, chipTop.y() - 8 - popover->height());
    const bool show = isOnScreen();
    // Equal means that the popover is in the wrong state: it should show but is hidden, or the
    // other way round. If they differ there is nothing to switch, and the focus is left alone.
    if (show != popover->isHidden())
        return;
    if (!show) {
        // Hiding takes the keyboard focus from the field; it comes back with it.
        const QWidget *focused = QApplication::focusWidget();
        m_counterHadFocus = focused && popover->isAncestorOf(focused);
    }
    popover->setVisible(show);
    if (show && m_counterHadFocus)
        popover->field()->setFocus(Qt::OtherFocusReason);
}

void TranscriptSilenceMarker::mousePressEvent(QMouseEvent *event)
{
    // A right press is taken even while the counter is open, but then asks for no menu.
    if (event->button() == Qt::RightButton) {
        event->accept();
        if (!m_counterOpen)
            emit contextMenuRequested(event->globalPosition());
        return;
    }
    if (event->button() != Qt::LeftButton || !isResizable() || m_counterOpen) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The drag begins with the press itself, without a threshold. Whether it was more than a click
    // is decided in dragEnd().
    m_pressed = true;
    m_lastX = event->position().x();
    dragStart();
}

void TranscriptSilenceMarker::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !m_dragging)
        return QWidget::mouseMoveEvent(event);
    const double x = event->position().x();
    dragUpdate(x - m_lastX);
    m_lastX = x;
}

void TranscriptSilenceMarker::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (m_dragging)
        dragEnd();
}

// Starts from the length on show, which may be one still waiting for its answer, so the label does
// not jump when the drag begins.
void TranscriptSilenceMarker::dragStart()
{
    m_dragging = true;
    m_dragDx = 0;
    m_dragBaseMs = displayedDurationMs();
    m_pendingMs = m_dragBaseMs;
    refreshLook();
}

// The value is worked out from the base and the whole distance each time, so rounding does not
// pile up: moves of -12 and +5 px count as -7 px from the start. Past a limit, the pointer has to
// come back the same distance before the length changes again.
void TranscriptSilenceMarker::dragUpdate(double dx)
{
    m_dragDx += dx;
    const long long delta = std::llround(m_dragDx * kSilenceMsPerPixel);
    const int value = clampSilenceMs(m_dragBaseMs + delta);
    if (value != m_pendingMs) {
        m_pendingMs = value;
        refreshLook();
    }
}

// The change is measured against the config's length, not the drag's base. Less than
// kSilenceMinDragChangeMs counts as a click or a slip and is dropped.
void TranscriptSilenceMarker::dragEnd()
{
    if (m_pendingMs && std::abs(*m_pendingMs - m_config.durationMs) >= kSilenceMinDragChangeMs && isResizable()) {
        // Cleared before sending, because setConfig() keeps the pending length while a drag is on
        // and would hold on to it when the new config arrives.
        m_dragging = false;
        m_dragDx = 0;
        sendResize(*m_pendingMs);
        refreshLook();
        return;
    }
    dragCancel();
}

void TranscriptSilenceMarker::dragCancel()
{
    m_dragging = false;
    m_pendingMs.reset();
    m_dragDx = 0;
    refreshLook();
}

// The ticket ties an answer to its own request. If resize 5 fails after resize 6 was sent, the
// numbers differ and the length of 6 stays on show. Success changes nothing here: the pending
// length stays until the next config.
void TranscriptSilenceMarker::sendResize(int ms)
{
    m_pendingMs = ms;
    const quint64 ticket = ++m_resizeTicket;
    const LiveGuard guard(this);
    m_config.onResize(ms, [guard, ticket](bool ok) {
        if (!guard || ok || guard->m_resizeTicket != ticket)
            return;
        guard->m_pendingMs.reset();
        guard->refreshLook();
    });
}

// An entry that already exists makes a second call do nothing, so there is one counter for a chip
// at most.
void TranscriptSilenceMarker::openCounter()
{
    if (m_counterEntry || !isResizable())
        return;
    OverlayHost *host = OverlayHost::of(this);
    if (!host)
        host = OverlayHost::install(window());
    m_counterOpen = true;
    // Must be read before the field takes the focus, as closeCounter() gives the focus back to
    // this widget.
    m_focusBeforeCounter = QApplication::focusWidget();
    auto *layer = new SilenceCounterLayer;
    const LiveGuard guard(this);
    auto *popover = new SilenceCounterPopover(
        displayedDurationMs(),
        [guard](int ms) {
            if (guard)
                guard->commitCounter(ms);
        },
        [guard] {
            if (guard)
                guard->closeCounter();
        },
        layer);
    m_counter = popover;
    layer->onTapOutside = [popover] { popover->commit(); };
    m_counterEntry = host->insert(layer, OverlayLayer::popover, true);
    // The layer has no layout, so the popover gets its size by hand, and before placeCounter(),
    // which centres it by that size.
    popover->resize(popover->sizeHint());
    watchAncestors();
    placeCounter();
    refreshLook();
    QPointer<QLineEdit> field(popover->field());
    // The focus is set from the event loop, once the click or key that opened the counter is over.
    // With the popover as context, the call is dropped if the counter is closed first.
    QTimer::singleShot(0, popover, [field] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

// Closes first, so the chip is out of its counter state when the new length is sent. A value equal
// to the config's length sends nothing.
void TranscriptSilenceMarker::commitCounter(int ms)
{
    closeCounter();
    if (ms != m_config.durationMs && isResizable())
        sendResize(ms);
    refreshLook();
}

void TranscriptSilenceMarker::closeCounter()
{
    unwatchAncestors();
    // The keys go back where they were before the counter took them, not to
    // whatever follows the field in the window's chain.
    const QPointer<QWidget> before = std::exchange(m_focusBeforeCounter, nullptr);
    const QWidget *focused = QApplication::focusWidget();
    if (m_counter && focused && m_counter->isAncestorOf(focused) && before && before->isVisible() &&
        !m_counter->isAncestorOf(before))
        before->setFocus(Qt::OtherFocusReason);
    if (m_counterEntry) {
        OverlayEntry *entry = m_counterEntry;
        // Cleared before remove(), so that anything the removal sets off finds the counter gone
        // already and placeCounter() leaves it alone.
        m_counterEntry = nullptr;
        entry->remove();
    }
    m_counterOpen = false;
    refreshLook();
}

// --- the counter -------------------------------------------------------------

SilenceCounterPopover::SilenceCounterPopover(int initialMs, std::function<void(int)> onCommit,
                                             std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent), m_initialMs(initialMs), m_onCommit(std::move(onCommit)), m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("silence_counter"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    m_minus = new SilenceStepButton(iconAsset(QStringLiteral("icon_minus")), [this] { step(-kSilenceStepMs); }, this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("silence_counter_field"));
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setFixedWidth(38); // 28 px of text, 4 px padding and the frame
    m_field->setTextMargins(4, 0, 4, 0);
    m_field->setFont(AppTextStyles::bodyRegularS().font());
    // Lets half-typed text such as "." or "1..2" stand; parseSilenceField() decides whether it is
    // a number.
    m_field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), m_field));
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    m_field->installEventFilter(this);
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(palette);
    m_plus = new SilenceStepButton(iconAsset(QStringLiteral("icon_plus")), [this] { step(kSilenceStepMs); }, this);
    row->addWidget(m_minus);
    row->addWidget(m_field);
    row->addWidget(m_plus);
    m_field->setText(formatSilenceField(initialMs));
    m_field->selectAll();
    // Brings the buttons, the text colour and the frame in line with the text. It is also called
    // once by hand, because the first setText() came before the connection.
    auto refresh = [this] {
        static_cast<SilenceStepButton *>(m_minus)->setEnabledStep(minusEnabled());
        static_cast<SilenceStepButton *>(m_plus)->setEnabledStep(plusEnabled());
        QPalette palette = m_field->palette();
        palette.setColor(QPalette::Text, AppColorsContext::colors(this).textPrimary);
        m_field->setPalette(palette);
        update();
    };
    connect(m_field, &QLineEdit::textChanged, this, refresh);
    refresh();
}

std::optional<int> SilenceCounterPopover::parsedMs() const { return parseSilenceField(m_field->text()); }

bool SilenceCounterPopover::isValid() const
{
    const auto ms = parsedMs();
    return ms && *ms >= kSilenceMinMs && *ms <= kSilenceMaxMs;
}

// Text that is no number leaves both buttons on, since step() can still start from the initial
// length. A number over the maximum turns plus off but leaves minus on as the way back.
bool SilenceCounterPopover::minusEnabled() const
{
    const auto ms = parsedMs();
    return !ms || *ms > kSilenceMinMs;
}

bool SilenceCounterPopover::plusEnabled() const
{
    const auto ms = parsedMs();
    return !ms || *ms < kSilenceMaxMs;
}

QColor SilenceCounterPopover::frameColor() const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    return isValid() ? set.brandPrimary() : set.destructive;
}

// Clamps twice: the first brings typed text into range, so one step down from far above the
// maximum lands one step below it. The result goes through the field's text, so 1250 ms would show
// as "1.3" and the next step would start from 1300.
void SilenceCounterPopover::step(int delta)
{
    const int base = clampSilenceMs(parsedMs().value_or(m_initialMs));
    const int next = clampSilenceMs(static_cast<long long>(base) + delta);
    m_field->setText(formatSilenceField(next));
    m_field->setCursorPosition(int(m_field->text().size()));
}

// m_done lets only the first of commit and cancel through. It is set before the callback, which
// closes the counter, and nothing of the counter is used after that call. Text that is invalid or
// out of range ends as a cancel.
void SilenceCounterPopover::commit()
{
    if (m_done)
        return;
    m_done = true;
    if (isValid()) {
        if (m_onCommit)
            m_onCommit(*parsedMs());
    } else if (m_onCancel) {
        m_onCancel();
    }
}

void SilenceCounterPopover::cancel()
{
    if (m_done)
        return;
    m_done = true;
    if (m_onCancel)
        m_onCancel();
}

// Sees the keys before the line edit does. Returning true keeps them there, so Escape or Return
// does not also reach a parent.
bool SilenceCounterPopover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Up:
            step(kSilenceStepMs);
            return true;
        case Qt::Key_Down:
            step(-kSilenceStepMs);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            commit();
            return true;
        case Qt::Key_Escape:
            cancel();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Only the direction counts: one event is one step however large its delta. A purely sideways turn
// steps nothing but is accepted too, so it does not scroll what lies behind.
void SilenceCounterPopover::wheelEvent(QWheelEvent *event)
{
    const int dy = event->angleDelta().y();
    if (dy != 0)
        step(dy > 0 ? kSilenceStepMs : -kSilenceStepMs);
    event->accept();
}

void SilenceCounterPopover::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the 1 px pen on whole pixels and keeps it inside the
    // widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(set.surface4, 1));
    p.setBrush(set.surface2);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // The field's frame, in the brand colour while the value is valid.
    const QRectF frame = QRectF(m_field->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(frameColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, corner::xs, corner::xs);
}

namespace {

// Sends a new length and tells the chip what the session made of it; a
// resize that throws counts as failed.
QCoro::Task<void> answerSilenceResize(std::function<QCoro::Task<bool>(int)> resize, int ms, SilenceResizeDone done)
{
    bool ok = false;
    try {
        auto sending = resize(ms);
        ok = co_await std::move(sending);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Silence resize failed"), std::current_exception());
    }
    // Reached after success and failure alike, so the chip hears an answer even when the resize
    // threw.
    if (done)
        done(ok);
}

TranscriptSilenceMarkerConfig chipConfigFor(const SilenceChipRequest &request)
{
    TranscriptSilenceMarkerConfig config;
    config.durationMs = request.durationMs;
    config.textOffset = request.key;
    config.isPlayed = request.played;
    // A request without a resize leaves the config's empty too, since the chip tells from that
    // whether it can be resized. The lambda copies the function, as the request is only borrowed
    // for this call.
    if (request.onResize) {
        const auto resize = request.onResize;
        config.onResize = [resize](int ms, SilenceResizeDone done) {
            runDetached(answerSilenceResize(resize, ms, std::move(done)), [](std::exception_ptr error) {
                AppLogger::warning(QStringLiteral("Silence resize failed"), error);
            });
        };
    }
    return config;
}

} // namespace

// False means that the widget is not a silence chip and was left as it is.
bool updateTranscriptSilenceChip(const SilenceChipRequest &request, QWidget *chip)
{
    auto *marker = qobject_cast<TranscriptSilenceMarker *>(chip);
    if (!marker)
        return false;
    marker->setConfig(chipConfigFor(request));
    return true;
}

QWidget *makeTranscriptSilenceChip(const SilenceChipRequest &request, QWidget *parent, KitTime time)
{
    auto *chip = new TranscriptSilenceMarker(chipConfigFor(request), parent, time);
    // The paragraph around the chip at the time of the click takes it as its
    // own secondary click. It runs after the click is over: the menu it opens
    // may make the paragraph build its chips again, this one included.
    QObject::connect(chip, &TranscriptSilenceMarker::contextMenuRequested, chip, [chip](QPointF global) {
        // Searched for at the click, not when the chip is made, because the chip may have been
        // given another parent since. The nearest paragraph above it is taken.
        QPointer<WordSelectableText> paragraph;
        for (QWidget *above = chip->parentWidget(); above && !paragraph; above = above->parentWidget())
            paragraph = qobject_cast<WordSelectableText *>(above);
        if (!paragraph)
            return;
        // Read now, because the chip may be gone by the time the queued call runs.
        const int key = chip->config().textOffset;
        QMetaObject::invokeMethod(
            paragraph.data(),
            [paragraph, global, key] {
                if (paragraph)
                    paragraph->secondaryTapAt(global, key);
            },
            Qt::QueuedConnection);
    });
    return chip;
}

} // namespace corvane::ui
