// The lanes of the timeline: where their items are, how they are painted
// (speaker pills, detected music, music and noise clips, background-music
// clips, the marks over the whole-mix waveform), and the clip data an input
// update refreshes.

#include "editor_ui/timeline/video_timeline.h"

#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/timeline/waveform_painter.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvane::ui {

namespace {

using LaneGeometry = TimelineGeometry;

// Full height of a painted item. While the lanes expand or collapse the painters keep this height
// and clip to the current lane height, so items are cut off rather than squashed.
constexpr double kLaneItemHeight = 28;
// Keeps very short items visible and clickable: 0.05 s at 100 pixels per second would be 5 px and
// becomes 8.
constexpr double kMinLaneItemWidth = 8;
constexpr double kLabelMinClipWidth = 48;
constexpr double kTrimHandleWidth = 10;
// A background clip must be wider than this to get trim handles. The two handles take 20 px, so a
// few pixels remain in the middle for moving the clip; a narrower clip can just be moved.
constexpr double kTrimHandlesMinWidth = 28;
constexpr double kHoverTintAlpha = 0.1;
constexpr double kLaneIconSize = 12;

QString laneIcon(const char *name) { return QStringLiteral("assets/icons/%1.svg").arg(QLatin1String(name)); }

// False for empty and reversed spans, and for NaN, so such entries are neither painted nor
// clickable.
bool isLiveLaneSpan(double start, double end) { return end > start; }

QColor laneHoverTint(const AppColorsExt &set)
{
    QColor c = set.textPrimary;
    c.setAlphaF(float(kHoverTintAlpha));
    return c;
}

QColor laneColorWithAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// Rounds to whole decibels, halves away from zero: -3.5 reads \"-4 dB\". The rounded value is an
// integer, so -0.4 reads \"0 dB\" without a minus sign.
QString laneDbText(double db) { return QString::number(std::llround(db)) + QStringLiteral(" dB"); }

// The string is static so that the returned reference stays valid after the call.
const QString &laneNoText()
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

// Below this expansion the lanes count as collapsed. laneItems and the painters both depend on it,
// so an item that is not painted cannot be clicked either.
bool VideoTimeline::laneItemsBuilt() const { return progress() > LaneGeometry::collapsedThreshold; }

// The visible part plus half a viewport on either side, in seconds. With an offset of 1000 and a
// width of 800 it runs from content x 600 to 2200, while 1000 to 1800 is on screen.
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

// laneItems asks for this set on paints and pointer moves, so the result is cached. The key is the
// zoom together with a signature of the clips; a change in either one recomputes the set.
QSet<QString> VideoTimeline::hiddenSeparatedClipIds() const
{
    if (!m_config.separatedMusicClips)
        return {};
    const double pps = m_config.pixelsPerSecond;
    const qint64 signature = separatedClipSignature(*m_config.separatedMusicClips);
    if (!m_hiddenKey || m_hiddenKey->first != pps || m_hiddenKey->second != signature) {
        // The `ui::` prefix is needed: without it the name would resolve to this method, which
        // hides the free function.
        m_hiddenIds = ui::hiddenSeparatedClipIds(*m_config.separatedMusicClips, pps);
        m_hiddenKey = std::make_pair(pps, signature);
    }
    return m_hiddenIds;
}

// Where a clip is drawn right now: its previewed span during a drag, otherwise its span from the
// list. Painting, hit testing and shownBackgroundSpan all read it, so they agree while a clip is
// being dragged. The braces give the end first, then the start.
TimelineClipSpan VideoTimeline::backgroundSpanShown(const VideoTimelineBackgroundMusicClip &clip) const
{
    if (m_bgMoving) {
        // A move is looked up for whichever clip is asked about, because the preview can place
        // other clips as well as the dragged one.
        const auto it = m_bgMovePreview.find(clip.clipId);
        if (it != m_bgMovePreview.end())
            return it->second;
        return {clip.timelineEnd, clip.timelineStart};
    }
    // A trim affects just the active clip. With no active clip the optional is empty and equals no
    // id.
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
    // The width is limited twice. One pixel comes off to leave a gap to the next clip, so 100 px
    // gives 99, and the second limit keeps a clip of 8.5 px at 8 instead of 7.5.
    const double b = std::max(kMinLaneItemWidth, (span.end - span.start) * m_config.pixelsPerSecond);
    return {timeToContentX(span.start), laneStack().backgroundTop(), std::max(kMinLaneItemWidth, b - 1),
            kLaneItemHeight};
}

// The one list behind both hit testing and most of the painting. Boxes use content x and a y
// measured from below the headroom, and each index points into the config list of the item's kind.
// Order matters: later entries lie on top, which laneItemAt relies on.
std::vector<VideoTimeline::LaneHit> VideoTimeline::laneItems() const
{
    std::vector<LaneHit> items;
    if (!laneItemsBuilt())
        return items;
    const TimelineLaneStack stack = laneStack();
    const VisibleWindow window = visibleWindow();
    const double pps = m_config.pixelsPerSecond;
    const double laneH = stack.laneHeight();
    // Both comparisons include equality, so an item that merely touches the edge of the window is
    // kept.
    const auto intersects = [&](double start, double end) { return end >= window.from && start <= window.to; };

    for (const SpeakerPillLayout &pill : speakerPills())
        items.push_back({LaneItemKind::speakerPill, pill.index, QRectF(pill.left, stack.speakerTop(), pill.width, laneH)});

    if (m_config.musicSegments) {
        const auto &segments = *m_config.musicSegments;
        std::optional<TimelineSecondsRange> selection;
        // The range may be missing or hold no selection, so both are tested. Its milliseconds
        // become seconds, 1500 giving 1.5, with the end listed before the start.
        if (m_config.wordSelectionRange && m_config.wordSelectionRange->value()) {
            const TimelineMsRange ms = *m_config.wordSelectionRange->value();
            selection = TimelineSecondsRange{ms.endMs / 1000.0, ms.startMs / 1000.0};
        }
        const double mediaTop = LaneGeometry::mediaTop * stack.progress;
        const double mediaH = LaneGeometry::mediaHeight * stack.progress;
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto &s = segments[i];
            if (!isLiveLaneSpan(s.start, s.end) || !intersects(s.start, s.end))
                continue;
            // One segment can give several veils, depending on the word selection. They share the
            // index of their segment, so a secondary click on one of them acts on the whole
            // segment.
            for (const TimelineSecondsRange &veil : musicVeilRanges(s, selection))
                items.push_back({LaneItemKind::musicVeil, i,
                                 QRectF(timeToContentX(veil.startSec), mediaTop,
                                        std::max(6.0, (veil.endSec - veil.startSec) * pps), mediaH)});
        }
        // Separated music is drawn in the same lane as detected music. One non-noise clip of
        // positive length is therefore enough to leave out the detected segments, while noise
        // clips, which have their own lane, do not count. The veils above are listed either way.
        bool separatedMusic = false;
        if (m_config.separatedMusicClips)
            for (const auto &c : *m_config.separatedMusicClips)
                separatedMusic = separatedMusic || (!c.isNoiseClip() && isLiveLaneSpan(c.start, c.end));
        if (!separatedMusic)
            for (size_t i = 0; i < segments.size(); ++i) {
                const auto &s = segments[i];
                if (isLiveLaneSpan(s.start, s.end) && intersects(s.start, s.end))
                    items.push_back({LaneItemKind::musicSegment, i,
                                     QRectF(timeToContentX(s.start), stack.clipTop(),
                                            std::max(kMinLaneItemWidth, (s.end - s.start) * pps), laneH)});
            }
    }
    if (m_config.separatedMusicClips) {
        // Clips hidden at this zoom are left out of the list, so they are neither painted nor
        // found by the pointer.
        const QSet<QString> hidden = hiddenSeparatedClipIds();
        const auto &clips = *m_config.separatedMusicClips;
        for (size_t i = 0; i < clips.size(); ++i) {
            const auto &c = clips[i];
            if (!isLiveLaneSpan(c.start, c.end) || !intersects(c.start, c.end) || hidden.contains(c.clipId))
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
            if (!isLiveLaneSpan(c.timelineStart, c.timelineEnd) || !intersects(c.timelineStart, c.timelineEnd))
                continue;
            // The box follows a running move or trim. Its fixed height is replaced by the current
            // lane height, so that the clickable area shrinks with the lane while it collapses.
            QRectF box = backgroundClipBox(c);
            box.setHeight(laneH);
            items.push_back({LaneItemKind::backgroundClip, i, box});
        }
    }
    return items;
}

VideoTimeline::LaneHit VideoTimeline::laneItemAt(QPointF local) const
{
    // Turns widget coordinates into those of the boxes: the scroll offset is added to x, and the
    // headroom at the current expansion is taken off y. With an offset of 300 the widget x 50
    // becomes 350.
    const QPointF at(local.x() + m_offset, local.y() - LaneGeometry::headroom * progress());
    const std::vector<LaneHit> items = laneItems();
    // Runs backwards so that, where items overlap, the one painted last and thus on top is found
    // first.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!it->box.contains(at))
            continue;
        LaneHit hit = *it;
        // With editing locked no handle is reported, and the whole clip behaves as its middle.
        if (hit.kind == LaneItemKind::backgroundClip && m_config.editingEnabled) {
            const auto &clip = (*m_config.backgroundMusicClips)[hit.index];
            const TimelineClipSpan span = backgroundSpanShown(clip);
            // The clip's width before the gap pixel comes off, as in backgroundClipBox. A clip of
            // 60 px at x 100 has a box from 100 to 159: the left handle ends before 110, the right
            // one starts at 149, and between them the clip is moved.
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
    const QString unknownLabel = m_config.strings ? m_config.strings->unknownSpeakerLabel : laneNoText();
    const TextStyle style = AppTextStyles::bodyMediumXS();
    const QFont font = style.font();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // No check for collapsed lanes is needed here, because speakerPills returns an empty list
    // then.
    for (const SpeakerPillLayout &pill : speakerPills()) {
        const VideoTimelineSpeakerSegment &s = (*m_config.speakerSegments)[pill.index];
        const bool unknown = isUnknownSpeakerSegment(s, unknownLabel);
        const SpeakerPillStyle look = unknown ? SpeakerPillStyle::unassigned(set.brightness, set)
                                              : SpeakerPillStyle::assigned(set.brightness, s.color);
        const bool hovered = m_hoveredItem && m_hoveredItem->kind == LaneItemKind::speakerPill &&
                             m_hoveredItem->index == pill.index;
        QColor fill = look.background;
        // An unknown speaker's pill shows hover through a changed fill. An assigned pill keeps its
        // speaker colour and gets a tint painted over it further down.
        if (hovered && unknown)
            fill = set.hoverElevation(fill);
        const QRectF box(pill.left, stack.speakerTop(), pill.width, kLaneItemHeight);
        // Half the width is the largest radius that fits, so a pill of 10 px gets 5 instead of 8.
        const double r = std::min(8.0, pill.width / 2);
        p.save();
        // Cuts the full-height pill at the current lane height while the lanes open or close. One
        // extra pixel at the left and right keeps the clip from shaving the outline.
        p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
        // A stroke is centred on its path, so moving the path in by half a pixel places a 1 px
        // line on whole pixels and inside the box.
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
            const QRectF text = speakerLabelRect(box, m_offset);
            p.setFont(font);
            p.setPen(look.textColor);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(font).elidedText(s.label, Qt::ElideRight, text.width()));
        }
        p.restore();
    }
    p.restore();
}

// Marks imported spans over the whole-mix waveform. They are not part of laneItems, so they cannot
// be hovered or clicked, and the window test is repeated here.
void VideoTimeline::paintImportedSpans(QPainter &p, const AppColorsExt &set)
{
    if (!laneItemsBuilt() || !m_config.importedSegments)
        return;
    const VisibleWindow window = visibleWindow();
    const double prog = progress();
    const QColor colour = set.brandPrimary();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Multiplies with the alpha of the colours below, so the outline ends up at 0.3 and the fill
    // at 0.2.
    p.setOpacity(0.5);
    for (const auto &s : *m_config.importedSegments) {
        if (!isLiveLaneSpan(s.start, s.end) || s.end < window.from || s.start > window.to)
            continue;
        const QRectF box(timeToContentX(s.start), LaneGeometry::mediaTop * prog,
                         std::max(6.0, (s.end - s.start) * m_config.pixelsPerSecond), LaneGeometry::mediaHeight * prog);
        p.setPen(QPen(laneColorWithAlpha(colour, 0.6), 1));
        p.setBrush(laneColorWithAlpha(colour, 0.4));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), corner::s, corner::s);
    }
    p.restore();
}

// Fill and outline are separate flags, so a caller can paint them in different passes with other
// content between them. With neither flag or without a selection nothing is drawn.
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
    // The half-pixel inset serves the outline's stroke. A fill without an outline uses the full
    // box.
    p.drawRoundedRect(outline ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box, corner::xs, corner::xs);
    p.restore();
}

bool VideoTimeline::showsStemCoverage()
{
    // Read once per process, so setting the variable later has no effect. Its presence is what
    // counts, not its value.
    static const bool shown = std::getenv("VESK_STEM_COVERAGE_OVERLAY") != nullptr;
    return shown;
}

void VideoTimeline::paintMusicVeilsAndCoverage(QPainter &p, const AppColorsExt &set)
{
    if (!laneItemsBuilt())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Painting from laneItems guarantees that the veils seen are the same boxes that answer a
    // secondary click.
    for (const LaneHit &item : laneItems()) {
        if (item.kind != LaneItemKind::musicVeil)
            continue;
        p.setPen(QPen(set.border, 1));
        p.setBrush(laneColorWithAlpha(set.surface1, 0.6));
        p.drawRoundedRect(item.box.adjusted(0.5, 0.5, -0.5, -0.5), corner::xs, corner::xs);
    }
    if (showsStemCoverage() && m_config.stemCoveredRanges) {
        const VisibleWindow window = visibleWindow();
        const double top = LaneGeometry::mediaTop * progress();
        p.setPen(Qt::NoPen);
        p.setBrush(laneColorWithAlpha(QColor::fromRgba(0xFF22C55Eu), 0.9));
        for (const auto &r : *m_config.stemCoveredRanges) {
            // The negated comparison skips NaN bounds along with empty and reversed ranges.
            if (!(r.endSec > r.startSec) || r.endSec < window.from || r.startSec > window.to)
                continue;
            // A strip 4 px high along the top of the media row. Its position follows the expansion
            // but its height does not, and short ranges are widened to 2 px so that they remain
            // visible.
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
    const QString text = laneDbText(db);
    const double textW = QFontMetricsF(font).horizontalAdvance(text);
    // Inset, icon, a gap of 4, text and inset again, but no wider than the clip. With an inset of
    // 6 and a text of 30 px that is 58, which a clip of 50 px cuts to 50.
    const double labelW = std::min(box.width(), inset + kLaneIconSize + 4 + textW + inset);
    const QRectF label(box.left(), box.top(), labelW, box.height());
    QPainterPath shape;
    // Rounds the left corners only: the rounded shape extends past the label on the right by one
    // radius, and the intersection below cuts that part off, leaving a straight right edge.
    shape.addRoundedRect(label.adjusted(0, 0, radius, 0), radius, radius);
    QPainterPath cut;
    cut.addRect(label);
    p.fillPath(shape.intersected(cut), fill);
    const QRectF iconBox(label.left() + inset, label.center().y() - kLaneIconSize / 2, kLaneIconSize, kLaneIconSize);
    paintIcon(p, iconBox, icon, ink);
    p.setFont(font);
    p.setPen(ink);
    // In a narrow label the icon can use up the space, and the limit at 0 keeps the text box from
    // getting a negative width.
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
    // Two clips are nested. This outer one cuts at the lane height and lasts to the end. The inner
    // one follows the rounded shape for fill, waveform, label and hover tint, and is undone before
    // the outline, which it would otherwise trim.
    p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
    QPainterPath rounded;
    rounded.addRoundedRect(box, std::max(r - 1, 0.0), std::max(r - 1, 0.0));
    p.save();
    p.setClipPath(rounded, Qt::IntersectClip);
    p.fillRect(box, fill);
    TimelineSlotsPtr shape = m_clipData->separatedWaveform(clip.clipId);
    // A noise clip without a waveform gets placeholder slots generated for its width. A music clip
    // without one shows its fill alone.
    if (noise && (!shape || shape->empty()))
        shape = std::make_shared<const std::vector<TimelineWaveformSlot>>(
            placeholderNoiseWaveformSlots(clip.end, clip.start, w, pps));
    if (shape && !shape->empty()) {
        WaveformPainter wave;
        wave.slotList = shape;
        wave.pixelsPerSecond = pps;
        wave.color = outline;
        wave.originX = LaneGeometry::originX;
        // The painter is moved to the box's corner, so the waveform painter is told where that
        // corner lies in the content to pick the slots that belong there.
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
    // Comes after the waveform and the label so that the tint covers them as well.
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
    // The same nesting as in paintSeparatedClip: the lane clip holds throughout, the rounded clip
    // just for the contents. The overlap badge is painted after the rounded clip is undone.
    p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
    QPainterPath rounded;
    rounded.addRoundedRect(box, corner::m, corner::m);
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
        // For a clip listed at 4 s and dragged to 6 s, the origin stays at the content x of 4 s
        // while the box sits at 6 s, so the box keeps showing the slots cached for the listed
        // place.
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
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
    // Uses the span shown rather than the listed one, so the count changes while the clip is
    // dragged over others. The clip itself is counted, which is why 1 means no overlap and the
    // badge starts at 2.
    const int stacked = m_config.backgroundMusicClips
                            ? overlapStackCount(*m_config.backgroundMusicClips, clip.clipId, span.start, span.end)
                            : 1;
    if (stacked >= 2) {
        const QFont font = AppTextStyles::bodyMediumXS().font();
        const QString text = QString::number(stacked);
        const QFontMetricsF fm(font);
        const QSizeF size(fm.horizontalAdvance(text) + 10, fm.height() + 2);
        // Measured from the right edge: a text of 6 px makes a badge of 16, which starts 18 px
        // left of the clip's right edge.
        const QRectF badge(box.right() - 2 - size.width(), box.top() + 2, size.width(), size.height());
        p.setPen(QPen(ink, 1));
        p.setBrush(set.brandSubtle);
        p.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
        p.setFont(font);
        p.drawText(badge, Qt::AlignCenter, text);
    }
    p.restore();
}

// Paints detected music, then separated clips, then background clips, the order in which laneItems
// lists them. Changing it here alone would make the pointer hit a different item than the one seen
// on top.
void VideoTimeline::paintClipLanes(QPainter &p, const AppColorsExt &set)
{
    if (!laneItemsBuilt())
        return;
    const TimelineLaneStack stack = laneStack();
    const auto hoveredIs = [&](LaneItemKind kind, size_t index) {
        // Compares kind and index but not the trim handle, so the whole clip is tinted even when
        // the pointer is on one edge.
        return m_hoveredItem && m_hoveredItem->kind == kind && m_hoveredItem->index == index;
    };
    const std::vector<LaneHit> items = laneItems();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Detected music (before separation): a tinted span with a fixed label.
    for (const LaneHit &item : items) {
        if (item.kind != LaneItemKind::musicSegment)
            continue;
        // The listed box has the current lane height. The full height is restored for drawing, and
        // the clip below cuts it to the lane.
        const QRectF box(item.box.left(), item.box.top(), item.box.width(), kLaneItemHeight);
        p.save();
        p.setClipRect(QRectF(box.left() - 1, box.top(), box.width() + 2, stack.laneHeight()), Qt::IntersectClip);
        p.setPen(QPen(set.brandPrimary(), 1));
        p.setBrush(set.brandSubtle);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), corner::m, corner::m);
        if (box.width() > kLabelMinClipWidth)
            paintDbLabel(p, box.adjusted(2, 1, 0, -1), set.brandSubtle, set.brandPrimary(),
                         laneIcon("icon_music_note"), 0, 7, 4);
        p.restore();
    }
    // The indices can be used without a check because the list was built from the same config at
    // the start of this method.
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

// --- clip data on input updates -----------------------------------------------------

void VideoTimeline::refreshClipDataOnUpdate(const VideoTimelineConfig &old)
{
    // m_config already holds the new input and `old` the previous one. The order below matters:
    // cached waveforms are first rescaled to the new zoom, then shifted with their clips, and then
    // refreshed through the resolvers.
    const VideoTimelineConfig &c = m_config;
    const bool ppsChanged = old.pixelsPerSecond != c.pixelsPerSecond;
    const bool revisionChanged = old.dataRevision != c.dataRevision;
    // A missing noise level is shown as 0 dB.
    if (old.noiseLevelDb != c.noiseLevelDb)
        m_clipData->noiseLevel().setValue(c.noiseLevelDb.value_or(0.0));
    if (ppsChanged)
        m_clipData->rescaleForZoom(c.separatedMusicClips, c.backgroundMusicClips, c.pixelsPerSecond);
    // The covered stem ranges belong to the conditions because their signature is passed along
    // with the request. Missing ranges get the signature of an empty list, so the two cases are
    // treated alike.
    if (old.separatedMusicClips != c.separatedMusicClips || ppsChanged || revisionChanged ||
        old.resolveMusicClipWaveform != c.resolveMusicClipWaveform || old.stemCoveredRanges != c.stemCoveredRanges)
        m_clipData->refreshSeparatedWaveforms(
            c.separatedMusicClips, c.pixelsPerSecond,
            c.stemCoveredRanges ? coverageSignature(*c.stemCoveredRanges) : coverageSignature({}),
            c.resolveMusicClipWaveform ? *c.resolveMusicClipWaveform : TimelineClipWaveformResolver());
    // Has to run before the background waveforms are refreshed, so that cached shapes already sit
    // at the clips' new places, and before the next paint, so that an outdated preview is gone.
    settleBackgroundDrag(old);
    // The same conditions as for the separated clips except for the stem coverage, which
    // background clips do not depend on.
    if (old.backgroundMusicClips != c.backgroundMusicClips || ppsChanged || revisionChanged ||
        old.resolveBackgroundClipWaveform != c.resolveBackgroundClipWaveform)
        m_clipData->refreshBackgroundWaveforms(
            c.backgroundMusicClips, c.pixelsPerSecond,
            c.resolveBackgroundClipWaveform ? *c.resolveBackgroundClipWaveform : TimelineClipWaveformResolver());
}

// Pass null for `old` to load the levels for the first time, which skips the comparisons. Zoom is
// not among the conditions, since a level in decibels does not depend on it.
void VideoTimeline::refreshClipLabelsOnUpdate(const VideoTimelineConfig *old)
{
    const VideoTimelineConfig &c = m_config;
    // Entries are pruned on each call, before the comparison, so that data of removed clips does
    // not stay behind when no refresh follows.
    m_clipData->pruneSeparated(c.separatedMusicClips);
    // A new data revision forces a refresh even when the list and the resolver compare equal,
    // which lets the owner announce changed levels behind an unchanged list.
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
