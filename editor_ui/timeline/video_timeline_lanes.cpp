// The lanes of the timeline: speaker pills, detected music, music and noise
// clips, background-music clips, the marks over the whole-mix waveform, and
// the menus, popups, moves and trims of their items.

#include "editor_ui/timeline/video_timeline.h"

#include "corvane/app_logger.h"
#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/panels/speaker_gain_popup.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/timeline/waveform_painter.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/vesk_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvane::ui {

namespace {

using LaneGeometry = TimelineGeometry;

constexpr double kLaneItemHeight = 28;
constexpr double kMinLaneItemWidth = 8;
constexpr double kLabelMinClipWidth = 48;
constexpr double kTrimHandleWidth = 10;
constexpr double kTrimHandlesMinWidth = 28;
constexpr double kLaneDragSlop = 3;
constexpr double kSameClipStart = 1e-6;
constexpr double kHoverTintAlpha = 0.1;
constexpr double kLaneIconSize = 12;

QString laneIcon(const char *name) { return QStringLiteral("assets/icons/%1.svg").arg(QLatin1String(name)); }

bool isLiveSpan(double start, double end) { return end > start; }

QColor laneHoverTint(const AppColorsExt &set)
{
    QColor c = set.textPrimary;
    c.setAlphaF(float(kHoverTintAlpha));
    return c;
}

QColor withAlphaF(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QString dbText(double db) { return QString::number(std::llround(db)) + QStringLiteral(" dB"); }

const QString &noText()
{
    static const QString empty;
    return empty;
}

} // namespace

// --- lane geometry ------------------------------------------------------------------

TimelineLaneStack VideoTimeline::laneStack() const
{
    return TimelineLaneStack{progress(), hasMusicLane(), hasNoiseLane(), hasBackgroundLane()};
}

bool VideoTimeline::laneItemsBuilt() const { return progress() > LaneGeometry::collapsedThreshold; }

VideoTimeline::VisibleWindow VideoTimeline::visibleWindow() const
{
    return {contentXToSeconds(m_offset - m_viewportWidth / 2), contentXToSeconds(m_offset + 1.5 * m_viewportWidth)};
}

std::vector<SpeakerPillLayout> VideoTimeline::speakerPills() const
{
    if (!laneItemsBuilt() || !m_config.speakerSegments)
        return {};
    const VisibleWindow window = visibleWindow();
    return layoutSpeakerPills(*m_config.speakerSegments, m_config.pixelsPerSecond, window.from, window.to);
}

QSet<QString> VideoTimeline::hiddenSeparatedClipIds() const
{
    if (!m_config.separatedMusicClips)
        return {};
    const double pps = m_config.pixelsPerSecond;
    const qint64 signature = separatedClipSignature(*m_config.separatedMusicClips);
    if (!m_hiddenKey || m_hiddenKey->first != pps || m_hiddenKey->second != signature) {
        m_hiddenIds = ui::hiddenSeparatedClipIds(*m_config.separatedMusicClips, pps);
        m_hiddenKey = std::make_pair(pps, signature);
    }
    return m_hiddenIds;
}

TimelineClipSpan VideoTimeline::backgroundSpanShown(const VideoTimelineBackgroundMusicClip &clip) const
{
    if (m_bgMoving) {
        const auto it = m_bgMovePreview.find(clip.clipId);
        if (it != m_bgMovePreview.end())
            return it->second;
        return {clip.timelineEnd, clip.timelineStart};
    }
    if (m_bgActiveId == clip.clipId && m_bgPreview)
        return *m_bgPreview;
    return {clip.timelineEnd, clip.timelineStart};
}

std::optional<TimelineClipSpan> VideoTimeline::shownBackgroundSpan(const QString &clipId) const
{
    if (m_config.backgroundMusicClips)
        for (const auto &c : *m_config.backgroundMusicClips)
            if (c.clipId == clipId)
                return backgroundSpanShown(c);
    return std::nullopt;
}

QRectF VideoTimeline::backgroundClipBox(const VideoTimelineBackgroundMusicClip &clip) const
{
    const TimelineClipSpan span = backgroundSpanShown(clip);
    const double b = std::max(kMinLaneItemWidth, (span.end - span.start) * m_config.pixelsPerSecond);
    return {timeToContentX(span.start), laneStack().backgroundTop(), std::max(kMinLaneItemWidth, b - 1),
            kLaneItemHeight};
}

std::vector<VideoTimeline::LaneHit> VideoTimeline::laneItems() const
{
    std::vector<LaneHit> items;
    if (!laneItemsBuilt())
        return items;
    const TimelineLaneStack stack = laneStack();
    const VisibleWindow window = visibleWindow();
    const double pps = m_config.pixelsPerSecond;
    const double laneH = stack.laneHeight();
    const auto intersects = [&](double start, double end) { return end >= window.from && start <= window.to; };

    for (const SpeakerPillLayout &pill : speakerPills())
        items.push_back({LaneItemKind::speakerPill, pill.index, QRectF(pill.left, stack.speakerTop(), pill.width, laneH)});

    if (m_config.musicSegments) {
        const auto &segments = *m_config.musicSegments;
        std::optional<TimelineSecondsRange> selection;
        if (m_config.wordSelectionRange && m_config.wordSelectionRange->value()) {
            const TimelineMsRange ms = *m_config.wordSelectionRange->value();
            selection = TimelineSecondsRange{ms.endMs / 1000.0, ms.startMs / 1000.0};
        }
        const double mediaTop = LaneGeometry::mediaTop * stack.progress;
        const double mediaH = LaneGeometry::mediaHeight * stack.progress;
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto &s = segments[i];
            if (!isLiveSpan(s.start, s.end) || !intersects(s.start, s.end))
                continue;
            for (const TimelineSecondsRange &veil : musicVeilRanges(s, selection))
                items.push_back({LaneItemKind::musicVeil, i,
                                 QRectF(timeToContentX(veil.startSec), mediaTop,
                                        std::max(6.0, (veil.endSec - veil.startSec) * pps), mediaH)});
        }
        bool separatedMusic = false;
        if (m_config.separatedMusicClips)
            for (const auto &c : *m_config.separatedMusicClips)
                separatedMusic = separatedMusic || (!c.isNoiseClip() && isLiveSpan(c.start, c.end));
        if (!separatedMusic)
            for (size_t i = 0; i < segments.size(); ++i) {
                const auto &s = segments[i];
                if (isLiveSpan(s.start, s.end) && intersects(s.start, s.end))
                    items.push_back({LaneItemKind::musicSegment, i,
                                     QRectF(timeToContentX(s.start), stack.clipTop(),
                                            std::max(kMinLaneItemWidth, (s.end - s.start) * pps), laneH)});
            }
    }
    if (m_config.separatedMusicClips) {
        const QSet<QString> hidden = hiddenSeparatedClipIds();
        const auto &clips = *m_config.separatedMusicClips;
        for (size_t i = 0; i < clips.size(); ++i) {
            const auto &c = clips[i];
            if (!isLiveSpan(c.start, c.end) || !intersects(c.start, c.end) || hidden.contains(c.clipId))
                continue;
            const double top = c.isNoiseClip() ? stack.noiseTop() : stack.clipTop();
            items.push_back({LaneItemKind::separatedClip, i,
                             QRectF(timeToContentX(c.start), top,
                                    std::max(kMinLaneItemWidth, (c.end - c.start) * pps), laneH)});
        }
    }
    if (m_config.backgroundMusicClips) {
        const auto &clips = *m_config.backgroundMusicClips;
        for (size_t i = 0; i < clips.size(); ++i) {
            const auto &c = clips[i];
            if (!isLiveSpan(c.timelineStart, c.timelineEnd) || !intersects(c.timelineStart, c.timelineEnd))
                continue;
            QRectF box = backgroundClipBox(c);
            box.setHeight(laneH);
            items.push_back({LaneItemKind::backgroundClip, i, box});
        }
    }
    return items;
}

VideoTimeline::LaneHit VideoTimeline::laneItemAt(QPointF local) const
{
    const QPointF at(local.x() + m_offset, local.y() - LaneGeometry::headroom * progress());
    const std::vector<LaneHit> items = laneItems();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!it->box.contains(at))
            continue;
        LaneHit hit = *it;
        if (hit.kind == LaneItemKind::backgroundClip && m_config.editingEnabled) {
            const auto &clip = (*m_config.backgroundMusicClips)[hit.index];
            const TimelineClipSpan span = backgroundSpanShown(clip);
            const double b = std::max(kMinLaneItemWidth, (span.end - span.start) * m_config.pixelsPerSecond);
            if (b > kTrimHandlesMinWidth) {
                if (at.x() < hit.box.left() + kTrimHandleWidth)
                    hit.trimHandle = -1;
                else if (at.x() >= hit.box.right() - kTrimHandleWidth)
                    hit.trimHandle = 1;
            }
        }
        return hit;
    }
    return {};
}

// --- painting -----------------------------------------------------------------------

void VideoTimeline::paintSpeakerPills(QPainter &p, const AppColorsExt &set, double, double)
{
    if (!m_config.speakerSegments)
        return;
    const TimelineLaneStack stack = laneStack();
    const QString unknownLabel = m_config.strings ? m_config.strings->unknownSpeakerLabel : noText();
    const TextStyle style = AppTextStyles::bodyMediumXS();
    const QFont font = style.font();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const SpeakerPillLayout &pill : speakerPills()) {
        const VideoTimelineSpeakerSegment &s = (*m_config.speakerSegments)[pill.index];
        const bool unknown = isUnknownSpeakerSegment(s, unknownLabel);
        const SpeakerPillStyle look = unknown ? SpeakerPillStyle::unassigned(set.brightness, set)
                                              : SpeakerPillStyle::assigned(set.brightness, s.color);
        const bool hovered = m_hoveredItem && m_hoveredItem->kind == LaneItemKind::speakerPill &&
                             m_hoveredItem->index == pill.index;
        QColor fill = look.background;
        if (hovered && unknown)
            fill = set.hoverElevation(fill);
        const QRectF box(pill.left, stack.speakerTop(), pill.width, kLaneItemHeight);
        const double r = std::min(8.0, pill.width / 2);
        p.save();
        p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
        const QRectF shape = box.adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(look.borderColor, look.borderWidth));
        p.setBrush(fill);
        p.drawRoundedRect(shape, r, r);
        if (hovered && !unknown) {
            p.setPen(Qt::NoPen);
            p.setBrush(laneHoverTint(set));
            p.drawRoundedRect(shape, r, r);
        }
        if (pill.showsLabel) {
            const QRectF text = box.adjusted(8, 3, -8, -5);
            p.setFont(font);
            p.setPen(look.textColor);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(font).elidedText(s.label, Qt::ElideRight, text.width()));
        }
        p.restore();
    }
    p.restore();
}

void VideoTimeline::paintImportedSpans(QPainter &p, const AppColorsExt &set)
{
    if (!laneItemsBuilt() || !m_config.importedSegments)
        return;
    const VisibleWindow window = visibleWindow();
    const double prog = progress();
    const QColor colour = set.brandPrimary();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(0.5);
    for (const auto &s : *m_config.importedSegments) {
        if (!isLiveSpan(s.start, s.end) || s.end < window.from || s.start > window.to)
            continue;
        const QRectF box(timeToContentX(s.start), LaneGeometry::mediaTop * prog,
                         std::max(6.0, (s.end - s.start) * m_config.pixelsPerSecond), LaneGeometry::mediaHeight * prog);
        p.setPen(QPen(withAlphaF(colour, 0.6), 1));
        p.setBrush(withAlphaF(colour, 0.4));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    p.restore();
}

void VideoTimeline::paintSelectionPill(QPainter &p, const AppColorsExt &set,
                                       const std::optional<TimelineMsRange> &selection, bool fill, bool outline)
{
    if (!laneItemsBuilt() || (!fill && !outline) || !selection)
        return;
    const auto span = selectionPillSpan(*selection, m_config.pixelsPerSecond);
    if (!span)
        return;
    const double prog = progress();
    const QRectF box(span->x, LaneGeometry::mediaTop * prog, span->width, LaneGeometry::mediaHeight * prog);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(outline ? QPen(set.brandPrimary(), 1) : Qt::NoPen);
    p.setBrush(fill ? QBrush(set.brandSubtle) : Qt::NoBrush);
    p.drawRoundedRect(outline ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, 4, 4);
    p.restore();
}

bool VideoTimeline::showsStemCoverage()
{
    static const bool shown = std::getenv("VESK_STEM_COVERAGE_OVERLAY") != nullptr;
    return shown;
}

void VideoTimeline::paintMusicVeilsAndCoverage(QPainter &p, const AppColorsExt &set)
{
    if (!laneItemsBuilt())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const LaneHit &item : laneItems()) {
        if (item.kind != LaneItemKind::musicVeil)
            continue;
        p.setPen(QPen(set.border, 1));
        p.setBrush(withAlphaF(set.surface1, 0.6));
        p.drawRoundedRect(item.box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    if (showsStemCoverage() && m_config.stemCoveredRanges) {
        const VisibleWindow window = visibleWindow();
        const double top = LaneGeometry::mediaTop * progress();
        p.setPen(Qt::NoPen);
        p.setBrush(withAlphaF(QColor::fromRgba(0xFF22C55Eu), 0.9));
        for (const auto &r : *m_config.stemCoveredRanges) {
            if (!(r.endSec > r.startSec) || r.endSec < window.from || r.startSec > window.to)
                continue;
            p.drawRoundedRect(QRectF(timeToContentX(r.startSec), top,
                                     std::max(2.0, (r.endSec - r.startSec) * m_config.pixelsPerSecond), 4),
                              1, 1);
        }
    }
    p.restore();
}

void VideoTimeline::paintDbLabel(QPainter &p, const QRectF &box, const QColor &fill, const QColor &ink,
                                 const QString &icon, double db, double radius, double inset)
{
    const TextStyle style = AppTextStyles::bodyMediumXS();
    const QFont font = style.font();
    const QString text = dbText(db);
    const double textW = QFontMetricsF(font).horizontalAdvance(text);
    const double labelW = std::min(box.width(), inset + kLaneIconSize + 4 + textW + inset);
    const QRectF label(box.left(), box.top(), labelW, box.height());
    QPainterPath shape;
    shape.addRoundedRect(label.adjusted(0, 0, radius, 0), radius, radius);
    QPainterPath cut;
    cut.addRect(label);
    p.fillPath(shape.intersected(cut), fill);
    const QRectF iconBox(label.left() + inset, label.center().y() - kLaneIconSize / 2, kLaneIconSize, kLaneIconSize);
    paintIcon(p, iconBox, icon, ink);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(iconBox.right() + 4, label.top(), std::max(0.0, label.right() - iconBox.right() - 4),
                      label.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text);
}

void VideoTimeline::paintSeparatedClip(QPainter &p, const AppColorsExt &set,
                                       const VideoTimelineSeparatedMusicClip &clip, bool hovered)
{
    const TimelineLaneStack stack = laneStack();
    const bool noise = clip.isNoiseClip();
    const double pps = m_config.pixelsPerSecond;
    const double w = std::max(kMinLaneItemWidth, (clip.end - clip.start) * pps);
    const QRectF box(timeToContentX(clip.start), noise ? stack.noiseTop() : stack.clipTop(), w, kLaneItemHeight);
    const QColor fill = noise ? set.surface2 : set.brandSubtle;
    const QColor outline = noise ? set.textDisabled : set.brandPrimary();
    const QColor labelInk = noise ? set.textSecondary : set.brandPrimary();
    const double r = std::min(8.0, w / 2);

    p.save();
    p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
    QPainterPath rounded;
    rounded.addRoundedRect(box, std::max(r - 1, 0.0), std::max(r - 1, 0.0));
    p.save();
    p.setClipPath(rounded, Qt::IntersectClip);
    p.fillRect(box, fill);
    TimelineSlotsPtr shape = m_clipData->separatedWaveform(clip.clipId);
    if (noise && (!shape || shape->empty()))
        shape = std::make_shared<const std::vector<TimelineWaveformSlot>>(
            placeholderNoiseWaveformSlots(clip.end, clip.start, w, pps));
    if (shape && !shape->empty()) {
        WaveformPainter wave;
        wave.slotList = shape;
        wave.pixelsPerSecond = pps;
        wave.color = outline;
        wave.originX = LaneGeometry::originX;
        wave.originOffset = box.left();
        p.save();
        p.translate(box.topLeft());
        wave.paint(p, box.width(), box.height());
        p.restore();
    }
    if (w > kLabelMinClipWidth) {
        RealNotifier *db = m_clipData->separatedDbNotifier(clip);
        paintDbLabel(p, box.adjusted(0, 0, 0, 0), fill, labelInk,
                     laneIcon(noise ? "icon_volume_leveling" : "icon_music_note"), db ? db->value() : 0, 7, 6);
    }
    if (hovered)
        p.fillRect(box, laneHoverTint(set));
    p.restore();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.restore();
}

void VideoTimeline::paintBackgroundClip(QPainter &p, const AppColorsExt &set,
                                        const VideoTimelineBackgroundMusicClip &clip, bool hovered)
{
    const TimelineLaneStack stack = laneStack();
    const double pps = m_config.pixelsPerSecond;
    const TimelineClipSpan span = backgroundSpanShown(clip);
    const double b = std::max(kMinLaneItemWidth, (span.end - span.start) * pps);
    const QRectF box = backgroundClipBox(clip);
    const QColor ink = set.brandPrimary();

    p.save();
    p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 8, 8);
    p.save();
    p.setClipPath(rounded, Qt::IntersectClip);
    p.fillRect(box, set.brandSubtle);
    if (TimelineSlotsPtr shape = m_clipData->backgroundWaveform(clip.clipId); shape && !shape->empty()) {
        // During a move the cached waveform travels with the box; during a
        // trim it stays in time while the edge moves.
        const double origin = m_bgMoving ? timeToContentX(clip.timelineStart) : box.left();
        WaveformPainter wave;
        wave.slotList = shape;
        wave.pixelsPerSecond = pps;
        wave.color = ink;
        wave.originX = LaneGeometry::originX;
        wave.originOffset = origin;
        p.save();
        p.translate(box.topLeft());
        wave.paint(p, box.width(), box.height());
        p.restore();
    }
    if (b > kLabelMinClipWidth)
        paintDbLabel(p, box, set.brandSubtle, ink, laneIcon("icon_music_note"),
                     m_clipData->backgroundDbNotifier(clip.clipId)->value(), 8, 4);
    if (hovered)
        p.fillRect(box, laneHoverTint(set));
    p.restore();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const int stacked = m_config.backgroundMusicClips
                            ? overlapStackCount(*m_config.backgroundMusicClips, clip.clipId, span.start, span.end)
                            : 1;
    if (stacked >= 2) {
        const QFont font = AppTextStyles::bodyMediumXS().font();
        const QString text = QString::number(stacked);
        const QFontMetricsF fm(font);
        const QSizeF size(fm.horizontalAdvance(text) + 10, fm.height() + 2);
        const QRectF badge(box.right() - 2 - size.width(), box.top() + 2, size.width(), size.height());
        p.setPen(QPen(ink, 1));
        p.setBrush(set.brandSubtle);
        p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setFont(font);
        p.drawText(badge, Qt::AlignCenter, text);
    }
    p.restore();
}

void VideoTimeline::paintClipLanes(QPainter &p, const AppColorsExt &set)
{
    if (!laneItemsBuilt())
        return;
    const TimelineLaneStack stack = laneStack();
    const auto hoveredIs = [&](LaneItemKind kind, size_t index) {
        return m_hoveredItem && m_hoveredItem->kind == kind && m_hoveredItem->index == index;
    };
    const std::vector<LaneHit> items = laneItems();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Detected music (before separation): a tinted span with a fixed label.
    for (const LaneHit &item : items) {
        if (item.kind != LaneItemKind::musicSegment)
            continue;
        const QRectF box(item.box.left(), item.box.top(), item.box.width(), kLaneItemHeight);
        p.save();
        p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
        p.setPen(QPen(set.brandPrimary(), 1));
        p.setBrush(set.brandSubtle);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        if (box.width() > kLabelMinClipWidth)
            paintDbLabel(p, box.adjusted(2, 1, 0, -1), set.brandSubtle, set.brandPrimary(),
                         laneIcon("icon_music_note"), 0, 7, 4);
        p.restore();
    }
    for (const LaneHit &item : items)
        if (item.kind == LaneItemKind::separatedClip)
            paintSeparatedClip(p, set, (*m_config.separatedMusicClips)[item.index],
                               hoveredIs(LaneItemKind::separatedClip, item.index));
    for (const LaneHit &item : items)
        if (item.kind == LaneItemKind::backgroundClip)
            paintBackgroundClip(p, set, (*m_config.backgroundMusicClips)[item.index],
                                hoveredIs(LaneItemKind::backgroundClip, item.index));
    p.restore();
}

// --- pointer ------------------------------------------------------------------------

void VideoTimeline::updateLaneHover(QPointF local)
{
    LaneHit hit = laneItemAt(local);
    std::optional<LaneHit> next;
    if (hit.kind != LaneItemKind::none && hit.kind != LaneItemKind::musicVeil && hit.kind != LaneItemKind::musicSegment)
        next = hit;
    const bool same = next.has_value() == m_hoveredItem.has_value() && (!next || *next == *m_hoveredItem);
    if (same)
        return;
    m_hoveredItem = next;
    if (next && next->kind == LaneItemKind::backgroundClip)
        setCursor(next->trimHandle != 0 && m_config.editingEnabled ? Qt::SizeHorCursor : Qt::OpenHandCursor);
    else
        unsetCursor();
    update();
}

bool VideoTimeline::pressLaneItem(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return false;
    const QPointF pos = event->position();
    const LaneHit hit = laneItemAt(pos);
    if (hit.kind == LaneItemKind::none)
        return false;
    if (hit.kind == LaneItemKind::musicVeil) {
        // A veil answers the secondary button only; a primary click seeks.
        if (event->button() != Qt::RightButton)
            return false;
        event->accept();
        openLaneItem(hit, pos);
        return true;
    }
    event->accept();
    if (event->button() == Qt::RightButton) {
        openLaneItem(hit, pos);
        return true;
    }
    m_pressedItem = hit;
    m_pressedButton = Qt::LeftButton;
    m_laneDragOrigin = pos;
    m_laneDragging = false;
    return true;
}

bool VideoTimeline::moveLaneItem(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!m_pressedItem) {
        if (!m_leftDown && !m_middleDown)
            updateLaneHover(pos);
        return false;
    }
    const LaneHit hit = *m_pressedItem;
    if (hit.kind != LaneItemKind::backgroundClip || !m_config.editingEnabled || !m_config.backgroundMusicClips ||
        hit.index >= m_config.backgroundMusicClips->size())
        return true;
    const double dx = pos.x() - m_laneDragOrigin.x();
    if (!m_laneDragging) {
        if (std::abs(dx) < kLaneDragSlop || std::abs(dx) < std::abs(pos.y() - m_laneDragOrigin.y()))
            return true;
        m_laneDragging = true;
        m_bgDragLastDx = 0;
        const VideoTimelineBackgroundMusicClip clip = (*m_config.backgroundMusicClips)[hit.index];
        if (hit.trimHandle != 0)
            startBackgroundTrim(clip, hit.trimHandle < 0);
        else
            startBackgroundMove(clip);
    }
    const double step = dx - m_bgDragLastDx;
    m_bgDragLastDx = dx;
    if (m_bgTrimHandle != 0)
        updateBackgroundTrim(step);
    else
        updateBackgroundMove(step);
    return true;
}

bool VideoTimeline::releaseLaneItem(QMouseEvent *event)
{
    if (!m_pressedItem || event->button() != Qt::LeftButton)
        return false;
    event->accept();
    const LaneHit hit = *m_pressedItem;
    const bool dragged = m_laneDragging;
    m_pressedItem.reset();
    m_laneDragging = false;
    if (dragged) {
        if (m_bgTrimHandle != 0)
            commitBackgroundTrim();
        else
            commitBackgroundClipMove();
        return true;
    }
    openLaneItem(hit, event->position());
    return true;
}

void VideoTimeline::openLaneItem(const LaneHit &hit, QPointF local)
{
    switch (hit.kind) {
    case LaneItemKind::speakerPill:
        showSpeakerActions(hit.index, local, hit.box);
        break;
    case LaneItemKind::musicSegment:
    case LaneItemKind::musicVeil:
        showMusicSegmentActions(hit.index, local, hit.box);
        break;
    case LaneItemKind::separatedClip:
        openMusicClipAdjust(hit.index, local, hit.box);
        break;
    case LaneItemKind::backgroundClip:
        showBackgroundClipActions(hit.index, local, hit.box);
        break;
    case LaneItemKind::none:
        break;
    }
}

// The 1 x 1 anchor at the pointer's x and the item's top edge, global.
QRectF VideoTimeline::globalAnchorAt(QPointF local, const QRectF &box) const
{
    const double top = box.top() + LaneGeometry::headroom * progress();
    const QPointF global = QPointF(mapToGlobal(QPoint(0, 0))) + QPointF(local.x(), top);
    return {global.x() - 0.5, global.y() - 0.5, 1, 1};
}

// --- menus --------------------------------------------------------------------------

PickerPopover *VideoTimeline::speakerPopup() const { return m_speakerPopup.data(); }

void VideoTimeline::hideAllContextMenus()
{
    hideMusicClipActions();
    hideBackgroundClipActions();
    hideSpeakerOverlays();
}

void VideoTimeline::dismissEveryOverlay()
{
    OverlayManager::instance().dismissAll();
    hideAllContextMenus();
}

void VideoTimeline::showSpeakerActions(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.editingEnabled || !m_config.speakerSegments || index >= m_config.speakerSegments->size())
        return;
    const VideoTimelineSpeakerSegment segment = (*m_config.speakerSegments)[index];
    if (!segment.speakerId || segment.speakerId->isEmpty())
        return;
    dismissEveryOverlay();
    const QRectF anchor = globalAnchorAt(local, box);
    const EditorStrings empty;
    const EditorStrings &strings = m_config.strings ? *m_config.strings : empty;
    const bool unknown = isUnknownSpeakerSegment(segment, strings.unknownSpeakerLabel);
    const QPointer<VideoTimeline> self(this);
    const QString id = *segment.speakerId;
    const auto item = [](const char *icon, const QString &label, std::function<void()> pressed) {
        PopoverToolbarItem i;
        i.icon = laneIcon(icon);
        i.label = label;
        i.onPressed = std::move(pressed);
        i.variant = ButtonVariant::ghost;
        return i;
    };
    const auto changeSpeaker = [self, id] {
        if (!self)
            return;
        self->hideAllContextMenus();
        if (const auto change = self->m_config.onChangeSpeaker)
            change(id, self);
    };
    PopoverToolbarConfig config;
    config.layout = PopoverToolbarLayout::vertical;
    config.labelsToMeasure = {strings.changeSpeakerLabel, strings.adjustLabel, strings.unlinkVoiceLabel};
    if (unknown) {
        config.items.push_back(item("icon_plus", strings.addSpeakerLabel, changeSpeaker));
    } else {
        config.items.push_back(item("icon_speaker_action_pencil", strings.changeSpeakerLabel, changeSpeaker));
        config.items.push_back(item("icon_filter_settings_sort", strings.adjustLabel, [self, index, anchor] {
            if (self)
                self->showSpeakerAdjustPopup(index, anchor);
        }));
        config.items.push_back(item("icon_close", strings.unlinkVoiceLabel, [self, id] {
            if (!self)
                return;
            self->hideAllContextMenus();
            if (const auto unlink = self->m_config.onUnlinkSpeaker)
                unlink(id);
        }));
    }
    auto *toolbar = new PopoverToolbar(std::move(config), nullptr, m_time);
    toolbar->setObjectName(QStringLiteral("timeline_speaker_menu"));
    m_speakerMenu.open(
        this, anchor, toolbar,
        [self] {
            if (self)
                self->hideAllContextMenus();
        },
        [self] {
            if (self)
                self->hideSpeakerOverlays();
        });
}

void VideoTimeline::showSpeakerAdjustPopup(size_t index, QRectF anchor)
{
    if (!m_config.speakerSegments || index >= m_config.speakerSegments->size())
        return;
    const VideoTimelineSpeakerSegment segment = (*m_config.speakerSegments)[index];
    if (!segment.speakerId || segment.speakerId->isEmpty())
        return;
    const QString id = *segment.speakerId;
    RealNotifier *level = m_config.speakerGainNotifierFor ? m_config.speakerGainNotifierFor(id) : nullptr;
    if (m_disposed || !isVisible())
        return;
    dismissEveryOverlay();
    const QString unknownLabel = m_config.strings ? m_config.strings->unknownSpeakerLabel : noText();
    const QPointer<VideoTimeline> self(this);
    SpeakerGainPopupConfig popup;
    popup.name = segment.label;
    popup.semanticsName = segment.label;
    popup.color = segment.color;
    popup.gainNotifier = level;
    popup.isUnknown = isUnknownSpeakerSegment(segment, unknownLabel);
    popup.minDb = -60;
    popup.maxDb = 6;
    popup.onChanged = [self, id](double db) {
        if (self && self->m_config.setSpeakerGainLive)
            self->m_config.setSpeakerGainLive(id, db);
    };
    popup.onChangeEnd = [self, id](double db) {
        if (self && self->m_config.setSpeakerGain)
            self->m_config.setSpeakerGain(id, db);
    };
    auto *content = new SpeakerGainPopup(std::move(popup), m_time);
    PickerPopoverConfig placement;
    placement.anchorAlignment = PopoverAnchor::topCenter;
    placement.onClosed = [self] {
        if (self)
            self->m_speakerPopup.clear();
    };
    auto *picker = new PickerPopover(this, content, PopoverTarget::at(anchor.center().toPoint(), QSize(1, 1)),
                                     std::move(placement));
    picker->setDeleteWhenClosed(true);
    m_speakerPopup = picker;
    picker->show();
}

void VideoTimeline::hideSpeakerOverlays()
{
    m_speakerMenu.close();
    if (PickerPopover *popup = m_speakerPopup.data()) {
        m_speakerPopup.clear();
        popup->dismiss();
    }
}

void VideoTimeline::showMusicSegmentActions(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.editingEnabled || !m_config.musicSegments || index >= m_config.musicSegments->size())
        return;
    const VideoTimelineMusicSegment segment = (*m_config.musicSegments)[index];
    dismissEveryOverlay();
    const QPointer<VideoTimeline> self(this);
    MusicDetectedTooltipOverlayCoordinator::activate(
        [self] {
            if (self)
                self->hideMusicClipActions();
        },
        this);
    MusicDetectedCardTexts texts;
    if (m_config.strings)
        texts = {m_config.strings->musicDetectedTitle, m_config.strings->musicDetectedMessage,
                 m_config.strings->separateMusicLabel};
    QWidget *card = buildMusicDetectedCard(texts, [self, segment] {
        if (!self)
            return;
        self->hideMusicClipActions();
        self->separateMusicFromSegment(segment);
    });
    const auto hide = [self] {
        if (self)
            self->hideMusicClipActions();
    };
    m_musicTooltip.open(this, globalAnchorAt(local, box), card, hide, hide);
}

void VideoTimeline::hideMusicClipActions()
{
    m_musicTooltip.close();
    MusicDetectedTooltipOverlayCoordinator::clear(this);
}

QCoro::Task<void> VideoTimeline::separateMusicFromSegment(VideoTimelineMusicSegment segment)
{
    const auto separate = m_config.onMusicSegmentSeparate;
    if (!separate)
        co_return;
    try {
        co_await separate(segment.start, segment.end);
    } catch (const std::exception &error) {
        AppLogger::warning(QStringLiteral("VideoTimeline: music separation failed"), QString::fromUtf8(error.what()));
    }
}

void VideoTimeline::openMusicClipAdjust(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.editingEnabled || !m_config.separatedMusicClips || index >= m_config.separatedMusicClips->size())
        return;
    dismissEveryOverlay();
    const VideoTimelineSeparatedMusicClip clip = (*m_config.separatedMusicClips)[index];
    const QRectF anchor = globalAnchorAt(local, box);
    const auto adjust = m_config.onMusicClipAdjust;
    if (adjust)
        adjust(this, clip, m_clipData->separatedDbNotifier(clip), anchor.center().toPoint());
}

void VideoTimeline::showBackgroundClipActions(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.editingEnabled || !m_config.backgroundMusicClips || index >= m_config.backgroundMusicClips->size())
        return;
    dismissEveryOverlay();
    const QPointer<VideoTimeline> self(this);
    const auto hide = [self] {
        if (self)
            self->hideBackgroundClipActions();
    };
    MusicDetectedTooltipOverlayCoordinator::activate(hide, this);
    const VideoTimelineBackgroundMusicClip clip = (*m_config.backgroundMusicClips)[index];
    const QRectF anchor = globalAnchorAt(local, box);
    const EditorStrings empty;
    const EditorStrings &strings = m_config.strings ? *m_config.strings : empty;
    const auto item = [](const char *icon, const QString &label, std::function<void()> pressed) {
        PopoverToolbarItem i;
        i.icon = laneIcon(icon);
        i.label = label;
        i.onPressed = std::move(pressed);
        i.variant = ButtonVariant::ghost;
        return i;
    };
    PopoverToolbarConfig config;
    config.layout = PopoverToolbarLayout::horizontal;
    config.showDividers = true;
    config.items.push_back(item("icon_volume_full", strings.adjustLabel, [self, clip, anchor] {
        if (!self)
            return;
        self->hideBackgroundClipActions();
        if (const auto adjust = self->m_config.onBackgroundClipAdjust)
            adjust(self, clip, self->m_clipData->backgroundDbNotifier(clip.clipId), anchor.center().toPoint());
    }));
    config.items.push_back(item("icon_copy", strings.duplicateLabel, [self, clip] {
        if (!self)
            return;
        self->hideBackgroundClipActions();
        if (const auto duplicate = self->m_config.onBackgroundClipDuplicate)
            duplicate(clip);
    }));
    config.items.push_back(item("icon_trash", strings.deleteLabel, [self, clip] {
        if (!self)
            return;
        self->hideBackgroundClipActions();
        if (const auto remove = self->m_config.onBackgroundClipDelete)
            remove(clip);
    }));
    auto *toolbar = new PopoverToolbar(std::move(config), nullptr, m_time);
    toolbar->setObjectName(QStringLiteral("timeline_background_clip_menu"));
    m_bgMenu.open(this, anchor, toolbar, hide, hide);
}

void VideoTimeline::hideBackgroundClipActions()
{
    m_bgMenu.close();
    MusicDetectedTooltipOverlayCoordinator::clear(this);
}

// --- background-clip moves and trims ------------------------------------------------

void VideoTimeline::clearBackgroundEdit()
{
    ++m_bgEditGeneration;
    m_bgActiveId.reset();
    m_bgPreview.reset();
    m_bgMovePreview.clear();
    m_bgMoving = false;
    m_bgTrimHandle = 0;
    update();
}

void VideoTimeline::startBackgroundMove(const VideoTimelineBackgroundMusicClip &clip)
{
    ++m_bgEditGeneration;
    m_bgActiveId = clip.clipId;
    m_bgPreview = TimelineClipSpan{clip.timelineEnd, clip.timelineStart};
    m_bgMovePreview = resolveBackgroundMusicMovePreview(*m_config.backgroundMusicClips, clip.clipId,
                                                        clip.timelineStart, effectiveDuration());
    m_bgMoving = true;
    m_bgTrimHandle = 0;
    update();
}

void VideoTimeline::updateBackgroundMove(double dx)
{
    if (!m_bgActiveId || !m_config.backgroundMusicClips || !(m_config.pixelsPerSecond > 0))
        return;
    const auto &clips = *m_config.backgroundMusicClips;
    const auto clip = std::find_if(clips.begin(), clips.end(), [&](const auto &c) { return c.clipId == *m_bgActiveId; });
    if (clip == clips.end())
        return;
    const double from = m_bgPreview ? m_bgPreview->start : clip->timelineStart;
    m_bgMovePreview = resolveBackgroundMusicMovePreview(clips, clip->clipId, from + dx / m_config.pixelsPerSecond,
                                                        effectiveDuration());
    const auto shown = m_bgMovePreview.find(clip->clipId);
    m_bgPreview = shown != m_bgMovePreview.end() ? shown->second
                                                 : TimelineClipSpan{clip->timelineEnd, clip->timelineStart};
    update();
}

QCoro::Task<void> VideoTimeline::commitBackgroundClipMove()
{
    const auto move = m_config.onBackgroundClipMove;
    std::vector<std::pair<double, TimelineBackgroundClipMove>> ordered;
    if (m_config.backgroundMusicClips)
        for (const auto &c : *m_config.backgroundMusicClips) {
            const auto it = m_bgMovePreview.find(c.clipId);
            const double start = it != m_bgMovePreview.end() ? it->second.start : c.timelineStart;
            if (std::abs(start - c.timelineStart) > kSameClipStart)
                ordered.push_back({start, {c.clipId, start}});
        }
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.clipId < b.second.clipId;
    });
    if (ordered.empty() || !move) {
        clearBackgroundEdit(); // a drag that ends where it started sends nothing
        co_return;
    }
    std::vector<TimelineBackgroundClipMove> moves;
    for (auto &entry : ordered)
        moves.push_back(std::move(entry.second));
    const quint64 generation = m_bgEditGeneration;
    const QPointer<VideoTimeline> self(this);
    bool landed = false;
    try {
        landed = co_await move(std::move(moves));
    } catch (const std::exception &error) {
        if (self)
            AppLogger::warning(QStringLiteral("VideoTimeline: background clip move failed"),
                               QString::fromUtf8(error.what()));
    }
    // A move that did not land drops its preview, unless a new clip list or
    // a new drag has replaced it meanwhile.
    if (self && !self->m_disposed && !landed && generation == m_bgEditGeneration)
        clearBackgroundEdit();
}

void VideoTimeline::startBackgroundTrim(const VideoTimelineBackgroundMusicClip &clip, bool leftHandle)
{
    ++m_bgEditGeneration;
    m_bgActiveId = clip.clipId;
    m_bgPreview = TimelineClipSpan{clip.timelineEnd, clip.timelineStart};
    m_bgMovePreview.clear();
    m_bgMoving = false;
    m_bgTrimHandle = leftHandle ? -1 : 1;
    update();
}

void VideoTimeline::updateBackgroundTrim(double dx)
{
    if (!m_bgActiveId || !m_config.backgroundMusicClips || !(m_config.pixelsPerSecond > 0))
        return;
    const auto &clips = *m_config.backgroundMusicClips;
    const auto clip = std::find_if(clips.begin(), clips.end(), [&](const auto &c) { return c.clipId == *m_bgActiveId; });
    if (clip == clips.end())
        return;
    m_bgPreview = backgroundTrimUpdate(*clip, m_bgTrimHandle < 0, m_bgPreview, dx / m_config.pixelsPerSecond);
    update();
}

QCoro::Task<void> VideoTimeline::commitBackgroundTrim()
{
    const auto trim = m_config.onBackgroundClipTrim;
    std::optional<VideoTimelineBackgroundMusicClip> clip;
    if (m_config.backgroundMusicClips && m_bgActiveId)
        for (const auto &c : *m_config.backgroundMusicClips)
            if (c.clipId == *m_bgActiveId)
                clip = c;
    if (!clip) {
        clearBackgroundEdit();
        co_return;
    }
    const TimelineClipSpan shown = m_bgPreview.value_or(TimelineClipSpan{clip->timelineEnd, clip->timelineStart});
    const std::optional<BackgroundTrimCommit> commit = backgroundTrimCommit(*clip, m_bgTrimHandle < 0, shown);
    if (!commit || !trim) {
        clearBackgroundEdit(); // an unchanged trim sends nothing
        co_return;
    }
    const quint64 generation = m_bgEditGeneration;
    const QPointer<VideoTimeline> self(this);
    bool landed = false;
    try {
        landed = co_await trim(*clip, commit->sourceInSeconds, commit->sourceOutSeconds, commit->timelineStartSeconds);
    } catch (const std::exception &error) {
        if (self)
            AppLogger::warning(QStringLiteral("VideoTimeline: background clip trim failed"),
                               QString::fromUtf8(error.what()));
    }
    if (self && !self->m_disposed && !landed && generation == m_bgEditGeneration)
        clearBackgroundEdit();
}

void VideoTimeline::settleBackgroundDrag(const VideoTimelineConfig &old)
{
    if (old.backgroundMusicClips == m_config.backgroundMusicClips)
        return;
    m_clipData->shiftBackgroundWaveforms(old.backgroundMusicClips, m_config.backgroundMusicClips);
    if (m_bgActiveId)
        clearBackgroundEdit();
}

// --- clip data on input updates -----------------------------------------------------

void VideoTimeline::refreshClipDataOnUpdate(const VideoTimelineConfig &old)
{
    const VideoTimelineConfig &c = m_config;
    const bool ppsChanged = old.pixelsPerSecond != c.pixelsPerSecond;
    const bool revisionChanged = old.dataRevision != c.dataRevision;
    if (old.noiseLevelDb != c.noiseLevelDb)
        m_clipData->noiseLevel().setValue(c.noiseLevelDb.value_or(0.0));
    if (ppsChanged)
        m_clipData->rescaleForZoom(c.separatedMusicClips, c.backgroundMusicClips, c.pixelsPerSecond);
    if (old.separatedMusicClips != c.separatedMusicClips || ppsChanged || revisionChanged ||
        old.resolveMusicClipWaveform != c.resolveMusicClipWaveform || old.stemCoveredRanges != c.stemCoveredRanges)
        m_clipData->refreshSeparatedWaveforms(
            c.separatedMusicClips, c.pixelsPerSecond,
            c.stemCoveredRanges ? coverageSignature(*c.stemCoveredRanges) : coverageSignature({}),
            c.resolveMusicClipWaveform ? *c.resolveMusicClipWaveform : TimelineClipWaveformResolver());
    settleBackgroundDrag(old);
    if (old.backgroundMusicClips != c.backgroundMusicClips || ppsChanged || revisionChanged ||
        old.resolveBackgroundClipWaveform != c.resolveBackgroundClipWaveform)
        m_clipData->refreshBackgroundWaveforms(
            c.backgroundMusicClips, c.pixelsPerSecond,
            c.resolveBackgroundClipWaveform ? *c.resolveBackgroundClipWaveform : TimelineClipWaveformResolver());
}

void VideoTimeline::refreshClipLabelsOnUpdate(const VideoTimelineConfig *old)
{
    const VideoTimelineConfig &c = m_config;
    m_clipData->pruneSeparated(c.separatedMusicClips);
    if (!old || old->dataRevision != c.dataRevision || old->separatedMusicClips != c.separatedMusicClips ||
        old->resolveMusicClipDb != c.resolveMusicClipDb)
        m_clipData->refreshSeparatedDb(c.separatedMusicClips,
                                       c.resolveMusicClipDb ? *c.resolveMusicClipDb : SeparatedClipDbResolver());
    m_clipData->pruneBackground(c.backgroundMusicClips);
    if (!old || old->dataRevision != c.dataRevision || old->backgroundMusicClips != c.backgroundMusicClips ||
        old->resolveBackgroundClipDb != c.resolveBackgroundClipDb)
        m_clipData->refreshBackgroundDb(c.backgroundMusicClips,
                                        c.resolveBackgroundClipDb ? *c.resolveBackgroundClipDb
                                                                  : BackgroundClipDbResolver());
}

} // namespace corvane::ui
