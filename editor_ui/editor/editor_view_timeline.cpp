// The editor view's timeline: lane loading, the timeline's inputs and clip
// handlers, the clip waveform and level resolvers, the zoom, and the collapse
// handle with its animation.

#include "corvane/app_logger.h"
#include "corvane/async.h"
#include "corvane/live_guard.h"
#include "editor_ui/editor/editor_collapse_handle.h"
#include "editor_ui/editor/editor_timeline_rules.h"
#include "editor_ui/editor/editor_transport.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/panels/channel_gain_popup.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/timeline/timeline_loader.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/views/picker_popover.h"

#include <QVBoxLayout>

#include <exception>

namespace corvane::ui {

namespace {

// Tap, drag release and drag cancel all end in animateTimelineCollapseTo, so this one duration
// covers each way the handle settles.
constexpr std::chrono::milliseconds editorCollapseAnimation{200};
const QString editorMusicIcon = QStringLiteral("assets/icons/icon_music_note.svg");
const QString editorNoiseIcon = QStringLiteral("assets/icons/icon_volume_leveling.svg");

// Copies the engine's buckets one for one and in order. Each slot is marked ready because the
// buckets have already arrived; an empty reading gives an empty list, not a placeholder.
std::vector<TimelineWaveformSlot> editorClipSlots(const std::vector<engine::ApiWaveformBucket> &buckets)
{
    std::vector<TimelineWaveformSlot> slotList;
    slotList.reserve(buckets.size());
    for (const engine::ApiWaveformBucket &b : buckets) {
        TimelineWaveformSlot slot;
        slot.seconds = b.timelineSeconds;
        slot.min = b.minAmplitude;
        slot.max = b.maxAmplitude;
        slot.status = TimelineWaveformStatus::ready;
        slotList.push_back(slot);
    }
    return slotList;
}

// Rethrowing is the only portable way to look inside an exception_ptr. A null pointer, or a thrown
// value that is not a std::exception, gives a null QString, so callers must cope with a report
// that carries no text.
QString editorErrorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QString();
}

// Runs a callback's task without waiting; a failure is logged.
void editorRunLogged(QCoro::Task<void> task, QString what)
{
    runDetached(std::move(task), [what](std::exception_ptr error) { AppLogger::warning(what + QStringLiteral(" failed"), error); });
}

// A clip's level through the configuration's reader for the clip's kind.
template<typename Clip>
std::shared_ptr<const std::function<QCoro::Task<std::optional<double>>(Clip)>>
editorClipLevelResolver(LiveGuard<EditorViewState> self, ClipKind kind)
{
    // A pointer to the configuration's member, not a copy of the callback. Each call applies it to
    // the configuration current at that moment, so the resolver can be made once and still follow
    // a replaced configuration.
    const auto read = editorClipLevelFields(kind).read;
    return std::make_shared<const std::function<QCoro::Task<std::optional<double>>(Clip)>>(
        [self, read](Clip clip) -> QCoro::Task<std::optional<double>> {
            // Without a view or a reader the answer is nullopt, which is different from a reading
            // of 0 dB.
            if (!self || !(self->config().*read))
                co_return std::nullopt;
            auto reading = (self->config().*read)(clip.clipId);
            co_return co_await std::move(reading);
        });
}

// A clip's waveform from the engine: the separated-music lane's clips are
// music or, with an id beginning "bgn_", background noise.
std::shared_ptr<const TimelineClipWaveformResolver> editorClipWaveformResolver(LiveGuard<EditorViewState> self,
                                                                             ClipKind kind)
{
    return std::make_shared<const TimelineClipWaveformResolver>(
        [self, kind](QString clipId, int bucketCount) -> QCoro::Task<std::vector<TimelineWaveformSlot>> {
            // The handle is fetched on every call and kept in a local across the await, so a
            // changed engine handle is picked up by the next request and nothing touches the view
            // once the reading is under way.
            const EditorEngineHandlePtr handle = self ? self->config().editorHandle : nullptr;
            if (!handle)
                co_return std::vector<TimelineWaveformSlot>{};
            // The engine takes an unsigned count. Clamping first keeps a negative request from
            // wrapping into a huge one: -1 becomes 0 rather than 4294967295.
            const uint32_t count = uint32_t(std::max(0, bucketCount));
            // The kind is tested before the id. A clip "bgn_3" on the separated-music lane reads
            // the noise waveform, but the same id with the background-music kind would still read
            // background music.
            auto reading = kind == ClipKind::backgroundMusic ? handle->getBackgroundMusicWaveformForClip(clipId, count)
                           : clipId.startsWith(QStringLiteral("bgn_"))
                               ? handle->getBackgroundNoiseWaveformForClip(clipId, count)
                               : handle->getSeparatedMusicWaveformForClip(clipId, count);
            const std::vector<engine::ApiWaveformBucket> buckets = co_await std::move(reading);
            co_return editorClipSlots(buckets);
        });
}

// Whether the timeline's lane of that kind still shows the clip.
template<typename Clip>
bool editorLaneListsClip(const TimelineList<Clip> &clips, const QString &clipId)
{
    // A lane with no list yet counts as not showing the clip.
    return clips && std::any_of(clips->begin(), clips->end(), [&](const Clip &c) { return c.clipId == clipId; });
}

} // namespace

// Maps a clip kind to the configuration members that read, commit and live-update its level. Since
// these are member pointers, callers apply them to whichever configuration is current and must
// still test the callback found there for being empty.
EditorClipLevelFields editorClipLevelFields(ClipKind kind)
{
    if (kind == ClipKind::backgroundMusic)
        return {&EditorView::getBackgroundClipGainDb, &EditorView::onBackgroundClipGainDb,
                &EditorView::onBackgroundClipGainDbLive};
    return {&EditorView::getClipGainDb, &EditorView::onClipGainDb, &EditorView::onClipGainDbLive};
}

// ---- zoom ----

TimelineZoomBounds EditorViewState::zoomBounds() const
{
    return timelineZoomBounds(window() ? window()->width() : 0, m_config.totalDurationSeconds.value_or(0));
}

// The bounds are worked out anew on each call from the window's width and the recording's length,
// so the same zoom can give another percentage after a resize.
double EditorViewState::zoomPercent() const
{
    return editorTimelineZoomPercent(m_timelineZoom, zoomBounds());
}

void EditorViewState::zoomTimelineIn()
{
    setTimelineZoom(timelineZoomIn(m_timelineZoom, zoomBounds()));
}

void EditorViewState::zoomTimelineOut()
{
    setTimelineZoom(timelineZoomOut(m_timelineZoom, zoomBounds()));
}

// Zoom buttons pass through here. An unchanged value returns early, so a step that yields the zoom
// already in use costs no rebuild.
void EditorViewState::setTimelineZoom(double zoom)
{
    if (zoom == m_timelineZoom)
        return;
    m_timelineZoom = zoom;
    rebuild();
}

// Picks the starting zoom once. While the duration is unknown or the window is not yet visible the
// flag stays unset, so a later call tries again; once it is set, the user's own zoom is never
// overwritten here. The zoom is assigned directly, without setTimelineZoom, so this method does
// not trigger a rebuild itself.
void EditorViewState::ensureInitialZoomApplied()
{
    if (m_initialZoomApplied)
        return;
    const double duration = m_config.totalDurationSeconds.value_or(0);
    // Built before it reaches its window, the view is a window of its own
    // whose width says nothing of the one it will be shown in.
    const QWidget *top = window();
    const int width = top && top->isVisible() ? top->width() : 0;
    if (!(duration > 0) || width <= 0)
        return;
    m_initialZoomApplied = true;
    m_timelineZoom = initialTimelineZoom(timelineZoomBounds(width, duration), duration, width);
}

// ---- lane loading ----

void EditorViewState::reloadTimeline()
{
    // The load catches and logs its own read failures; the handler below is for whatever still
    // escapes from it.
    if (!m_config.editorHandle)
        return;
    runDetached(loadTimelineLanes(), [](std::exception_ptr error) {
        AppLogger::warning(QStringLiteral("Loading the timeline lanes failed"), error);
    });
}

// Reads the lanes, the imported spans and the stem-covered ranges one after another into locals,
// then stores them together. The view may be destroyed, reconfigured or reloaded at each await, so
// what is needed later is copied first and current() is asked again before members are touched.
QCoro::Task<void> EditorViewState::loadTimelineLanes()
{
    const EditorEngineHandlePtr handle = m_config.editorHandle;
    if (!handle)
        co_return;
    // Only the newest load may store its result. If load 1 is waiting when a reload raises the
    // counter to 2, load 1 resumes with 1 != 2 and leaves quietly.
    const int generation = ++m_timelineLoadGeneration;
    const LifeWatch alive = m_alive.watch();
    // The order of the test matters: alive must be checked before the counter, because the counter
    // is a member of a view that may be gone.
    const auto current = [this, alive, generation] {
        return alive && generation == m_timelineLoadGeneration;
    };
    // Copies, because m_config can be replaced while the load is suspended. The whole load then
    // works with one set of callbacks and strings.
    const auto colourFn = m_config.speakerColor;
    const auto contactsFn = m_config.loadSpeakerContacts;
    const EditorStrings strings = m_config.strings ? *m_config.strings : EditorStrings{};
    const auto reportFailure = m_config.onEngineError;

    // Turns the loader's nullable contact pointer into the optional that the configuration's
    // callback expects. With no callback the colour is an invalid QColor.
    TimelineSpeakerColorFn colour = [colourFn](const std::optional<QString> &id, const SpeakerContact *contact) {
        if (!colourFn)
            return QColor();
        return colourFn(id, contact ? std::optional<SpeakerContact>(*contact) : std::nullopt);
    };
    TimelineContactsLoader contacts = [contactsFn](QStringList ids) -> QCoro::Task<TimelineSpeakerContacts> {
        if (!contactsFn)
            co_return TimelineSpeakerContacts{};
        auto loading = contactsFn(std::move(ids));
        co_return co_await std::move(loading);
    };
    // A failing main load keeps the lanes shown; it never reaches the view.
    TimelineLoadResult result;
    std::exception_ptr failure;
    try {
        auto loading = ui::loadTimelineData(*handle, std::move(colour), std::move(contacts), strings);
        result = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is logged even when the load is out of date, but the configuration's error
    // callback hears of it only if this load is still the current one. Returning here leaves every
    // stored lane as it was.
    if (failure) {
        AppLogger::warning(QStringLiteral("Loading the timeline lanes failed"), failure);
        if (current() && reportFailure)
            reportFailure(QStringLiteral("loadTimelineData"), editorErrorText(failure));
        co_return;
    }
    if (!current())
        co_return;

    // Imported spans: a failure keeps the spans gathered so far.
    std::vector<VideoTimelineImportedSegment> imported;
    try {
        auto reading = handle->getPlayerTimeline();
        const std::vector<engine::ApiTimelineSegment> segments = co_await std::move(reading);
        for (const engine::ApiTimelineSegment &s : segments) {
            // Empty or reversed spans are dropped: an imported segment from 5.0 to 5.0 adds
            // nothing, one from 5.0 to 7.5 is kept. If the read itself throws, the list is still
            // empty and that empty list is what gets stored.
            if (s.isImported && s.end > s.start)
                imported.push_back({s.start, s.end});
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("Reading the imported spans failed"), std::current_exception());
    }
    if (!current())
        co_return;

    // Stem-covered ranges: a failure keeps the previous list.
    TimelineList<TimelineSecondsRange> stems = m_stemCoveredRanges;
    try {
        auto reading = handle->getStemCoveredRanges();
        const std::vector<engine::StemWindow> windows = co_await std::move(reading);
        std::vector<TimelineSecondsRange> ranges;
        ranges.reserve(windows.size());
        for (const engine::StemWindow &w : windows)
            ranges.push_back({w.endSecs, w.startSecs});
        stems = makeTimelineList(std::move(ranges));
    } catch (...) {
        AppLogger::warning(QStringLiteral("Reading the stem-covered ranges failed"), std::current_exception());
    }
    if (!current())
        co_return;

    // From here to the end there is no await, so a rebuild cannot see the lanes of one load beside
    // the spans of another. Any new read belongs above this point, followed by its own current()
    // check.
    m_lanes = std::move(result);
    // One list per load: the timeline compares lists by identity.
    m_shownSeparatedClips = editorSeparatedAndNoiseClips(m_lanes.separatedMusicClips, m_lanes.backgroundNoiseClips);
    m_importedSegments = makeTimelineList(std::move(imported));
    m_stemCoveredRanges = std::move(stems);
    primeSpeakerGains();
    rebuild();
}

// A speaker's level popup shows the session's gain notifier of that speaker,
// which holds what was last read or written. Each speaker's gain is read
// once when its lane first appears, so the first popup opens at the real
// level; later changes all pass through the session and keep it current.
void EditorViewState::primeSpeakerGains()
{
    // Without a reader no speaker is marked as primed, so a later load can still do it once the
    // configuration supplies one.
    if (!m_config.getSpeakerGain || !m_lanes.speakerSegments)
        return;
    for (const VideoTimelineSpeakerSegment &segment : *m_lanes.speakerSegments) {
        // A speaker usually has many segments; the set keeps it to one read each. Segments without
        // a speaker, or with an empty id, have no gain to read.
        if (!segment.speakerId || segment.speakerId->isEmpty() || m_primedSpeakerGains.contains(*segment.speakerId))
            continue;
        // Marked before the read starts, so a second segment of the same speaker in this very loop
        // is skipped. A read that fails is logged and the id stays marked.
        m_primedSpeakerGains << *segment.speakerId;
        // The reader and the id are parameters, not captures, on purpose. Parameters are copied
        // into the coroutine's frame, while captures live in the lambda object, a temporary that
        // is gone at the end of this statement, possibly with the read still suspended. The gain
        // that comes back is dropped; the read is made for its effect on the session.
        editorRunLogged(
            [](auto read, QString id) -> QCoro::Task<void> {
                auto reading = read(std::move(id));
                co_await std::move(reading);
            }(m_config.getSpeakerGain, *segment.speakerId),
            QStringLiteral("Reading a speaker's gain"));
    }
}

// ---- the timeline ----

void EditorViewState::rebuildTimeline()
{
    // Loading removes the timeline altogether. The pointer must be cleared, since the first pass
    // after loading takes a null m_timeline as the sign to create a new one and wire it again.
    if (m_config.isLoading) {
        delete m_timeline;
        m_timeline = nullptr;
        m_timelinePlaceholder->show();
        m_collapseHandle->cancelGesture();
        m_collapseHandle->hide();
        return;
    }
    m_timelinePlaceholder->hide();
    m_collapseHandle->show();
    const EditorViewData &data = viewData();
    // Starts from the timeline's present configuration, so whatever is not set again below is
    // carried over. The callbacks and the waveform resolver depend on this; starting from an empty
    // configuration would lose them on the second rebuild.
    VideoTimelineConfig c = m_timeline ? m_timeline->config() : VideoTimelineConfig{};
    c.positionSeconds = m_position->value();
    c.durationSeconds = m_config.totalDurationSeconds.value_or(0);
    c.isPlaying = m_isPlaying->value();
    c.speakerSegments = m_lanes.speakerSegments;
    c.musicSegments = m_lanes.musicSegments;
    c.separatedMusicClips = m_shownSeparatedClips;
    c.importedSegments = m_importedSegments;
    c.hasBackgroundNoise = m_config.hasBackgroundNoise;
    c.noiseLevelDb = m_config.backgroundNoiseDb;
    c.pixelsPerSecond = data.timelineZoom;
    c.onZoomIn = data.onZoomIn;
    c.onZoomOut = data.onZoomOut;
    c.scrollSync = m_scrollSync.get();
    c.dataRevision = m_config.timelineRevision;
    const EditorEngineHandlePtr handle = m_config.editorHandle;
    // A resolver is made only for a new timeline or another engine handle; otherwise the
    // carried-over one stays. A new timeline needs one even with the same handle, because its
    // configuration began empty.
    if (!m_timeline || handle != m_timelineHandle) {
        m_timelineHandle = handle;
        c.waveformResolver = handle ? createWaveformResolver(handle) : nullptr;
    }
    c.stemCoveredRanges = m_stemCoveredRanges;
    c.waveformRefetchSignal = m_config.waveformRefetch.data();
    c.backgroundMusicClips = m_lanes.backgroundMusicClips;
    c.strings = m_config.strings;
    c.wordSelectionRange = m_timelineSelection.get();
    c.collapseController = m_collapse.get();
    c.barPadding = QMargins(8, 0, 8, 0);
    c.editingEnabled = data.editingAllowed;
    c.onEditingLocked = data.onEditingLocked;
    // Wired once per timeline. The handlers look up m_config when they are called, so a later
    // configuration takes effect without wiring them again.
    if (!m_timeline)
        wireTimelineCallbacks(c);
    if (!m_timeline) {
        m_timeline = new VideoTimeline(std::move(c), m_time, m_timelineArea);
        m_timeline->setObjectName(QStringLiteral("timeline"));
        m_timelineArea->layout()->addWidget(m_timeline);
        // Playback changes position far more often than anything else, so this updates just the
        // position and the playing flag and leaves the page alone.
        const auto follow = [this] {
            VideoTimelineConfig next = m_timeline->config();
            next.positionSeconds = m_position->value();
            next.isPlaying = m_isPlaying->value();
            m_timeline->setConfig(std::move(next));
        };
        // The timeline is the context object of both connections. Deleting it for loading also
        // ends them, so follow never runs with a null m_timeline.
        connect(m_position.get(), &ChangeNotifier::changed, m_timeline, follow);
        connect(m_isPlaying.get(), &ChangeNotifier::changed, m_timeline, follow);
    } else {
        m_timeline->setConfig(std::move(c));
    }
    resizeTimelineArea();
}

// Sets the height from the collapse progress and from which lanes are present, so it has to run
// again whenever either changes. Rounding up keeps a partial last pixel row: 120.25 becomes 121.
void EditorViewState::resizeTimelineArea()
{
    if (!m_timeline)
        return;
    const EditorTimelineLaneFlags lanes =
        editorTimelineLaneFlags(m_lanes.separatedMusicClips, m_lanes.musicSegments, m_lanes.backgroundNoiseClips,
                                m_config.hasBackgroundNoise, m_lanes.backgroundMusicClips);
    const double height = VideoTimeline::contentHeightForProgress(m_collapse->value(), lanes.separatedMusic,
                                                                  lanes.backgroundNoise, lanes.backgroundMusic);
    m_timeline->setFixedHeight(int(std::ceil(height)));
}

void EditorViewState::wireTimelineCallbacks(VideoTimelineConfig &c)
{
    // The timeline's closures hold this guard instead of a bare pointer and test it before
    // reaching into the view, because a callback or its task may run after the view has gone. New
    // handlers should do the same.
    const LiveGuard self(this);
    c.onSeek = [self](double seconds) {
        if (self && self->m_transport)
            self->m_transport->seekTo(seconds);
    };
    // Music and noise clips.
    c.onMusicClipAdjust = [self](QWidget *anchor, const VideoTimelineSeparatedMusicClip &clip, RealNotifier *db,
                                 QPoint globalPosition) {
        if (!self)
            return;
        // The noise lane's level belongs to the whole recording, so its popup needs no clip id and
        // opens at once. A music clip's level has to be read first, which makes that path a task.
        if (clip.isNoiseClip())
            self->showNoiseLevelPopup(anchor, db, globalPosition);
        else
            editorRunLogged(self->handleClipLevelAdjust(ClipKind::separatedMusic, anchor, clip.clipId, db, globalPosition),
                            QStringLiteral("Opening a clip's level"));
    };
    c.resolveMusicClipDb = editorClipLevelResolver<VideoTimelineSeparatedMusicClip>(self, ClipKind::separatedMusic);
    c.resolveMusicClipWaveform = editorClipWaveformResolver(self, ClipKind::separatedMusic);
    c.onMusicSegmentSeparate = [self](double start, double end) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto separating = self->handleMusicSegmentSeparate(start, end);
        co_await std::move(separating);
    };
    // Background-music clips.
    c.onBackgroundClipAdjust = [self](QWidget *anchor, const VideoTimelineBackgroundMusicClip &clip, RealNotifier *db,
                                      QPoint globalPosition) {
        if (self)
            editorRunLogged(
                self->handleClipLevelAdjust(ClipKind::backgroundMusic, anchor, clip.clipId, db, globalPosition),
                QStringLiteral("Opening a background clip's level"));
    };
    c.resolveBackgroundClipDb =
        editorClipLevelResolver<VideoTimelineBackgroundMusicClip>(self, ClipKind::backgroundMusic);
    c.resolveBackgroundClipWaveform = editorClipWaveformResolver(self, ClipKind::backgroundMusic);
    c.onBackgroundClipDelete = [self](const VideoTimelineBackgroundMusicClip &clip) {
        if (self && self->m_config.onBackgroundClipDelete)
            editorRunLogged(self->m_config.onBackgroundClipDelete(clip.clipId),
                            QStringLiteral("Deleting a background clip"));
    };
    c.onBackgroundClipDuplicate = [self](const VideoTimelineBackgroundMusicClip &clip) {
        if (self && self->m_config.onBackgroundClipDuplicate)
            editorRunLogged(self->m_config.onBackgroundClipDuplicate(clip.clipId),
                            QStringLiteral("Duplicating a background clip"));
    };
    // The moves are taken by value and so live in the coroutine's frame. With no view or no
    // handler the answer is false, the same type of answer a handler gives.
    c.onBackgroundClipMove = [self](std::vector<TimelineBackgroundClipMove> moves) -> QCoro::Task<bool> {
        if (!self || !self->m_config.onBackgroundClipMove)
            co_return false;
        auto moving = self->m_config.onBackgroundClipMove(std::move(moves));
        co_return co_await std::move(moving);
    };
    // The clip is a reference, and a coroutine's frame keeps only the reference. Its id is handed
    // over before the await; reading the clip after the await could touch an object that no longer
    // exists.
    c.onBackgroundClipTrim = [self](const VideoTimelineBackgroundMusicClip &clip, double sourceInSeconds,
                                    double sourceOutSeconds, double timelineStartSeconds) -> QCoro::Task<bool> {
        if (!self || !self->m_config.onBackgroundClipTrim)
            co_return false;
        auto trimming =
            self->m_config.onBackgroundClipTrim(clip.clipId, sourceInSeconds, sourceOutSeconds, timelineStartSeconds);
        co_return co_await std::move(trimming);
    };
    // Speakers: the configuration's callbacks, unchanged.
    c.getSpeakerGain = [self](const QString &speakerId) -> QCoro::Task<std::optional<double>> {
        if (!self || !self->m_config.getSpeakerGain)
            co_return std::nullopt;
        auto reading = self->m_config.getSpeakerGain(speakerId);
        co_return co_await std::move(reading);
    };
    // The committed gain is a task whose failure is logged; the live variant below is a plain call
    // with nothing to wait for.
    c.setSpeakerGain = [self](const QString &speakerId, double db) {
        if (self && self->m_config.onSpeakerGainChanged)
            editorRunLogged(self->m_config.onSpeakerGainChanged(speakerId, db), QStringLiteral("Setting a speaker's gain"));
    };
    c.setSpeakerGainLive = [self](const QString &speakerId, double db) {
        if (self && self->m_config.onSpeakerGainLive)
            self->m_config.onSpeakerGainLive(speakerId, db);
    };
    c.speakerGainNotifierFor = [self](const QString &speakerId) -> RealNotifier * {
        if (!self || !self->m_config.speakerGainNotifier)
            return nullptr;
        return self->m_config.speakerGainNotifier(speakerId);
    };
    c.onChangeSpeaker = [self](const QString &speakerId, QWidget *anchor, const QRect &pillBox) {
        if (self && self->m_config.onChangeSpeakerById)
            editorRunLogged(self->m_config.onChangeSpeakerById(speakerId, anchor, pillBox),
                            QStringLiteral("Changing a speaker"));
    };
    c.onUnlinkSpeaker = [self](const QString &speakerId) {
        if (self && self->m_config.onDeleteSpeakerById)
            editorRunLogged(self->m_config.onDeleteSpeakerById(speakerId), QStringLiteral("Unlinking a speaker"));
    };
}

// ---- clip handlers ----

PickerPopover *EditorViewState::clipGainPopup() const
{
    // Knows only popups opened at a point. The picker that showClipGainPopup opens at an anchor is
    // not stored in m_clipGainPopup, so it is not returned here.
    return m_clipGainPopup && m_clipGainPopup->isShown() ? m_clipGainPopup.data() : nullptr;
}

void EditorViewState::showClipGainPopup(QWidget *anchor, QPoint globalPosition, ChannelGainPopupConfig config)
{
    // The previous popup is dismissed before either path opens the next, so two stored level
    // popups are never left open side by side.
    if (m_clipGainPopup)
        m_clipGainPopup->dismiss();
    // QPoint counts as null when both coordinates are 0, so (0, 0) stands for "no position", while
    // (0, 5) is a real point.
    if (globalPosition.isNull()) {
        // No point to open at: a picker anchored at the clip's view.
        AdaptivePickerOptions options;
        options.anchorAlignment = PopoverAnchor::topLeft;
        options.offset = QPointF(0, -4);
        options.targetKey = QPointer<QWidget>(anchor);
        const KitTime time = m_time;
        // The builder may run after this method has returned, so it owns copies of the
        // configuration and the time. It copies the configuration into the popup rather than
        // moving it, which lets it be called more than once.
        UIHelpers::showAdaptivePicker(
            [config, time](std::function<void()>) -> QWidget * { return new ChannelGainPopup(config, time); }, anchor,
            std::nullopt, std::move(options));
        return;
    }
    auto *content = new ChannelGainPopup(std::move(config), m_time);
    PickerPopoverConfig placement;
    placement.offset = QPointF(0, -4);
    placement.anchorAlignment = PopoverAnchor::topLeft;
    placement.useTapRegionDismiss = false;
    placement.takesFocus = true; // its level takes the arrow keys; Escape closes it
    auto *popover = new PickerPopover(anchor, content, PopoverTarget::at(globalPosition, QSize(1, 1)), placement);
    // The popover deletes itself after closing. m_clipGainPopup is a tracking pointer that then
    // turns null, so no one has to clear it.
    popover->setDeleteWhenClosed(true);
    m_clipGainPopup = popover;
    popover->show();
}

// Reads the clip's level, checks that the view, the anchor and the clip are still there, then
// opens the popup at that level. The parameters are tracking pointers and values, not references,
// because they are used again after the await.
QCoro::Task<void> EditorViewState::handleClipLevelAdjust(ClipKind kind, QPointer<QWidget> anchor, QString clipId,
                                                         QPointer<RealNotifier> notifier, QPoint globalPosition)
{
    const EditorClipLevelFields fields = editorClipLevelFields(kind);
    // A copy of the callback, so replacing m_config during the read cannot pull it away. An empty
    // one means levels of this kind cannot be read, and no popup opens.
    const auto readLevel = m_config.*fields.read;
    if (!readLevel)
        co_return;
    const LifeWatch alive = m_alive.watch();
    auto reading = readLevel(clipId);
    const std::optional<double> answer = co_await std::move(reading);
    // The view is tested first, since the lane lists below are its members. The anchor can vanish
    // on its own, for instance when a rebuild deletes the timeline during loading.
    if (!alive || !anchor)
        co_return;
    // The clip went while its level was read: no popup.
    const bool listed = kind == ClipKind::backgroundMusic ? editorLaneListsClip(m_lanes.backgroundMusicClips, clipId)
                                                          : editorLaneListsClip(m_lanes.separatedMusicClips, clipId);
    if (!listed)
        co_return;
    // A clip without a stored level opens at 0 dB. The notifier is given the same value before the
    // popup appears, so the two start in agreement.
    const double value = answer.value_or(0.0);
    if (notifier)
        notifier->setValue(value);
    const EditorStrings strings = m_config.strings ? *m_config.strings : EditorStrings{};
    const LiveGuard self(this);
    ChannelGainPopupConfig popup;
    popup.title = strings.backgroundMusicLabel;
    popup.initialDb = value;
    popup.iconAsset = editorMusicIcon;
    // Runs while the level is being moved: the notifier is updated even if the view has gone, then
    // the live callback of the current configuration. Nothing is committed until onChangeEnd.
    popup.onChanged = [self, notifier, fields, clipId](double db) {
        if (notifier)
            notifier->setValue(db);
        if (self && self->m_config.*fields.live)
            (self->m_config.*fields.live)(clipId, db);
    };
    popup.onChangeEnd = [self, fields, clipId](double db) {
        if (self && self->m_config.*fields.commit)
            editorRunLogged((self->m_config.*fields.commit)(clipId, db), QStringLiteral("Setting a clip's level"));
    };
    showClipGainPopup(anchor, globalPosition, std::move(popup));
}

void EditorViewState::showNoiseLevelPopup(QPointer<QWidget> anchor, QPointer<RealNotifier> notifier,
                                          QPoint globalPosition)
{
    // The noise lane has one level, the recording's background noise.
    const EditorStrings strings = m_config.strings ? *m_config.strings : EditorStrings{};
    const LiveGuard self(this);
    // The configured level wins over the notifier's. With -12 configured and the notifier at -6
    // the popup opens at -12; with nothing configured it opens at -6; with neither, at 0.
    const double value = m_config.backgroundNoiseDb.value_or(notifier ? notifier->value() : 0.0);
    if (notifier)
        notifier->setValue(value);
    ChannelGainPopupConfig popup;
    popup.title = strings.backgroundNoiseLabel;
    popup.initialDb = value;
    popup.iconAsset = editorNoiseIcon;
    popup.onChanged = [self, notifier](double db) {
        if (notifier)
            notifier->setValue(db);
        if (self && self->m_config.onBackgroundNoiseDbLive)
            self->m_config.onBackgroundNoiseDbLive(db);
    };
    popup.onChangeEnd = [self](double db) {
        if (self && self->m_config.onBackgroundNoiseDbChanged)
            self->m_config.onBackgroundNoiseDbChanged(db);
    };
    // The notifier has already taken the level by now; a missing anchor only prevents the popup.
    if (anchor)
        showClipGainPopup(anchor, globalPosition, std::move(popup));
}

// Finds the units at two probe positions derived from the detected span and asks the session to
// separate the music between them. After the first await only locals are used, so no liveness
// check is needed; using a member there would call for one.
QCoro::Task<void> EditorViewState::handleMusicSegmentSeparate(double start, double end)
{
    const EditorEngineHandlePtr handle = m_config.editorHandle;
    const EditingSessionLinkPtr session = m_config.editingSession;
    if (!handle || !session)
        co_return;
    const auto [firstAt, lastAt] = editorMusicSeparationProbes(start, end);
    try {
        auto readingFirst = handle->getUnitIndexAtPosition(firstAt);
        const std::optional<uint64_t> first = co_await std::move(readingFirst);
        auto readingLast = handle->getUnitIndexAtPosition(lastAt);
        const std::optional<uint64_t> last = co_await std::move(readingLast);
        // Both ends must fall on a unit. If either lookup finds none, nothing is separated and no
        // error is raised.
        if (!first || !last)
            co_return;
        auto separating = session->separateMusic(qint64(*first), qint64(*last));
        co_await std::move(separating);
    } catch (...) {
        // The failure ends here: the timeline awaiting this task sees it finish normally.
        AppLogger::warning(QStringLiteral("Separating detected music failed"), std::current_exception());
    }
}

// ---- collapse ----

void EditorViewState::buildCollapseHandle()
{
    EditorCollapseHandleCallbacks callbacks;
    callbacks.onTap = [this] { animateTimelineCollapseTo(editorCollapseTapTarget(m_collapse->value())); };
    callbacks.onDragStart = [this](double globalY) {
        // A running animation is stopped before the value is read. Otherwise it would go on
        // changing the value beneath the drag, and the start recorded here would already be out of
        // date.
        m_collapse->stop();
        m_collapseDragStartValue = m_collapse->value();
        m_collapseDragStartY = globalY;
    };
    callbacks.onDragUpdate = [this](double globalY) {
        // Both starting values exist only between drag start and its end or cancel, so a stray
        // update outside a drag is ignored.
        if (!m_collapseDragStartValue || !m_collapseDragStartY)
            return;
        // Computed from the values at drag start and not from the previous update, so rounding
        // does not build up over a long drag.
        m_collapse->setValue(editorCollapseDragValue(*m_collapseDragStartValue, *m_collapseDragStartY, globalY,
                                                     VideoTimeline::collapseDragTravel()));
    };
    callbacks.onDragEnd = [this](double velocityY) {
        m_collapseDragStartValue.reset();
        m_collapseDragStartY.reset();
        animateTimelineCollapseTo(editorCollapseSettleTarget(m_collapse->value(), velocityY));
    };
    // A cancelled drag has no velocity to go by and settles at the nearer end: 0.62 goes to 1.0,
    // 0.49 to 0.0.
    callbacks.onDragCancel = [this] {
        m_collapseDragStartValue.reset();
        m_collapseDragStartY.reset();
        animateTimelineCollapseTo(m_collapse->value() >= 0.5 ? 1.0 : 0.0);
    };
    m_collapseHandle = new EditorCollapseHandle(std::move(callbacks), m_time, m_region);
}

// Starts the animation every time, but stores the expanded state only when it changes. Dragging an
// expanded timeline to 0.7 and letting it settle back at 1.0 animates without storing anything.
void EditorViewState::animateTimelineCollapseTo(double target)
{
    target = std::clamp(target, 0.0, 1.0);
    m_collapse->animateTo(target, editorCollapseAnimation, Curve::easeOutCubic);
    // Judged by the target, not by the value on screen, so the state is settled as soon as the
    // animation starts.
    const bool expanded = target >= 0.5;
    if (expanded == m_timelineExpanded)
        return;
    // Set before the callback runs, so a rebuild caused by storing, or a second call made during
    // it, already sees the new state.
    m_timelineExpanded = expanded;
    // A copy: storing the state rebuilds the page, which replaces the
    // configuration (and the callback's captures) while the call runs.
    if (const auto stored = m_config.onTimelineExpandedChanged)
        editorRunLogged(stored(expanded), QStringLiteral("Storing the timeline's state"));
}

} // namespace corvane::ui
