/*
 * Shows one row per speaker on the spatial panel and turns angle changes into session calls. A
 * load fills speakers, segments, angles and the gate, and build() then derives the whole panel
 * from those members, so each change updates the members first and rebuilds after. A drag is
 * snapped, applied live and parked in m_pending; its timer, the quit flush or the destructor later
 * sends the committed angle. The SpatialReset object links the header button with the body: a
 * raised counter centres the speakers, and the body reports back whether any angle is off 0.
 * Coroutines recheck the session after each wait before using it again.
 */
#include "app/views/editor/tabs/spatial_tab.h"

#include "app/services/quit/quit_save_flusher.h"
#include "app/state/library/contact_cubit.h"
#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_saving.h"
#include "app/state/recording/session_speakers.h"
#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/panels/spatial_panel.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

// The strict comparison replaces the best step only when a later one is nearer. 22 lies 7 from 15
// and 8 from 30, so it becomes 15; -8 becomes -15. Input beyond the ends lands on the end step:
// 100 gives 60.
int snapSpatialAngle(int degrees)
{
    static constexpr int steps[] = {-60, -45, -30, -15, 0, 15, 30, 45, 60};
    int best = steps[0];
    for (int s : steps)
        if (std::abs(degrees - s) < std::abs(degrees - best))
            best = s;
    return best;
}

SpatialTabBody::SpatialTabBody(EditorPanelsContext context, SpatialReset *reset, QWidget *parent)
    : QWidget(parent), m_context(std::move(context)), m_reset(reset)
{
    setObjectName(QStringLiteral("spatial_tab_body"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_notice = new ui::KitText(QStringLiteral("Separate background music first to enable spatial audio."),
                               [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodyRegularS(set.textSecondary); },
                               ui::KitText::Mode::wrapped, Qt::AlignLeft, this);
    m_notice->setObjectName(QStringLiteral("spatial_separation_notice"));
    column->addWidget(m_notice);
    ui::SpatialPanelData empty;
    empty.isLoading = true;
    m_panel = new ui::SharedSpatialPanel(std::move(empty), m_context.time, this);
    column->addWidget(m_panel);
    column->addStretch(1);

    if (auto *session = m_context.session.data()) {
        // Paired with releaseSpeakerAmplitudes() in the destructor. m_retained records that the
        // retain took place, so a body created without a session releases nothing.
        session->mix().retainSpeakerAmplitudes();
        m_retained = true;
    }
    runPanelCall(loadSpeakers(), QStringLiteral("[Spatial] Loading the speakers failed"));
    listenForSpeakerChanges();
    // The counter's value is not read here; its change alone is the signal. With `this` as the
    // context object, the connection ends with the widget.
    if (m_reset)
        connect(&m_reset->resetCounter, &ChangeNotifier::changed, this, [this] {
            runPanelCall(resetSpeakerPositions(), QStringLiteral("[Spatial] Resetting the speakers failed"));
        });
    build();
}

SpatialTabBody::~SpatialTabBody()
{
    QuitSaveFlusher &flusher = m_context.quitFlusher ? *m_context.quitFlusher : QuitSaveFlusher::instance();
    // The registration is keyed by this widget, so it has to be withdrawn before the widget is
    // gone.
    if (m_quitRegistered)
        flusher.unregister(this);
    QPointer<TranscriptEditCubit> session = m_context.session;
    // Hidden before a commit was due: it is sent now rather than lost.
    for (auto &[id, pending] : m_pending) {
        if (!session)
            break;
        // The coroutine lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine's frame, while captures would die with the temporary lambda,
        // and members with the widget.
        runPanelCall(
            [](QPointer<TranscriptEditCubit> s, QString speaker, int angle) -> QCoro::Task<void> {
                if (s)
                    co_await s->mix().setSpeakerSpatial(speaker, angle);
            }(session, id, pending.angle),
            QStringLiteral("[Spatial] Committing an angle failed"));
    }
    m_pending.clear();
    // Released after the waiting angles were handed over, and only while the session still exists.
    if (m_retained && session)
        session->mix().releaseSpeakerAmplitudes();
}

// isVisibleTo(this) asks whether the notice would show once the tab itself is shown, so the answer
// also holds while the tab is hidden.
QWidget *SpatialTabBody::separationNotice() const { return m_notice->isVisibleTo(this) ? m_notice : nullptr; }

void SpatialTabBody::listenForSpeakerChanges()
{
    TranscriptEditCubit *session = m_context.session;
    if (!session)
        return;
    // Takes the current value as the baseline, so that only a later change of the separation
    // triggers a new reading of the gate.
    m_lastSeparated = session->state().hasSeparatedMusicClips;
    followSpeakerLists(
        this, m_context,
        [this] { runPanelCall(loadSpeakers(), QStringLiteral("[Spatial] Loading the speakers failed")); },
        [this](const TranscriptEditState &s) {
            if (s.hasSeparatedMusicClips != m_lastSeparated) {
                m_lastSeparated = s.hasSeparatedMusicClips;
                runPanelCall(refreshGate(), QStringLiteral("[Spatial] Reading the spatial gate failed"));
            }
            // Other changes rebuild only when the speaking speaker changes.
            const std::optional<QString> speaking = speakingSpeakerId(s);
            if (speaking != m_speaking) {
                m_speaking = speaking;
                build();
            }
        });
}

// Compares the playing word's index with the first and last word of each segment, both ends
// included. With words 10 to 14 in a segment, index 12 yields that segment's speaker. Paused
// playback, an index between two segments or a segment without a speaker yields nothing, and then
// no row is marked as speaking.
std::optional<QString> SpatialTabBody::speakingSpeakerId(const TranscriptEditState &state) const
{
    if (!state.isPlaying || !state.currentStateIndex)
        return std::nullopt;
    const qint64 index = *state.currentStateIndex;
    for (const auto &segment : m_segments) {
        if (segment.words.empty())
            continue;
        if (segment.words.front().stateIndex <= index && segment.words.back().stateIndex >= index)
            return segment.speakerId;
    }
    return std::nullopt;
}

QCoro::Task<void> SpatialTabBody::loadSpeakers()
{
    // Each load takes a number and stores its result only if that number is still the latest. When
    // load 2 starts while load 1 waits, load 1 finds 1 != 2 below and leaves without touching the
    // members.
    const int counter = ++m_loadCounter;
    const LiveGuard guard(this);
    auto loading = loadTabSpeakers(
        this, m_context,
        [](TranscriptEditCubit &session, QString id) -> QCoro::Task<double> {
            // The shared loader carries one double per speaker; the whole degrees are widened here
            // and turned back into int below.
            const int angle = co_await session.mix().getSpeakerSpatial(std::move(id));
            co_return double(angle);
        },
        QStringLiteral("[Spatial]"));
    std::optional<TabSpeakerLoad> loaded = co_await std::move(loading);
    if (!guard || !loaded)
        co_return;
    const QPointer<TranscriptEditCubit> session = m_context.session;
    if (!session)
        co_return;
    auto gate = session->mix().canEnableSpatial();
    const bool canEnable = co_await std::move(gate);
    // Everything is checked again, since widget, session and load number may all have changed
    // during the wait. From here on nothing suspends, so the members are replaced together and
    // build() never sees a mix of two loads.
    if (!guard || !session || counter != m_loadCounter)
        co_return;
    QMap<QString, int> angles;
    for (auto it = loaded->values.cbegin(); it != loaded->values.cend(); ++it)
        angles.insert(it.key(), int(it.value()));
    m_speakers = std::move(loaded->speakers);
    m_angles = std::move(angles);
    m_segments = std::move(loaded->segments);
    m_canEnable = canEnable;
    m_loading = false;
    // The new segments can assign the current word to another speaker, so the speaking one is
    // worked out again before the rebuild.
    m_speaking = speakingSpeakerId(session->state());
    build();
    syncSpatialEnabled();
}

// Reads only the gate and keeps speakers and angles. The final sync matters when the gate opens
// late: a speaker the user had already moved to 30 can then switch spatial audio on, which
// syncSpatialEnabled() had refused before.
QCoro::Task<void> SpatialTabBody::refreshGate()
{
    const LiveGuard guard(this);
    QPointer<TranscriptEditCubit> session = m_context.session;
    if (!session)
        co_return;
    auto gate = session->mix().canEnableSpatial();
    const bool canEnable = co_await std::move(gate);
    if (!guard)
        co_return;
    m_canEnable = canEnable;
    build();
    syncSpatialEnabled();
}

void SpatialTabBody::build()
{
    m_notice->setVisible(!m_canEnable);
    ui::SpatialPanelData data;
    data.isLoading = m_loading;
    if (m_context.session)
        data.speechLevels = &m_context.session->mix().speakerAmplitudes();
    for (const TabSpeaker &s : m_speakers) {
        ui::SpatialSpeakerData row;
        row.id = s.id;
        row.name = s.name;
        row.initials = s.initials;
        row.color = s.color;
        row.isUnknown = s.isUnknown;
        row.angleDegrees = m_angles.value(s.id, 0);
        // An empty m_speaking equals no id, so all rows read as silent while nobody speaks.
        row.isSpeaking = m_speaking == s.id;
        // The callback needs its own copy of the id, because `s` refers into m_speakers, which a
        // later load replaces.
        const QString id = s.id;
        row.onAngleChanged = [this, id](int angle) { onAngleChanged(id, angle); };
        data.speakers.push_back(std::move(row));
    }
    m_panel->setData(std::move(data));
}

// Snaps first, so the panel, the live call and the commit all use the same angle. Moving from 16
// to 20 stays on 15 and skips the rebuild, yet still repeats the live call and restarts the delay.
void SpatialTabBody::onAngleChanged(QString speakerId, int angle)
{
    const int snapped = snapSpatialAngle(angle);
    // The second test records a speaker without an entry even when the angle is 0, the value that
    // a missing entry also reads as.
    if (m_angles.value(speakerId, 0) != snapped || !m_angles.contains(speakerId)) {
        m_touched = true;
        m_angles.insert(speakerId, snapped);
        build();
        syncSpatialEnabled();
    }
    TranscriptEditCubit *session = m_context.session;
    if (!session)
        return;
    session->mix().setSpeakerSpatialLive(speakerId, snapped);
    // Each speaker has a timer of its own: dragging one never delays another.
    PendingCommit &pending = m_pending[speakerId];
    pending.angle = snapped;
    // The new timer takes the place of the previous one, so the delay counts from the last change:
    // changes at 0 and 200 ms lead to one commit at 550 ms.
    pending.timer = m_context.time.timers.singleShot(kCommitDelay, [this, speakerId] { commit(speakerId); });
    followQuit();
}

void SpatialTabBody::commit(const QString &speakerId)
{
    auto it = m_pending.find(speakerId);
    if (it == m_pending.end())
        return;
    // Read before the erase, which invalidates the iterator.
    const int angle = it->second.angle;
    // This call runs inside the timer's own callback, and speakerId refers to the copy held by
    // that callback and is used again below. The timer is therefore passed to ui::dropTimer first
    // rather than left to the erase.
    ui::dropTimer(it->second.timer);
    m_pending.erase(it);
    followQuit();
    QPointer<TranscriptEditCubit> session = m_context.session;
    if (!session)
        return;
    runPanelCall(
        [](QPointer<TranscriptEditCubit> s, QString speaker, int value) -> QCoro::Task<void> {
            if (s)
                co_await s->mix().setSpeakerSpatial(speaker, value);
        }(session, speakerId, angle),
        QStringLiteral("[Spatial] Committing an angle failed"));
}

// Keeps the quit registration in step with m_pending: registered while a commit waits and a
// session exists. It has to be called after entries are added or removed; m_quitRegistered keeps
// repeated calls from registering twice.
void SpatialTabBody::followQuit()
{
    QuitSaveFlusher &flusher = m_context.quitFlusher ? *m_context.quitFlusher : QuitSaveFlusher::instance();
    const bool wanted = !m_pending.empty() && m_context.session;
    if (wanted == m_quitRegistered)
        return;
    m_quitRegistered = wanted;
    if (wanted)
        flusher.registerSave(this, [self = LiveGuard(this)]() -> QCoro::Task<void> {
            if (self)
                co_await self->flushForQuit();
        });
    else
        flusher.unregister(this);
}

QCoro::Task<void> SpatialTabBody::flushForQuit()
{
    // Quitting before a commit was due: the commits go out now and the
    // project is saved after them, so the saved mix is the one heard.
    QPointer<TranscriptEditCubit> session = m_context.session;
    // The angles are copied out and m_pending is emptied before the first wait, so no timer
    // commits the same angle again. After that only local variables are used, and the loop no
    // longer depends on the widget.
    std::vector<std::pair<QString, int>> due;
    for (auto &[id, pending] : m_pending)
        due.emplace_back(id, pending.angle);
    m_pending.clear();
    followQuit();
    for (const auto &[id, angle] : due) {
        if (!session)
            co_return;
        auto committing = session->mix().setSpeakerSpatial(id, angle);
        co_await std::move(committing);
    }
    if (session)
        co_await session->saving().saveProjectIfNeeded(true);
}

// Spatial audio counts as wanted when at least one angle is not 0: angles 0 and -30 give true, 0
// and 0 give false. The early returns decide whether the session is told.
void SpatialTabBody::syncSpatialEnabled()
{
    bool enabled = false;
    for (int angle : m_angles)
        enabled = enabled || angle != 0;
    // Comes before the early returns, so that the Reset button also follows angles that were
    // merely loaded.
    if (m_reset)
        m_reset->resetEnabled.setValue(enabled);
    if (!m_touched)
        return; // loading alone never switches spatial audio
    // Holds back only switching on; returning all speakers to 0 can still switch it off with the
    // gate closed.
    if (enabled && !m_canEnable)
        return; // never on before the background music was separated
    TranscriptEditCubit *session = m_context.session;
    if (!session || session->state().spatialEnabled == enabled)
        return;
    runPanelCall(session->mix().setSpatialEnabled(enabled), QStringLiteral("[Spatial] Switching spatial audio failed"));
}

QCoro::Task<void> SpatialTabBody::resetSpeakerPositions()
{
    const LiveGuard guard(this);
    // Waiting commits go first; otherwise an older angle could be committed after the speaker was
    // centred.
    for (auto &[id, pending] : m_pending)
        ui::dropTimer(pending.timer);
    m_pending.clear();
    followQuit();
    m_touched = true;
    // The ids are copied because a reload may replace m_speakers while the loop below waits.
    std::vector<QString> ids;
    for (const TabSpeaker &s : m_speakers) {
        m_angles.insert(s.id, 0);
        ids.push_back(s.id);
    }
    build();
    // With all angles at 0 this disables the Reset button and switches spatial audio off if it was
    // on.
    syncSpatialEnabled();
    QPointer<TranscriptEditCubit> session = m_context.session;
    for (const QString &id : ids) {
        if (!session)
            co_return;
        if (const auto handle = session->editorHandle()) {
            auto live = handle->setSpeakerSpatialLive(id.toStdString(), 0.0);
            co_await std::move(live);
            if (!session)
                co_return;
        }
        auto committing = session->mix().setSpeakerSpatial(id, 0);
        co_await std::move(committing);
    }
}

// --- SpatialResetButton -------------------------------------------------------------------

SpatialResetButton::SpatialResetButton(SpatialReset *reset, ui::KitTime time, QWidget *parent)
    : QWidget(parent), m_reset(reset)
{
    setObjectName(QStringLiteral("spatial_reset_button"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    ui::VeskButtonConfig c;
    c.label = QStringLiteral("Reset");
    c.size = ui::ButtonSize::small;
    c.variant = ui::ButtonVariant::ghost;
    c.tooltip = QStringLiteral("Return every speaker to the centre, 0°.");
    c.tooltipMaxWidth = 260;
    m_button = new ui::VeskButton(c, this, time);
    row->addWidget(m_button);
    if (m_reset)
        connect(&m_reset->resetEnabled, &ChangeNotifier::changed, this, [this] { sync(); });
    // Sets the first state, as the connection reports only later changes.
    sync();
}

QSize SpatialResetButton::sizeHint() const { return m_button->sizeHint(); }

// Gives the button an action only while resetEnabled is true and an empty one otherwise. The
// action holds a QPointer, since the SpatialReset object may go before the button does.
void SpatialResetButton::sync()
{
    ui::VeskButtonConfig c = m_button->config();
    const bool enabled = m_reset && m_reset->resetEnabled.value();
    QPointer<SpatialReset> reset = m_reset;
    c.onPressed = enabled ? std::function<void()>([reset] {
        // Counting up makes each press a new value, 3 becoming 4, with no flag to set back
        // afterwards.
        if (reset)
            reset->resetCounter.setValue(reset->resetCounter.value() + 1);
    })
                          : std::function<void()>();
    m_button->setConfig(std::move(c));
}

} // namespace corvane
