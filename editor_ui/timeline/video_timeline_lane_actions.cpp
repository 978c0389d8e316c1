// What the lanes' items do: clicks and secondary presses, the menus and
// popups of speakers, detected music and clips, and the moves and trims of
// background-music clips.

#include "editor_ui/timeline/video_timeline.h"

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/panels/speaker_gain_popup.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/popover_toolbar.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// Pixels the pointer must travel sideways before a press on a background clip becomes a drag. At 2
// px the release still counts as a click and opens the menu.
constexpr double kLaneActionDragSlop = 3;
// In seconds. Pixel steps turned into seconds leave rounding residue, so a start that differs by
// no more than this counts as unmoved and is not sent to the owner.
constexpr double kMovedClipTolerance = 1e-6;

QString laneActionIcon(const char *name) { return QStringLiteral("assets/icons/%1.svg").arg(QLatin1String(name)); }

PopoverToolbarItem laneMenuItem(const char *icon, const QString &label, std::function<void()> pressed)
{
    PopoverToolbarItem i;
    i.icon = laneActionIcon(icon);
    i.label = label;
    i.onPressed = std::move(pressed);
    i.variant = ButtonVariant::ghost;
    return i;
}

// A menu entry's press: `hide` closes the menus, then `call` reaches the
// owner (last: the owner may rebuild or replace the timeline).
template<typename Call>
std::function<void()> laneMenuPress(LiveGuard<VideoTimeline> guard, void (VideoTimeline::*hide)(), Call call)
{
    // The captures are copies because the press comes after the function that built the menu has
    // returned. The guard is tested first, since the timeline may be gone by then.
    return [guard, hide, call] {
        if (!guard)
            return;
        (guard.get()->*hide)();
        call(*guard.get());
    };
}

} // namespace

// --- pointer ------------------------------------------------------------------------

void VideoTimeline::updateLaneHover(QPointF local)
{
    LaneHit hit = laneItemAt(local);
    std::optional<LaneHit> next;
    // Veils and detected music have no hover look, so the pointer over them counts as being over
    // nothing.
    if (hit.kind != LaneItemKind::none && hit.kind != LaneItemKind::musicVeil && hit.kind != LaneItemKind::musicSegment)
        next = hit;
    // Two empty states are equal as well, and `!next` keeps the comparison from reading an empty
    // optional. Returning early on equality spares a repaint for each pointer move inside one
    // item.
    const bool same = next.has_value() == m_hoveredItem.has_value() && (!next || *next == *m_hoveredItem);
    if (same)
        return;
    m_hoveredItem = next;
    // laneItemAt sets a trim handle only while editing is enabled, so a locked timeline shows the
    // open hand over the clip's edges too.
    if (next && next->kind == LaneItemKind::backgroundClip)
        setCursor(next->trimHandle != 0 && m_config.editingEnabled ? Qt::SizeHorCursor : Qt::OpenHandCursor);
    else
        unsetCursor();
    update();
}

// Returns true when the lanes take the press and false when the caller should handle it. A
// secondary press opens its menu at once. A primary press is only recorded here: moveLaneItem may
// turn it into a drag, and releaseLaneItem decides between commit and click.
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
    m_laneDragRefused = false;
    return true;
}

// Returns false while no item is pressed, so the caller goes on with its own handling. Once an
// item is pressed the move is consumed, even for items that cannot be dragged.
bool VideoTimeline::moveLaneItem(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!m_pressedItem) {
        if (!m_leftDown && !m_middleDown)
            updateLaneHover(pos);
        return false;
    }
    const LaneHit hit = *m_pressedItem;
    // Only background clips can be dragged. The index dates from the press and the owner may have
    // supplied a shorter list since, so it is checked again on each move.
    if (hit.kind != LaneItemKind::backgroundClip || !m_config.backgroundMusicClips ||
        hit.index >= m_config.backgroundMusicClips->size() || m_laneDragRefused)
        return true;
    const double dx = pos.x() - m_laneDragOrigin.x();
    if (!m_laneDragging) {
        // The sideways distance must reach the slop and be no smaller than the vertical one. With
        // dx = 5 and dy = 8 the press keeps waiting; with dx = 8 and dy = 8 the drag starts.
        if (std::abs(dx) < kLaneActionDragSlop || std::abs(dx) < std::abs(pos.y() - m_laneDragOrigin.y()))
            return true;
        if (!m_config.editingEnabled) {
            // Once per gesture; its release opens no menu either.
            m_laneDragRefused = true;
            refuseLockedEdit();
            return true;
        }
        m_laneDragging = true;
        // Starting from 0 makes the first step cover the whole distance since the press. A drag
        // recognised at dx = 4 moves the clip by 4 px at once, so it does not trail the pointer by
        // the slop.
        m_bgDragLastDx = 0;
        const VideoTimelineBackgroundMusicClip clip = (*m_config.backgroundMusicClips)[hit.index];
        startBackgroundEdit(clip, hit.trimHandle);
    }
    // The update methods add to the span already previewed, so they need the distance since the
    // last move rather than since the press. Moves at dx = 4 and then dx = 10 give steps of 4 and
    // 6.
    const double step = dx - m_bgDragLastDx;
    m_bgDragLastDx = dx;
    if (m_bgTrimHandle != 0)
        updateBackgroundTrim(step);
    else
        updateBackgroundMove(step);
    return true;
}

// Ends the gesture in one of three ways: a refused drag does nothing more, a real drag is
// committed as a trim or a move, and a press that never became a drag opens the item's menu.
bool VideoTimeline::releaseLaneItem(QMouseEvent *event)
{
    if (!m_pressedItem || event->button() != Qt::LeftButton)
        return false;
    event->accept();
    const LaneHit hit = *m_pressedItem;
    const bool dragged = m_laneDragging;
    const bool refused = m_laneDragRefused;
    // The gesture state is cleared before any commit or menu runs, because those can call the
    // owner, and code running from there must not find a press still pending.
    m_pressedItem.reset();
    m_laneDragging = false;
    m_laneDragRefused = false;
    if (refused)
        return true;
    // The commit's task is not awaited. A QCoro task starts running at the call and goes on by
    // itself, so the mouse event returns without waiting for the owner's answer.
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

// `hit.index` points into a different config list for each kind. Veils and detected segments both
// carry an index into the music segments, so they share one card. The methods called here check
// the index against their list.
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

void VideoTimeline::refuseLockedEdit()
{
    // Calling a copy keeps the callable alive even if the owner replaces the config, and with it
    // the stored callback, during the call.
    const auto locked = m_config.onEditingLocked;
    if (locked)
        locked(); // the owner may rebuild or replace this timeline
}

// The gate in front of the lane menus. False means that editing is locked and the owner has been
// told; true means that open overlays are closed and the caller may open its own. Callers check
// their index first, so an outdated index neither reports a lock nor closes a menu.
bool VideoTimeline::beginLaneAction()
{
    if (!m_config.editingEnabled) {
        refuseLockedEdit();
        return false;
    }
    dismissEveryOverlay();
    return true;
}

// The 1 x 1 anchor at the pointer's x and the item's top edge, global.
QRectF VideoTimeline::globalAnchorAt(QPointF local, const QRectF &box) const
{
    // Item boxes are measured from below the headroom, which grows with the expansion progress, so
    // it is added back to get widget coordinates. `local.x()` is already a widget coordinate and
    // needs no scroll offset.
    const double top = box.top() + TimelineGeometry::headroom * progress();
    const QPointF global = QPointF(mapToGlobal(QPoint(0, 0))) + QPointF(local.x(), top);
    return {global.x() - 0.5, global.y() - 0.5, 1, 1};
}

QRect VideoTimeline::globalBoxOf(const QRectF &box) const
{
    // Unlike the pointer position, the box is in content coordinates, so the scroll offset comes
    // off its x: a box at content x 500 with an offset of 300 lies at widget x 200.
    const QPointF local(box.left() - m_offset, box.top() + TimelineGeometry::headroom * progress());
    return QRectF(QPointF(mapToGlobal(QPoint(0, 0))) + local, box.size()).toRect();
}

// --- menus --------------------------------------------------------------------------

PickerPopover *VideoTimeline::speakerPopup() const { return m_speakerPopup.data(); }

void VideoTimeline::hideAllContextMenus()
{
    hideMusicClipActions();
    hideBackgroundClipActions();
    hideSpeakerOverlays();
}

// Goes further than hideAllContextMenus, which closes just the timeline's own menus and popups:
// overlays held by the manager are dismissed too, and first.
void VideoTimeline::dismissEveryOverlay()
{
    OverlayManager::instance().dismissAll();
    hideAllContextMenus();
}

void VideoTimeline::showSpeakerActions(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.speakerSegments || index >= m_config.speakerSegments->size())
        return;
    const VideoTimelineSpeakerSegment segment = (*m_config.speakerSegments)[index];
    // The speaker id is tested before beginLaneAction, so a segment without a speaker opens
    // nothing and also raises no locked notice.
    if (!segment.speakerId || segment.speakerId->isEmpty() || !beginLaneAction())
        return;
    const QRectF anchor = globalAnchorAt(local, box);
    // Used when the config has no strings. It has to be a named local, because `strings` may refer
    // to it until the end of the method.
    const EditorStrings empty;
    const EditorStrings &strings = m_config.strings ? *m_config.strings : empty;
    const bool unknown = isUnknownSpeakerSegment(segment, strings.unknownSpeakerLabel);
    const LiveGuard guard(this);
    const QString id = *segment.speakerId;
    const QRect pillBox = globalBoxOf(box);
    // The owner's callback is looked up when the entry is pressed, not when the menu is built, so
    // a config that arrives while the menu is open is respected. The id and box are copied for the
    // same delay.
    const auto changeSpeaker = laneMenuPress(guard, &VideoTimeline::hideAllContextMenus, [id, pillBox](VideoTimeline &t) {
        if (const auto change = t.m_config.onChangeSpeaker)
            change(id, &t, pillBox);
    });
    const auto unlinkSpeaker = laneMenuPress(guard, &VideoTimeline::hideAllContextMenus, [id](VideoTimeline &t) {
        if (const auto unlink = t.m_config.onUnlinkSpeaker)
            unlink(id);
    });
    PopoverToolbarConfig config;
    config.layout = PopoverToolbarLayout::vertical;
    // The same three labels are passed for both variants, although the menu of an unknown speaker
    // shows just the add entry.
    config.labelsToMeasure = {strings.changeSpeakerLabel, strings.adjustLabel, strings.unlinkVoiceLabel};
    if (unknown) {
        // Adding a speaker takes the same path as changing one: both entries end in
        // onChangeSpeaker with the segment's id.
        config.items.push_back(laneMenuItem("icon_plus", strings.addSpeakerLabel, changeSpeaker));
    } else {
        config.items.push_back(laneMenuItem("icon_speaker_action_pencil", strings.changeSpeakerLabel, changeSpeaker));
        // Does not use laneMenuPress, because showSpeakerAdjustPopup dismisses the open overlays
        // itself. It passes the index, which is checked again at the press, and the menu's anchor,
        // so that the popup opens in the same place.
        config.items.push_back(laneMenuItem("icon_filter_settings_sort", strings.adjustLabel, [guard, index, anchor] {
            if (guard)
                guard->showSpeakerAdjustPopup(index, anchor);
        }));
        config.items.push_back(laneMenuItem("icon_close", strings.unlinkVoiceLabel, unlinkSpeaker));
    }
    auto *toolbar = new PopoverToolbar(std::move(config), nullptr, m_time);
    toolbar->setObjectName(QStringLiteral("timeline_speaker_menu"));
    // The two callbacks differ in reach: the first closes the music and clip menus as well, the
    // second just the speaker's menu and popup.
    m_speakerMenu.open(
        this, anchor, toolbar,
        [guard] {
            if (guard)
                guard->hideAllContextMenus();
        },
        [guard] {
            if (guard)
                guard->hideSpeakerOverlays();
        });
}

void VideoTimeline::showSpeakerAdjustPopup(size_t index, QRectF anchor)
{
    // The menu may have been open for a while, so the index and the speaker id are checked again
    // against the current list.
    if (!m_config.speakerSegments || index >= m_config.speakerSegments->size())
        return;
    const VideoTimelineSpeakerSegment segment = (*m_config.speakerSegments)[index];
    if (!segment.speakerId || segment.speakerId->isEmpty())
        return;
    const QString id = *segment.speakerId;
    // This calls the owner, so disposal and visibility are tested after it and not before. The
    // notifier may be null and is handed to the popup as it is.
    RealNotifier *level = m_config.speakerGainNotifierFor ? m_config.speakerGainNotifierFor(id) : nullptr;
    if (m_disposed || !isVisible())
        return;
    dismissEveryOverlay();
    const QString unknownLabel = m_config.strings ? m_config.strings->unknownSpeakerLabel : QString();
    const LiveGuard self(this);
    SpeakerGainPopupConfig popup;
    popup.name = segment.label;
    popup.semanticsName = segment.label;
    popup.color = segment.color;
    popup.gainNotifier = level;
    popup.isUnknown = isUnknownSpeakerSegment(segment, unknownLabel);
    // The range of the level in decibels. In amplitude, -60 dB is a thousandth of the original and
    // +6 dB is about double.
    popup.minDb = -60;
    popup.maxDb = 6;
    // Changes while the level is being adjusted go to the live setter, and the final value goes to
    // setSpeakerGain below. Both read the config at the time of the call, so they follow a
    // replaced config.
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
    // Its level takes the arrow keys; Escape closes it.
    placement.takesFocus = true;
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
        // The pointer is cleared before the dismissal because closing can run onClosed or lead
        // back here; a second pass then finds no popup to dismiss.
        m_speakerPopup.clear();
        popup->dismiss();
    }
}

void VideoTimeline::showMusicSegmentActions(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.musicSegments || index >= m_config.musicSegments->size())
        return;
    const VideoTimelineMusicSegment segment = (*m_config.musicSegments)[index];
    if (!beginLaneAction())
        return;
    const LiveGuard guard(this);
    // Must come after beginLaneAction. That call closes the open overlays through
    // hideMusicClipActions, which also runs clear(this) and would act on a registration made
    // earlier.
    MusicDetectedTooltipOverlayCoordinator::activate(
        [guard] {
            if (guard)
                guard->hideMusicClipActions();
        },
        this);
    MusicDetectedCardTexts texts;
    if (m_config.strings)
        texts = {m_config.strings->musicDetectedTitle, m_config.strings->musicDetectedMessage,
                 m_config.strings->separateMusicLabel};
    // The card keeps a copy of the segment, so the separation covers the span that was shown even
    // if the list changes while the card is open.
    QWidget *card = buildMusicDetectedCard(texts, [guard, segment] {
        if (!guard)
            return;
        guard->hideMusicClipActions();
        guard->separateMusicFromSegment(segment);
    });
    const auto hide = [guard] {
        if (guard)
            guard->hideMusicClipActions();
    };
    m_musicTooltip.open(this, globalAnchorAt(local, box), card, hide, hide);
}

void VideoTimeline::hideMusicClipActions()
{
    m_musicTooltip.close();
    MusicDetectedTooltipOverlayCoordinator::clear(this);
}

// The segment is taken by value because the coroutine can outlive its caller. The same holds for
// the callback, copied into the coroutine's frame. Nothing after the await touches the timeline,
// so it may be destroyed while the separation runs. Standard exceptions end in the log.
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

// A separated clip has no menu: the click goes straight to the owner's adjust callback, with the
// clip, its level notifier and the global point to open at.
void VideoTimeline::openMusicClipAdjust(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.separatedMusicClips || index >= m_config.separatedMusicClips->size() || !beginLaneAction())
        return;
    const VideoTimelineSeparatedMusicClip clip = (*m_config.separatedMusicClips)[index];
    const QRectF anchor = globalAnchorAt(local, box);
    const auto adjust = m_config.onMusicClipAdjust;
    if (adjust)
        adjust(this, clip, m_clipData->separatedDbNotifier(clip), anchor.center().toPoint());
}

void VideoTimeline::showBackgroundClipActions(size_t index, QPointF local, const QRectF &box)
{
    if (!m_config.backgroundMusicClips || index >= m_config.backgroundMusicClips->size() || !beginLaneAction())
        return;
    const LiveGuard guard(this);
    const auto hide = [guard] {
        if (guard)
            guard->hideBackgroundClipActions();
    };
    MusicDetectedTooltipOverlayCoordinator::activate(hide, this);
    const VideoTimelineBackgroundMusicClip clip = (*m_config.backgroundMusicClips)[index];
    const QRectF anchor = globalAnchorAt(local, box);
    const EditorStrings empty;
    const EditorStrings &strings = m_config.strings ? *m_config.strings : empty;
    // Each entry closes the menu first, then calls the owner with the clip.
    const auto entry = [&](const char *icon, const QString &label, auto call) {
        return laneMenuItem(icon, label, laneMenuPress(guard, &VideoTimeline::hideBackgroundClipActions, call));
    };
    PopoverToolbarConfig config;
    config.layout = PopoverToolbarLayout::horizontal;
    config.showDividers = true;
    config.items.push_back(entry("icon_volume_full", strings.adjustLabel, [clip, anchor](VideoTimeline &t) {
        if (const auto adjust = t.m_config.onBackgroundClipAdjust)
            adjust(&t, clip, t.m_clipData->backgroundDbNotifier(clip.clipId), anchor.center().toPoint());
    }));
    config.items.push_back(entry("icon_copy", strings.duplicateLabel, [clip](VideoTimeline &t) {
        if (const auto duplicate = t.m_config.onBackgroundClipDuplicate)
            duplicate(clip);
    }));
    config.items.push_back(entry("icon_trash", strings.deleteLabel, [clip](VideoTimeline &t) {
        if (const auto remove = t.m_config.onBackgroundClipDelete)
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
    // A new generation tells a commit still waiting in landBackgroundEdit that its preview is
    // gone, so its late answer leaves the current state alone.
    ++m_bgEditGeneration;
    m_bgActiveId.reset();
    m_bgPreview.reset();
    m_bgMovePreview.clear();
    m_bgMoving = false;
    m_bgTrimHandle = 0;
    update();
}

void VideoTimeline::startBackgroundEdit(const VideoTimelineBackgroundMusicClip &clip, int trimHandle)
{
    ++m_bgEditGeneration;
    m_bgActiveId = clip.clipId;
    // TimelineClipSpan takes the end first and the start second. Swapped arguments would still
    // compile and give a span of negative length.
    m_bgPreview = TimelineClipSpan{clip.timelineEnd, clip.timelineStart};
    // Handle 0 moves the whole clip, -1 trims its left edge and 1 its right edge.
    m_bgMoving = trimHandle == 0;
    m_bgTrimHandle = trimHandle;
    if (m_bgMoving)
        m_bgMovePreview = resolveBackgroundMusicMovePreview(*m_config.backgroundMusicClips, clip.clipId,
                                                            clip.timelineStart, effectiveDuration());
    else
        m_bgMovePreview.clear();
    update();
}

// The background clip being moved or trimmed, while the zoom is known.
const VideoTimelineBackgroundMusicClip *VideoTimeline::activeBackgroundClip() const
{
    // Written as a negated comparison so that a NaN zoom is refused along with zero and negative
    // ones; the callers divide by this value. The pointer returned leads into the config's list
    // and must not be kept past a config change.
    if (!m_bgActiveId || !m_config.backgroundMusicClips || !(m_config.pixelsPerSecond > 0))
        return nullptr;
    const auto &clips = *m_config.backgroundMusicClips;
    const auto clip = std::find_if(clips.begin(), clips.end(), [&](const auto &c) { return c.clipId == *m_bgActiveId; });
    return clip == clips.end() ? nullptr : &*clip;
}

// `dx` is a step in pixels. At 100 pixels per second a step of 25 asks for a start 0.25 s later,
// for example 4.25 instead of 4.0. The resolver has the last word, and the next step continues
// from the start it returned, not from the one requested.
void VideoTimeline::updateBackgroundMove(double dx)
{
    const VideoTimelineBackgroundMusicClip *clip = activeBackgroundClip();
    if (!clip)
        return;
    const auto &clips = *m_config.backgroundMusicClips;
    const double from = m_bgPreview ? m_bgPreview->start : clip->timelineStart;
    m_bgMovePreview = resolveBackgroundMusicMovePreview(clips, clip->clipId, from + dx / m_config.pixelsPerSecond,
                                                        effectiveDuration());
    const auto shown = m_bgMovePreview.find(clip->clipId);
    m_bgPreview = shown != m_bgMovePreview.end() ? shown->second
                                                 : TimelineClipSpan{clip->timelineEnd, clip->timelineStart};
    update();
}

// Compares each listed clip with the move preview, not just the dragged one, because the preview
// is a map that can hold new starts for others. Those that really moved are sent together in one
// call.
QCoro::Task<void> VideoTimeline::commitBackgroundClipMove()
{
    const auto move = m_config.onBackgroundClipMove;
    std::vector<std::pair<double, TimelineBackgroundClipMove>> ordered;
    if (m_config.backgroundMusicClips)
        for (const auto &c : *m_config.backgroundMusicClips) {
            const auto it = m_bgMovePreview.find(c.clipId);
            const double start = it != m_bgMovePreview.end() ? it->second.start : c.timelineStart;
            if (std::abs(start - c.timelineStart) > kMovedClipTolerance)
                ordered.push_back({start, {c.clipId, start}});
        }
    // Orders the moves by their new start and equal starts by clip id, so that the same drag
    // yields the same sequence.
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
    // The lambda refers to locals of this coroutine. That holds because the landing is awaited
    // below, which keeps this frame alive until the owner has answered.
    auto landing = landBackgroundEdit([&move, &moves] { return move(std::move(moves)); }, "move");
    co_await std::move(landing);
}

// Sends a finished edit and waits for the answer. On success the preview stays up until the new
// clip list arrives and settleBackgroundDrag clears it, so the clip does not jump back in between.
// False or a standard exception counts as not landed.
QCoro::Task<void> VideoTimeline::landBackgroundEdit(std::function<QCoro::Task<bool>()> send, const char *what)
{
    // Remembers which edit is being sent. If it is 5 here and a new drag raises it to 6 during the
    // wait, a refusal of edit 5 leaves the preview of edit 6 in place.
    const quint64 generation = m_bgEditGeneration;
    const LiveGuard guard(this);
    bool landed = false;
    try {
        auto sending = send();
        landed = co_await std::move(sending);
    } catch (const std::exception &error) {
        if (guard)
            AppLogger::warning(QStringLiteral("VideoTimeline: background clip ") + QLatin1String(what)
                                   + QStringLiteral(" failed"),
                               QString::fromUtf8(error.what()));
    }
    // A change that did not land drops its preview, unless a new clip list
    // or a new drag has replaced it meanwhile.
    if (guard && !guard->m_disposed && !landed && generation == m_bgEditGeneration)
        clearBackgroundEdit();
}

void VideoTimeline::updateBackgroundTrim(double dx)
{
    const VideoTimelineBackgroundMusicClip *clip = activeBackgroundClip();
    if (!clip)
        return;
    // Works from the previous preview, so the steps add up. The flag is true for the left edge,
    // and the pixel step becomes seconds through the zoom, which activeBackgroundClip has checked
    // to be positive.
    m_bgPreview = backgroundTrimUpdate(*clip, m_bgTrimHandle < 0, m_bgPreview, dx / m_config.pixelsPerSecond);
    update();
}

QCoro::Task<void> VideoTimeline::commitBackgroundTrim()
{
    const auto trim = m_config.onBackgroundClipTrim;
    // A copy rather than a pointer into the list, since the owner may replace the list while the
    // trim is awaited.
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
    auto landing = landBackgroundEdit(
        [&trim, &clip, &commit] {
            return trim(*clip, commit->sourceInSeconds, commit->sourceOutSeconds, commit->timelineStartSeconds);
        },
        "trim");
    co_await std::move(landing);
}

// Runs on a config update. An unequal clip list means either that the edit has landed or that the
// clips changed under it; in both cases the cached waveforms are shifted and the preview is
// dropped.
void VideoTimeline::settleBackgroundDrag(const VideoTimelineConfig &old)
{
    if (old.backgroundMusicClips == m_config.backgroundMusicClips)
        return;
    m_clipData->shiftBackgroundWaveforms(old.backgroundMusicClips, m_config.backgroundMusicClips);
    // This can happen in the middle of a drag. Further moves then find no active clip and do
    // nothing, and the release commits an empty move preview, which sends nothing.
    if (m_bgActiveId)
        clearBackgroundEdit();
}

} // namespace corvane::ui
