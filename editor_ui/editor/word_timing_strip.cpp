/*
 * Paints the waveform strip and its labels from models set from outside, and turns mouse input on
 * the strip into callbacks. The strip never moves a boundary itself: it reports presses and drag
 * positions, and the picture changes only when setModel brings new values. m_pressed is set on a
 * press that hits a handle and cleared on release; in between, moves are reported as drags instead
 * of hovers.
 */
#include "editor_ui/editor/word_timing_strip.h"

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {
// The hit area reaches further into the word than out of it. The painted highlight covers the
// inside part only.
constexpr double kHandleInside = 12;
constexpr double kHandleOutside = 7;
constexpr double kStripRadius = corner::m;
} // namespace

WordTimingStrip::WordTimingStrip(WordTimingStripCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks))
{
    // Without tracking, moves arrive only while a button is held and hovering would go unnoticed.
    setMouseTracking(true);
    setFixedHeight(48);
}

void WordTimingStrip::setModel(WordTimingStripModel model)
{
    // The slot list is compared by pointer, so a new list with equal contents still repaints.
    if (model == m_model)
        return;
    m_model = std::move(model);
    update();
}

std::optional<WordTimingHandle> WordTimingStrip::handleAt(const WordTimingStripModel &model, double x)
{
    if (!model.showHandles || model.loading || model.error)
        return std::nullopt;
    const bool inStart = x >= model.wordStartPx - kHandleOutside && x <= model.wordStartPx + kHandleInside;
    const bool inEnd = x >= model.wordEndPx - kHandleInside && x <= model.wordEndPx + kHandleOutside;
    // Both areas hold x only when the word is at most 24 px wide. For a word at 100..110, x = 104
    // is nearer the start and picks it; x = 105 is a tie, which also goes to the start.
    if (inStart && inEnd)
        return std::abs(x - model.wordStartPx) <= std::abs(x - model.wordEndPx) ? WordTimingHandle::targetStart
                                                                                : WordTimingHandle::targetEnd;
    if (inStart)
        return WordTimingHandle::targetStart;
    if (inEnd)
        return WordTimingHandle::targetEnd;
    return std::nullopt;
}

void WordTimingStrip::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface2);
    p.drawRoundedRect(QRectF(0, 0, w, h), kStripRadius, kStripRadius);
    if (m_model.loading || m_model.error)
        return; // the dialog lays a spinner or the error text over the box

    // The width is floored at 0 so that reversed edges do not give a negative rectangle.
    const QRectF word(m_model.wordStartPx, 0, std::max(0.0, m_model.wordEndPx - m_model.wordStartPx), h);
    p.fillRect(word, set.brandSubtle);

    word_timing::WaveformBarsInput in;
    // Borrowed pointer: m_model keeps the list alive for the whole paint.
    in.slotList = m_model.slotList.get();
    in.slotsStartSecond = m_model.slotsStartSecond;
    in.viewport = m_model.viewport;
    in.wordStartSec = m_model.wordStartSec;
    in.wordEndSec = m_model.wordEndSec;
    in.neighborRangesSec = m_model.neighborRangesSec;
    in.playheadSec = m_model.playheadSec;
    in.wordColor = set.waveform;
    in.neighborColor = set.textDisabled;
    in.otherColor = set.textDisabled;
    const auto columns = word_timing::waveformColumns(in, w);
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto [top, bottom] = word_timing::barExtent(columns[i], h);
        p.setBrush(columns[i].color);
        // Bars are 2 px wide on a 3 px pitch, which leaves a 1 px gap.
        p.drawRoundedRect(QRectF(word_timing::kColumnPx * double(i), top, 2, bottom - top), 1, 1);
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(set.brandPrimary(), 2));
    // Inset by half the pen width, so the 2 px outline stays inside the word's region.
    p.drawRect(word.adjusted(1, 1, -1, -1));
    p.setPen(Qt::NoPen);
    for (double x : m_model.guidesPx)
        p.fillRect(QRectF(x - 0.5, 0, 1, h), set.border);

    if (!m_model.showHandles || !m_model.highlighted)
        return;
    const bool start = *m_model.highlighted == WordTimingHandle::targetStart;
    const double x = start ? m_model.wordStartPx : m_model.wordEndPx;
    // The bar extends inwards from its edge, to the right for the start and to the left for the
    // end.
    const QRectF bar = start ? QRectF(x, 0, kHandleInside, h) : QRectF(x - kHandleInside, 0, kHandleInside, h);
    QColor fill = set.brandPrimary();
    fill.setAlphaF(0.5);
    QPainterPath path;
    path.addRoundedRect(bar, corner::xxs, corner::xxs);
    p.fillPath(path, fill);
}

void WordTimingStrip::resizeEvent(QResizeEvent *event)
{
    // Only the width is reported here. The model's pixel positions stay as they were until the
    // next setModel.
    QWidget::resizeEvent(event);
    if (m_callbacks.onLaidOut)
        m_callbacks.onLaidOut(width());
}

void WordTimingStrip::mousePressEvent(QMouseEvent *event)
{
    m_pressed = handleAt(m_model, event->position().x());
    if (!m_pressed) {
        // A press beside the handles goes to the base class, which ignores it so that a parent can
        // take it.
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    setCursor(Qt::ClosedHandCursor);
    if (m_callbacks.onPress)
        m_callbacks.onPress(*m_pressed);
}

void WordTimingStrip::mouseMoveEvent(QMouseEvent *event)
{
    // During a drag Qt keeps sending moves from outside the widget, so x is held within 0..width.
    const double x = std::clamp(event->position().x(), 0.0, double(width()));
    // The handle was fixed at the press, so dragging across the other one does not switch to it.
    if (m_pressed) {
        if (m_callbacks.onDragTo)
            m_callbacks.onDragTo(x);
        return;
    }
    const auto hovered = handleAt(m_model, x);
    setCursor(hovered ? Qt::SizeHorCursor : Qt::ArrowCursor);
    if (m_callbacks.onHover)
        m_callbacks.onHover(hovered);
}

void WordTimingStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the callback, so code run from onRelease already finds the drag ended.
    m_pressed.reset();
    unsetCursor();
    if (m_callbacks.onRelease)
        m_callbacks.onRelease();
}

void WordTimingStrip::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Leaving in mid-drag keeps the highlight, because the drag is still going on.
    if (!m_pressed && m_callbacks.onHover)
        m_callbacks.onHover(std::nullopt);
}

} // namespace corvane::ui

namespace corvane::ui {

WordTimingLabelBand::WordTimingLabelBand(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(26);
    // Mouse events pass through the band to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WordTimingLabelBand::setLabels(std::vector<WordTimingLabel> labels)
{
    if (labels == m_labels)
        return;
    m_labels = std::move(labels);
    update();
}

void WordTimingLabelBand::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    for (const WordTimingLabel &label : m_labels) {
        if (label.width <= 0 || label.opacity <= 0)
            continue;
        p.setOpacity(std::clamp(label.opacity, 0.0, 1.0));
        // The half-pixel inset puts the 1 px border on whole pixel rows: at height 26 the box runs
        // from 0.5 to 25.5.
        const QRectF box(label.left, 0.5, label.width, height() - 1);
        p.setPen(QPen(set.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, corner::m, corner::m);
        p.setPen(label.isWord ? set.textPrimary : set.textDisabled);
        // Text is elided to the box less 4 px on each side, so it keeps clear of the border.
        const QRectF inner = box.adjusted(4, 0, -4, 0);
        p.drawText(inner, Qt::AlignCenter, metrics.elidedText(label.text, Qt::ElideRight, inner.width()));
    }
}

} // namespace corvane::ui
