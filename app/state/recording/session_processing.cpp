/*
 * Keeps a two-host effects chain in step with the session's edit state. A change is first
 * published as a state snapshot and then sent to the engine, amounts through a delayed, coalesced
 * queue and switches directly; while a host is not ready the change stays in the state and the
 * call answers refused. After a recording opens, set-up runs in a fixed order: bring up the hosts,
 * read the engine's saved effects into the state, then push that state into both hosts and mark
 * them ready. Engine calls are coroutines that can outlive the session, so a session watch is
 * tested after awaits before members are touched again. Set-up failures end in the log, in a crash
 * report and in the state's unavailable reason, which a successful set-up clears.
 */
#include "app/state/recording/session_processing.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/engine/vesk_editor_service.h"
#include "app/state/recording/actions/action_outcome.h"
#include "app/state/recording/session_core.h"
#include "app/state/recording/vantel_macro_map.h"
#include "corvane/error_text.h"
#include "corvane/quoted_span_redaction.h"
#include "platform/crash/crash_reporter.h"

#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace corvane {

namespace {

using engine::VeskEditorHandlePtr;

// Process-wide, so a stage reported in one session stays reported in the next. The function-local
// static is built on first use.
QSet<QString> &reportedEffectsStages()
{
    static QSet<QString> stages;
    return stages;
}

QString flagText(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }

// Range check before the cast, so the enum never holds a value outside 0 to 4: an index of 7 or -1
// becomes off.
DereverbLevel dereverbLevelFromIndex(int index)
{
    if (index < 0 || index > 4)
        return DereverbLevel::off;
    return DereverbLevel(index);
}

// Where the crash report says the chain ran.
QString platformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

} // namespace

SessionProcessing::SessionProcessing(SessionCore &session) : m_session(session) {}
SessionProcessing::~SessionProcessing() = default;

// Tells whether work begun for one opening may still act: the session is not closing, has not been
// initialised again, still has the same recording load, and still holds the same editor handle. It
// reads the session, so callers test their watch first.
bool SessionProcessing::stillCurrent(const SessionCore &s, int generation, const VeskEditorHandlePtr &handle)
{
    return !s.closingOrClosed() && generation == s.initGeneration()
           && s.context().loadGeneration.isCurrentFor(s.recordingId()) && s.editorHandle() == handle;
}

// Picks the highest-indexed parameter whose name contains "bypass" in any letter case. With
// matches at 3 and 12 the answer is 12, whatever order the list is in. No match gives nullopt,
// which turns setClampelPluginBypass into a no-op.
std::optional<int> SessionProcessing::selectBypassParamIndex(const std::vector<engine::VstParameterInfo> &params)
{
    std::optional<int> highest;
    for (const auto &p : params) {
        if (!QString::fromStdString(p.name).toLower().contains(QLatin1String("bypass")))
            continue;
        if (!highest || int(p.index) > *highest)
            highest = int(p.index);
    }
    return highest;
}

// ---- amounts -------------------------------------------------------------------------

QCoro::Task<EditResult> SessionProcessing::setAmount(int host, double TranscriptEditState::*field,
                                                     std::optional<double> TranscriptEditChanges::*change,
                                                     double amount, std::function<void(double)> schedule)
{
    // A null result means there is nothing to change, so neither the state nor the queue is
    // touched.
    const std::optional<double> n = normalizedAmountOrNull(m_session.state().*field, amount);
    if (!n)
        co_return EditResult::nothingToDo;
    TranscriptEditChanges c;
    c.*change = *n;
    // The state takes the amount before the host is checked. A refused amount is therefore not
    // lost: set-up later reads the amounts from the state and sends them.
    m_session.emitSnapshot(m_session.state().copyWith(c));
    const bool ready = host == 0 ? m_vantelHostReady : m_clampelHostReady;
    if (!m_session.editorHandle() || !ready)
        co_return EditResult::refused;
    m_session.context().unsavedChanges = true;
    schedule(*n);
    co_return EditResult::applied;
}

QCoro::Task<EditResult> SessionProcessing::setDeepFloorAmount(double amount)
{
    // One amount drives two parameters of host 0. Indices 2 and 3 here, and 0 and 1 in
    // setExciterAmount, must match the order of the array in applyVantelParams, or a live change
    // and a full resend would write different parameters.
    auto setting = setAmount(0, &TranscriptEditState::deepFloorAmount, &TranscriptEditChanges::deepFloorAmount, amount,
                             [this](double n) {
                                 const DeepFloorParams p = deepFloorFrom(n);
                                 scheduleVstParam(0, 2, p.amount);
                                 scheduleVstParam(0, 3, p.tone);
                             });
    co_return co_await std::move(setting);
}

QCoro::Task<EditResult> SessionProcessing::setExciterAmount(double amount)
{
    auto setting = setAmount(0, &TranscriptEditState::exciterAmount, &TranscriptEditChanges::exciterAmount, amount,
                             [this](double n) {
                                 const ExciterParams p = exciterFrom(n);
                                 scheduleVstParam(0, 0, p.drive);
                                 scheduleVstParam(0, 1, p.amount);
                             });
    co_return co_await std::move(setting);
}

QCoro::Task<EditResult> SessionProcessing::setClampelAmount(double amount)
{
    auto setting = setAmount(1, &TranscriptEditState::clampelAmount, &TranscriptEditChanges::clampelAmount, amount,
                             [this](double n) {
                                 // A single amount expands to a map of parameter index to value,
                                 // and each entry is queued separately. applyClampelParams sends
                                 // the same map directly.
                                 const auto values = clampelFrom(n).toIndexMap();
                                 for (auto it = values.begin(); it != values.end(); ++it)
                                     scheduleVstParam(1, it.key(), it.value());
                             });
    co_return co_await std::move(setting);
}

// ---- coalesced writes ----------------------------------------------------------------

void SessionProcessing::scheduleVstParam(int host, int param, double value)
{
    // The queue holds one entry per host and parameter. If (0, 2) is set to 0.3 and then to 0.5
    // before the flush, only 0.5 is written, at the position the first call gave it.
    const auto key = std::make_pair(host, param);
    const auto it = std::find_if(m_pendingVstParams.begin(), m_pendingVstParams.end(),
                                 [&](const auto &entry) { return entry.first == key; });
    if (it != m_pendingVstParams.end())
        it->second = value;
    else
        m_pendingVstParams.emplace_back(key, value);
    // Each call replaces the timer, so the delay counts from the latest change and a steady drag
    // is written once it pauses.
    m_vstParamFlushTimer = m_session.timers().singleShot(flushDelay, [this] {
        m_vstParamFlushTimer->stop();
        // This callback belongs to the timer it is disposing of. Releasing it and deleting it from
        // the event loop keeps the running closure alive until it returns.
        m_vstParamFlushTimer.release()->deleteLater();
        // The pointer is passed as a parameter, not captured: a coroutine's parameters are copied
        // into its frame, while a lambda's captures die with this temporary closure at the first
        // suspension.
        [](SessionProcessing *self) -> QCoro::Task<void> { co_await self->flushVstParams(); }(this);
    });
}

// Drains the queue in batches until it is empty. A call made while another flush runs returns at
// once, and the running loop picks up its values on the next pass.
QCoro::Task<void> SessionProcessing::flushVstParams()
{
    // Flushes run one after another: a later flush's values never reach the
    // engine before an earlier flush's.
    if (m_flushRunning)
        co_return;
    const SessionWatch alive = m_session.watch();
    m_flushRunning = true;
    while (alive && !m_pendingVstParams.empty()) {
        // Without an editor the values stay queued, and a later flush can still send them.
        const VeskEditorHandlePtr handle = m_session.editorHandle();
        if (!handle)
            break;
        // Taking the whole list leaves an empty one behind, so scheduleVstParam can add entries
        // during the awaits below without disturbing this iteration.
        const Pending batch = std::exchange(m_pendingVstParams, {});
        for (const auto &[key, value] : batch) {
            // One failed write is logged and dropped, and the rest of the batch still goes out.
            try {
                auto writing = handle->setVstParamForHost(uint64_t(key.first), uint64_t(key.second), float(value));
                co_await std::move(writing);
            } catch (...) {
                AppLogger::warning(QStringLiteral("setVstParamForHost(") + QString::number(key.first)
                                       + QStringLiteral(",") + QString::number(key.second) + QStringLiteral(") failed"),
                                   std::current_exception());
            }
            // With the session gone no member may be touched, not even to clear m_flushRunning.
            if (!alive)
                co_return;
        }
        if (m_session.closingOrClosed())
            break;
        TranscriptEditChanges c;
        // Raised once per batch, not per parameter: four values flushed together move the mix
        // version by one.
        c.mixVersion = m_session.state().mixVersion + 1;
        m_session.emitSnapshot(m_session.state().copyWith(c));
        m_session.scheduleDebouncedSave();
    }
    if (alive)
        m_flushRunning = false;
}

// ---- switches ------------------------------------------------------------------------

QCoro::Task<EditResult> SessionProcessing::setHostEnabled(int host, bool enabled)
{
    // Publishes the switch first, then sends it. On refused the state keeps the new value, and
    // configureVstState sends the bypass from there once it sets the host up.
    const SessionWatch alive = m_session.watch();
    const bool vantel = host == 0;
    // Read before the snapshot below overwrites it. It affects only the final result: a switch set
    // to its present value is still sent to the engine, but reported as nothingToDo.
    const bool previous = vantel ? m_session.state().vantelEnabled : m_session.state().clampelEnabled;
    {
        TranscriptEditChanges c;
        if (vantel)
            c.vantelEnabled = enabled;
        else
            c.clampelEnabled = enabled;
        c.mixVersion = m_session.state().mixVersion + 1;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle || !(vantel ? m_vantelHostReady : m_clampelHostReady))
        co_return EditResult::refused;
    try {
        auto bypassing = handle->setVstBypassForHost(uint64_t(host), !enabled);
        co_await std::move(bypassing);
        if (!alive)
            co_return EditResult::cancelled;
        // Host 1 is bypassed in two places, at the host and through the plugin's own bypass
        // parameter when set-up found one.
        if (!vantel) {
            auto plugin = setClampelPluginBypass(enabled);
            co_await std::move(plugin);
        }
        // Switching on sends the host's parameters again from the current state; switching off
        // leaves them as they are.
        if (enabled) {
            auto applying = vantel ? applyVantelParams(handle) : applyClampelParams(handle);
            co_await std::move(applying);
        }
        if (!alive)
            co_return EditResult::cancelled;
        m_session.scheduleDebouncedSave();
        co_return previous == enabled ? EditResult::nothingToDo : EditResult::applied;
    } catch (...) {
        AppLogger::warning(vantel ? QStringLiteral("setVantelEnabled failed")
                                  : QStringLiteral("setClampelEnabled failed"),
                           std::current_exception());
        co_return EditResult::failed;
    }
}

QCoro::Task<EditResult> SessionProcessing::setVantelEnabled(bool enabled)
{
    auto switching = setHostEnabled(0, enabled);
    co_return co_await std::move(switching);
}

QCoro::Task<EditResult> SessionProcessing::setClampelEnabled(bool enabled)
{
    auto switching = setHostEnabled(1, enabled);
    co_return co_await std::move(switching);
}

QCoro::Task<EditResult> SessionProcessing::setAllEffectsEnabled(bool enabled)
{
    // The switches run one after the other, and the second is tried even if the first was refused
    // or failed. The caller gets one combined result.
    auto vantel = setVantelEnabled(enabled);
    const EditResult first = co_await std::move(vantel);
    auto clampel = setClampelEnabled(enabled);
    const EditResult second = co_await std::move(clampel);
    co_return worstOf({first, second});
}

QCoro::Task<EditResult> SessionProcessing::autoEnhance()
{
    const SessionWatch alive = m_session.watch();
    QList<EditResult> results;
    // Hosts are switched on before the amounts are set. A host that is already on is skipped and
    // adds nothing to the combined result.
    if (!m_session.state().vantelEnabled) {
        auto switching = setVantelEnabled(true);
        results << co_await std::move(switching);
    }
    if (alive && !m_session.state().clampelEnabled) {
        auto switching = setClampelEnabled(true);
        results << co_await std::move(switching);
    }
    if (!alive)
        co_return EditResult::cancelled;
    auto deepFloor = setDeepFloorAmount(0.6);
    results << co_await std::move(deepFloor);
    auto exciter = setExciterAmount(0.55);
    results << co_await std::move(exciter);
    auto clampel = setClampelAmount(0.5);
    results << co_await std::move(clampel);
    co_return worstOf(results);
}

// ---- host parameters -----------------------------------------------------------------

QCoro::Task<void> SessionProcessing::applyVantelParams(VeskEditorHandlePtr handle, bool skipReadyCheck)
{
    // configureVstState skips this check because it writes the parameters before it raises the
    // ready flag.
    if (!skipReadyCheck && !m_vantelHostReady)
        co_return;
    const SessionWatch alive = m_session.watch();
    const ExciterParams exciter = exciterFrom(m_session.state().exciterAmount);
    const DeepFloorParams deepFloor = deepFloorFrom(m_session.state().deepFloorAmount);
    // The position in this array is the engine's parameter index. All four values are taken from
    // the state before the first await, so one pass sends one consistent set.
    const double values[] = {exciter.drive, exciter.amount, deepFloor.amount, deepFloor.tone};
    for (int i = 0; i < 4; ++i) {
        auto writing = handle->setVstParamForHost(0, uint64_t(i), float(values[i]));
        co_await std::move(writing);
        if (!alive)
            co_return;
    }
}

QCoro::Task<void> SessionProcessing::applyClampelParams(VeskEditorHandlePtr handle, bool skipReadyCheck)
{
    if (!skipReadyCheck && !m_clampelHostReady)
        co_return;
    const SessionWatch alive = m_session.watch();
    const auto values = clampelFrom(m_session.state().clampelAmount).toIndexMap();
    for (auto it = values.begin(); it != values.end(); ++it) {
        auto writing = handle->setVstParamForHost(1, uint64_t(it.key()), float(it.value()));
        co_await std::move(writing);
        if (!alive)
            co_return;
    }
}

QCoro::Task<void> SessionProcessing::setClampelPluginBypass(bool enabled, VeskEditorHandlePtr editor)
{
    const VeskEditorHandlePtr handle = editor ? editor : m_session.editorHandle();
    if (!handle || !m_clampelBypassParamIndex)
        co_return;
    // The parameter means bypassed, so the switch is inverted: enabled writes 0 and disabled
    // writes 1.
    auto writing = handle->setVstParamForHost(1, uint64_t(*m_clampelBypassParamIndex), enabled ? 0.0f : 1.0f);
    co_await std::move(writing);
}

// ---- set-up after opening ------------------------------------------------------------

void SessionProcessing::scheduleEffectsAndVstSetup(int generation)
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    if (!handle)
        return;
    // Started without being awaited, so the opening does not wait for the effects. Handle and
    // generation travel as coroutine parameters because the closure is gone after this statement.
    [](SessionProcessing *self, VeskEditorHandlePtr h, int g) -> QCoro::Task<void> {
        co_await self->runDeferredSetup(std::move(h), g);
    }(this, handle, generation);
}

// The order matters: configureVstState sends what the state holds, so the engine's saved values
// must be read into it first. The saved state is read even when bring-up failed; only the host
// configuration is skipped then.
QCoro::Task<void> SessionProcessing::runDeferredSetup(VeskEditorHandlePtr handle, int generation)
{
    const SessionWatch alive = m_session.watch();
    // The watch comes first so that a dead session is never dereferenced.
    const auto current = [&] { return alive && stillCurrent(m_session, generation, handle); };
    try {
        bool broughtUp = true;
        // Caught separately so that a failed bring-up gets its own stage name and does not stop
        // the sync below.
        try {
            auto bringing = VeskEditorService::ensureVstInitialized(handle);
            co_await std::move(bringing);
        } catch (...) {
            const QString error = errorText(std::current_exception());
            AppLogger::warning(QStringLiteral("VST bring-up failed: ") + error);
            broughtUp = false;
            if (current())
                reportEffectsUnavailable(QStringLiteral("vst-bring-up"),
                                         QStringLiteral("VST bring-up threw: ") + error);
        }
        if (!current())
            co_return;
        auto syncing = syncEffectsStateFromEditor(handle);
        co_await std::move(syncing);
        if (!current())
            co_return;
        if (broughtUp) {
            auto configuring = configureVstState(handle, generation);
            co_await std::move(configuring);
        }
    } catch (...) {
        const QString error = errorText(std::current_exception());
        AppLogger::warning(QStringLiteral("Deferred effects/VST setup failed: ") + error);
        if (current())
            reportEffectsUnavailable(QStringLiteral("effects-setup"),
                                     QStringLiteral("effects/VST setup threw: ") + error);
    }
}

QCoro::Task<void> SessionProcessing::configureVstState(VeskEditorHandlePtr handle, int generation)
{
    const SessionWatch alive = m_session.watch();
    const auto current = [&] { return alive && stillCurrent(m_session, generation, handle); };
    // Lowered for the whole set-up. Amounts and switches changed meanwhile are refused but land in
    // the state, which the steps below read.
    m_vantelHostReady = false;
    m_clampelHostReady = false;
    m_clampelBypassParamIndex.reset();

    const auto bundles = VstChainBundles::resolve(VeskEditorService::resolveVantelVstPluginPath(),
                                                  VeskEditorService::resolveClampelVstPluginPath());
    // One missing bundle is enough to stop: neither host is configured, and both stay not ready.
    if (!bundles.missing.isEmpty()) {
        if (current())
            reportEffectsUnavailable(QStringLiteral("bundle-missing"),
                                     QStringLiteral("no ") + bundles.missing.join(QStringLiteral(" and "))
                                         + QStringLiteral(" VST3 bundle found in any candidate location"));
        co_return;
    }

    try {
        // Parameters go in before the bypass is lifted, so the host does not start processing with
        // values other than the session's.
        auto vantel = applyVantelParams(handle, true);
        co_await std::move(vantel);
        if (!alive)
            co_return;
        // The switch is read after the await, so a change made while the parameters were being
        // written is honoured.
        auto bypassVantel = handle->setVstBypassForHost(0, !m_session.state().vantelEnabled);
        co_await std::move(bypassVantel);
        if (!alive)
            co_return;
        m_vantelHostReady = true;

        auto listing = handle->listVstParamsForHost(1);
        const std::vector<engine::VstParameterInfo> params = co_await std::move(listing);
        if (!alive)
            co_return;
        // Must be known before setClampelPluginBypass runs below, which does nothing without an
        // index.
        m_clampelBypassParamIndex = selectBypassParamIndex(params);
        // Raised before the parameters are written, so an amount changed during those writes is
        // queued for a later flush and not refused.
        m_clampelHostReady = true;

        auto clampel = applyClampelParams(handle, true);
        co_await std::move(clampel);
        if (!alive)
            co_return;
        auto bypassClampel = handle->setVstBypassForHost(1, !m_session.state().clampelEnabled);
        co_await std::move(bypassClampel);
        if (!alive)
            co_return;
        auto plugin = setClampelPluginBypass(m_session.state().clampelEnabled, handle);
        co_await std::move(plugin);
        if (!alive)
            co_return;
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (!alive)
            co_return;
        // The chain counts as up only as a whole. If listing the parameters throws, the first host
        // loses the ready flag it had just gained.
        m_vantelHostReady = false;
        m_clampelHostReady = false;
        m_clampelBypassParamIndex.reset();
        if (current())
            reportEffectsUnavailable(QStringLiteral("engine-rejected"),
                                     QStringLiteral("engine rejected the VST setup: ") + error);
        co_return;
    }
    // Clearing the old reason is also the success signal that retryEffectsSetup reads.
    if (current() && m_session.state().effectsUnavailableReason) {
        TranscriptEditChanges c;
        c.clearEffectsUnavailableReason = true;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
}

QCoro::Task<void> SessionProcessing::syncEffectsStateFromEditor(VeskEditorHandlePtr handle)
{
    const SessionWatch alive = m_session.watch();
    try {
        // Both reads finish before anything is published, so a failure in either leaves the state
        // unchanged.
        auto reading = handle->getEffectsState();
        const engine::EffectsStateDto effects = co_await std::move(reading);
        auto spatialReading = handle->isSpatialEnabled();
        const bool spatial = co_await std::move(spatialReading);
        if (!alive || m_session.closingOrClosed())
            co_return;
        const DereverbLevel level = dereverbLevelFromIndex(int(effects.dereverbLevel));
        TranscriptEditChanges c;
        c.vantelEnabled = effects.vantelEnabled;
        c.clampelEnabled = effects.clampelEnabled;
        c.deepFloorAmount = deepFloorAmountFrom(effects.deepFloorRaw, effects.deepFloorRaw);
        c.exciterAmount = _c(effects.exciterRaw);
        c.clampelAmount = _c(effects.clampelRaw);
        c.spatialEnabled = spatial;
        c.dereverbLevel = level;
        // The requested level is shown at once, but the applied one starts at off and is raised
        // only after the restore below has run.
        c.appliedDereverbLevel = DereverbLevel::off;
        c.clearDereverbRenderProgress = true;
        c.clearPlosiveRepairRenderProgress = true;
        c.plosiveRepairEnabled = effects.plosiveRepairEnabled;
        m_session.emitSnapshot(m_session.state().copyWith(c));

        // At most one restore is started: plosive repair when the dereverb level is off, otherwise
        // the dereverb level.
        if (level == DereverbLevel::off) {
            if (effects.plosiveRepairEnabled) {
                auto restoring = restoreSourceEffectsSilently(QStringLiteral("plosive repair"), [handle] {
                    return handle->setPlosiveRepairEnabled(true);
                });
                co_await std::move(restoring);
            }
        } else if (!m_session.context().dereverbInFlight) {
            // Shared through the session context. If a dereverb run is already in flight, no
            // second one is started here.
            m_session.context().dereverbInFlight = true;
            const uint8_t index = uint8_t(level);
            auto restoring = restoreSourceEffectsSilently(QStringLiteral("dereverb"), [handle, index] {
                return handle->setDereverbLevel(index);
            });
            co_await std::move(restoring);
            if (!alive)
                co_return;
            m_session.context().dereverbInFlight = false;
            // If another level was chosen during the wait, this older one is not recorded as
            // applied.
            if (!m_session.closingOrClosed() && m_session.state().dereverbLevel == level) {
                TranscriptEditChanges applied;
                applied.appliedDereverbLevel = level;
                m_session.emitSnapshot(m_session.state().copyWith(applied));
            }
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("_syncEffectsStateFromEditor failed"), std::current_exception());
    }
}

// Exceptions end here in the log, so the caller always gets to clear its in-flight flag. The
// action object lives in this coroutine's frame until the awaited work is done.
QCoro::Task<void> SessionProcessing::restoreSourceEffectsSilently(QString label,
                                                                 std::function<QCoro::Task<void>()> action)
{
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        AppLogger::warning(QStringLiteral("silent ") + label + QStringLiteral(" restore on open failed"),
                           std::current_exception());
    }
}

// ---- retry ---------------------------------------------------------------------------

QCoro::Task<bool> SessionProcessing::retryEffectsSetup()
{
    const VeskEditorHandlePtr handle = m_session.editorHandle();
    // A second request during a running retry gets false at once and does not join the first.
    if (!handle || m_effectsRetryInFlight)
        co_return false;
    const SessionWatch alive = m_session.watch();
    m_effectsRetryInFlight = true;
    const int generation = m_session.initGeneration();
    const auto current = [&] { return alive && stillCurrent(m_session, generation, handle); };
    bool available = false;
    bool broughtUp = true;
    try {
        auto bringing = VeskEditorService::ensureVstInitialized(handle);
        co_await std::move(bringing);
    } catch (...) {
        broughtUp = false;
        if (current())
            reportEffectsUnavailable(QStringLiteral("vst-bring-up"),
                                     QStringLiteral("VST bring-up threw: ") + errorText(std::current_exception()));
    }
    if (broughtUp && current()) {
        auto configuring = configureVstState(handle, generation);
        co_await std::move(configuring);
        // configureVstState does not throw its set-up errors but records them in the state, so a
        // missing reason is what shows success.
        available = alive && !m_session.state().effectsUnavailableReason.has_value();
    }
    if (alive)
        m_effectsRetryInFlight = false;
    co_return available;
}

// ---- reporting -----------------------------------------------------------------------

void SessionProcessing::reportEffectsUnavailable(const QString &stage, const QString &message)
{
    // Each call logs and updates the state; only the crash report is limited to one per stage.
    AppLogger::error(QStringLiteral("VANTEL/Clampel unavailable — the effects panel will not change audio: ") + message
                     + QStringLiteral(" (vantelHostReady=") + flagText(m_vantelHostReady)
                     + QStringLiteral(" clampelHostReady=") + flagText(m_clampelHostReady) + QStringLiteral(")"));
    captureEffectsUnavailable(stage, message);
    if (!m_session.closingOrClosed()) {
        TranscriptEditChanges c;
        c.effectsUnavailableReason = message;
        m_session.emitSnapshot(m_session.state().copyWith(c));
    }
}

void SessionProcessing::captureEffectsUnavailable(const QString &stage, const QString &message)
{
    // Keyed by stage and not by message, so a second bring-up failure with a different error text
    // sends nothing more.
    QSet<QString> &reported = reportedEffectsStages();
    if (reported.contains(stage))
        return;
    // Without a crash client nothing is sent, so the stage is not reported
    // yet: it goes out once a client is registered.
    auto *client = platform::CrashReporter::shared();
    if (!client)
        return;
    reported.insert(stage);
    platform::CrashEvent event;
    event.level = platform::CrashLevel::Error;
    // Quoted spans are redacted only for the crash report. The log and the state keep the full
    // message.
    event.message = QStringLiteral("VANTEL/Clampel unavailable (") + stage + QStringLiteral("): ")
                    + redactQuotedSpans(message);
    // Built from the stage alone, so differing error texts from one stage are grouped together.
    event.fingerprint = {QStringLiteral("effects-unavailable"), stage};
    event.tags.insert(QStringLiteral("subsystem"), QStringLiteral("effects-chain"));
    QJsonObject chain;
    chain.insert(QStringLiteral("platform"), platformName());
    chain.insert(QStringLiteral("stage"), stage);
    chain.insert(QStringLiteral("vantelHostReady"), m_vantelHostReady);
    chain.insert(QStringLiteral("clampelHostReady"), m_clampelHostReady);
    // The plugin paths are looked up again here, so the report shows what resolves at the time of
    // the failure.
    chain.insert(QStringLiteral("vantelBundleResolved"), VeskEditorService::resolveVantelVstPluginPath().has_value());
    chain.insert(QStringLiteral("clampelBundleResolved"), VeskEditorService::resolveClampelVstPluginPath().has_value());
    event.contexts.insert(QStringLiteral("effects_chain"), chain);
    client->captureEvent(event);
}

void SessionProcessing::resetReportedStagesForTesting() { reportedEffectsStages().clear(); }

// ---- lifecycle -----------------------------------------------------------------------

void SessionProcessing::forgetHosts()
{
    // From here on amounts and switches are refused, though still kept in the state, until
    // configureVstState raises the flags again.
    m_vantelHostReady = false;
    m_clampelHostReady = false;
    m_clampelBypassParamIndex.reset();
}

void SessionProcessing::shutdown()
{
    // Values still waiting for the delay are dropped, not flushed. A flush already under way finds
    // the queue empty after its batch and ends.
    m_vstParamFlushTimer.reset();
    m_pendingVstParams.clear();
    forgetHosts();
}

} // namespace corvane
