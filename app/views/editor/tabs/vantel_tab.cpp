/*
 * Connects the VANTEL knobs, Reset and Auto with the session's audio processing. The body and the
 * header actions both redraw from session state through a listener and send changes of the amounts
 * to one VantelMacroQueue per session. The queue applies its entries one after another, so a knob,
 * a reset and an Auto never interleave their steps. Retrying the set-up is the exception: the body
 * calls the processing directly. While effects are unavailable, the body shows a notice and locks
 * the knobs, and Auto explains the state instead of toggling.
 */
#include "app/views/editor/tabs/vantel_tab.h"

#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_processing.h"
#include "app/state/recording/vantel_macro_map.h"
#include "app/views/editor/tabs/locked_panel_gate.h"
#include "corvane/app_logger.h"
#include "corvane/async.h"
#include "corvane/live_guard.h"
#include "editor_ui/panels/vantel_panel.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Shared by the notice card and the toasts, so both describe the state in the same words.
const QString kUnavailableTitle = QStringLiteral("Audio processing is unavailable");
const QString kUnavailableText =
    QStringLiteral("These controls can't change your audio right now. If trying again doesn't help, contact support.");

// The warning-coloured card above the locked knobs.
class VantelNoticeCard : public QWidget {
public:
    explicit VantelNoticeCard(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("vantel_notice")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = set.warning;
        fill.setAlphaF(0.12f);
        QColor edge = set.warning;
        edge.setAlphaF(0.45f);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        // The half-pixel inset keeps the 1 px outline inside the widget: at a width of 100 the
        // line runs from 0.5 to 99.5 and covers 0 to 100. Without it, half of the stroke would be
        // cut off at the edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::corner::xl, ui::corner::xl);
    }
};

} // namespace

void showEffectsUnavailableToast()
{
    ui::VeskToastOptions options;
    options.title = kUnavailableTitle;
    options.type = ui::VeskToastType::error;
    ui::VeskToast::show(kUnavailableText, options);
}

// --- VantelMacroQueue ------------------------------------------------------------------

VantelMacroQueue::VantelMacroQueue(TranscriptEditCubit &session) : QObject(&session), m_session(&session)
{
    setObjectName(QStringLiteral("vantel_macro_queue"));
}

// The queue is a direct child of the session and is created on first use. All callers with the
// same session therefore share one queue, and it is destroyed with the session; callers must not
// delete it.
VantelMacroQueue &VantelMacroQueue::of(TranscriptEditCubit &session)
{
    if (auto *queue = session.findChild<VantelMacroQueue *>(QString(), Qt::FindDirectChildrenOnly))
        return *queue;
    return *new VantelMacroQueue(session);
}

void VantelMacroQueue::setMacro(VantelMacro macro, double value)
{
    for (auto &w : m_waiting)
        if (w.macro == macro) {
            w.value = value; // the newest value of a waiting change wins
            kick();
            return;
        }
    m_waiting.push_back({macro, value, nullptr});
    kick();
}

void VantelMacroQueue::enqueue(std::function<QCoro::Task<void>()> step, bool dropsMacros)
{
    // Older knob values must not stay ahead of such a step. A later setMacro() would write into
    // that earlier entry, and the step would then overwrite the user's newest value. With them
    // gone, a later change lines up behind the step. Other waiting steps are kept.
    if (dropsMacros)
        std::erase_if(m_waiting, [](const Waiting &w) { return w.macro.has_value(); });
    m_waiting.push_back({std::nullopt, 0, std::move(step)});
    kick();
}

// Starts drain() unless it is already running; that one run also takes entries added while it
// waits. The flag is set before the start, so that a call arriving during the first step cannot
// begin a second run.
void VantelMacroQueue::kick()
{
    if (m_running || m_waiting.empty())
        return;
    m_running = true;
    runDetached(drain(), [](std::exception_ptr error) {
        AppLogger::warning(QStringLiteral("[VANTEL] A change of the chain failed"), error);
    });
}

// Takes entries from the front until none is left. Each is moved out before it runs, because the
// list may change during the wait.
QCoro::Task<void> VantelMacroQueue::drain()
{
    const LiveGuard guard(this);
    while (guard && !m_waiting.empty()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        try {
            if (next.macro) {
                auto applying = apply(*next.macro, next.value);
                co_await std::move(applying);
            } else if (next.step) {
                // `next` stays in this coroutine's frame until the step has finished. That keeps
                // the step's captures alive, which its coroutine reads after each wait.
                auto running = next.step();
                co_await std::move(running);
            }
        } catch (...) {
            // Caught inside the loop, so one failed change does not stop those behind it.
            AppLogger::warning(QStringLiteral("[VANTEL] A change of the chain failed"), std::current_exception());
        }
    }
    // The queue may have been destroyed with its session during the last wait. Nothing suspends
    // between the final check of the list and this line, so no entry can slip in unnoticed.
    if (guard)
        m_running = false;
}

// Sets one amount and keeps the chain's switches in line with all three: the chain goes on before
// the first amount above 0 is set, and off after the last one has reached 0.
QCoro::Task<void> VantelMacroQueue::apply(VantelMacro macro, double value)
{
    QPointer<TranscriptEditCubit> session = m_session;
    if (!session)
        co_return;
    // The other two amounts as the session holds them now.
    const TranscriptEditState &now = session->state();
    // Picks the two macros that are not being changed: for deepFloor exciter and clampel, for
    // clampel deepFloor and exciter, for exciter deepFloor and clampel.
    const double others[2] = {
        macro == VantelMacro::deepFloor ? now.exciterAmount : now.deepFloorAmount,
        macro == VantelMacro::clampel ? now.exciterAmount : now.clampelAmount,
    };
    // Uses the new value for the changed macro. With the others at 0, a value of 0 gives false and
    // leads to the switch-off below; 0.1 gives true.
    const bool anyOn = others[0] > 0 || others[1] > 0 || value > 0;
    if (anyOn && (!now.vantelEnabled || !now.clampelEnabled)) {
        auto enabling = session->processing().setAllEffectsEnabled(true);
        co_await std::move(enabling);
        if (!session)
            co_return;
    }
    QCoro::Task<EditResult> setting = macro == VantelMacro::deepFloor ? session->processing().setDeepFloorAmount(value)
                                      : macro == VantelMacro::exciter ? session->processing().setExciterAmount(value)
                                                                      : session->processing().setClampelAmount(value);
    co_await std::move(setting);
    if (!session)
        co_return;
    // Read afresh, since the state may have changed during the waits above.
    const TranscriptEditState &after = session->state();
    if (!anyOn && after.vantelEnabled && after.clampelEnabled) {
        auto disabling = session->processing().setAllEffectsEnabled(false);
        co_await std::move(disabling);
    }
}

// --- VantelTabBody -----------------------------------------------------------------------

VantelTabBody::VantelTabBody(EditorPanelsContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("vantel_tab_body"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_notice = new VantelNoticeCard(this);
    auto *noticeColumn = new QVBoxLayout(m_notice);
    noticeColumn->setContentsMargins(16, 12, 16, 12);
    noticeColumn->setSpacing(4);
    noticeColumn->addWidget(new ui::KitText(
        kUnavailableTitle, [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodyMediumS(set.textPrimary); },
        ui::KitText::Mode::wrapped, Qt::AlignLeft, m_notice));
    noticeColumn->addWidget(new ui::KitText(
        kUnavailableText, [](const ui::AppColorsExt &set) { return ui::AppTextStyles::bodyRegularS(set.textSecondary); },
        ui::KitText::Mode::wrapped, Qt::AlignLeft, m_notice));
    noticeColumn->addSpacing(8);
    ui::VeskButtonConfig retry;
    retry.label = QStringLiteral("Try again");
    retry.size = ui::ButtonSize::small;
    retry.variant = ui::ButtonVariant::secondary;
    m_retry = new ui::VeskButton(retry, m_notice, m_context.time);
    noticeColumn->addWidget(m_retry, 0, Qt::AlignLeft);
    column->addWidget(m_notice);
    // The gap is a widget of its own, so build() can hide it along with the card and leave no
    // empty 16 px above the knobs.
    m_noticeGap = new QWidget(this);
    m_noticeGap->setFixedHeight(16);
    column->addWidget(m_noticeGap);

    m_panel = new ui::SharedVantelPanel({});
    // The panel sits inside the gate, which build() locks while effects are unavailable; the
    // callback explains why the knobs do not respond.
    m_gate = new LockedPanelGate(m_panel, false, [] { showEffectsUnavailableToast(); }, this);
    column->addWidget(m_gate);
    column->addStretch(1);

    if (m_context.session)
        m_context.session->listen(this, [this](const TranscriptEditState &) { build(); });
    build();
}

// Derives knobs, notice, lock and retry button from the current session state. It runs on each
// reported state change and around a retry, and leaves the widgets as they are when the session is
// gone.
void VantelTabBody::build()
{
    TranscriptEditCubit *session = m_context.session;
    if (!session)
        return;
    const TranscriptEditState &s = session->state();
    QPointer<TranscriptEditCubit> guarded = session;
    auto knob = [&](QString title, QString description, double value, VantelMacro macro) {
        ui::VantelKnobData k;
        k.title = std::move(title);
        k.description = std::move(description);
        k.value = value;
        // Captures only copies, because the callback outlives this call, whereas the surrounding
        // helper captures local variables by reference. The value goes to the queue and not
        // straight to the session.
        k.onChanged = [guarded, macro](double v) {
            if (guarded)
                VantelMacroQueue::of(*guarded).setMacro(macro, v);
        };
        return k;
    };
    ui::VantelPanelData data;
    data.deepFloorKnob = knob(QStringLiteral("Deep Floor"),
                              QStringLiteral("Adds warmth and low-end depth for a richer, fuller sound on thin voices"),
                              s.deepFloorAmount, VantelMacro::deepFloor);
    data.exciterKnob =
        knob(QStringLiteral("Exciter"),
             QStringLiteral("Brings clarity and brightness for more crisp, present speech that cuts through"),
             s.exciterAmount, VantelMacro::exciter);
    data.clampelKnob =
        knob(QStringLiteral("Master Clampel"),
             QStringLiteral("Smooths dynamics and tightens presence for a polished master at a consistent level"),
             s.clampelAmount, VantelMacro::clampel);
    m_panel->setData(std::move(data));

    const bool unavailable = s.effectsUnavailableReason.has_value();
    m_notice->setVisible(unavailable);
    m_noticeGap->setVisible(unavailable);
    // The gate is touched only when its lock really changes, as build() also runs for unrelated
    // state changes.
    if (m_gate->isLocked() != unavailable)
        m_gate->setLocked(unavailable);
    ui::VeskButtonConfig c = m_retry->config();
    c.isLoading = m_retrying;
    c.onPressed = [this] { runPanelCall(retry(), QStringLiteral("[VANTEL] Retrying the processing set-up failed")); };
    m_retry->setConfig(std::move(c));
}

QCoro::Task<void> VantelTabBody::retry()
{
    const LiveGuard guard(this);
    QPointer<TranscriptEditCubit> session = m_context.session;
    // The button keeps its action while loading, so a second press is turned away here.
    if (!session || m_retrying)
        co_return;
    m_retrying = true;
    // Shows the loading state before the wait; the build() after it takes that state away again.
    build();
    auto retrying = session->processing().retryEffectsSetup();
    const bool ok = co_await std::move(retrying);
    // The tab may have been closed during the wait, and the members below must not be touched
    // then.
    if (!guard)
        co_return;
    m_retrying = false;
    build();
    if (!ok) {
        ui::VeskToastOptions options;
        options.title = kUnavailableTitle;
        options.type = ui::VeskToastType::error;
        ui::VeskToast::show(QStringLiteral("It still isn't available. Please contact support if this keeps happening."),
                            options);
    }
}

// --- VantelHeaderActions ---------------------------------------------------------------

VantelHeaderActions::VantelHeaderActions(EditorPanelsContext context, QWidget *parent)
    : QWidget(parent), m_context(std::move(context))
{
    setObjectName(QStringLiteral("vantel_header_actions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    ui::VeskButtonConfig reset;
    reset.label = QStringLiteral("Reset");
    reset.size = ui::ButtonSize::small;
    reset.variant = ui::ButtonVariant::ghost;
    reset.tooltip = QStringLiteral("Return every VANTEL macro to 0%, leaving the voice untouched.");
    reset.tooltipMaxWidth = 260;
    m_reset = new ui::VeskButton(reset, this, m_context.time);
    row->addWidget(m_reset);
    ui::VeskAutoToggleConfig autoConfig;
    autoConfig.tooltip = QStringLiteral(
        "Automatically applies recommended VANTEL settings to enhance voice clarity and sound quality.");
    autoConfig.tooltipMaxWidth = 260;
    m_auto = new ui::VeskAutoToggle(autoConfig, this, m_context.time);
    row->addWidget(m_auto);
    if (m_context.session)
        m_context.session->listen(this, [this](const TranscriptEditState &) { sync(); });
    sync();
}

// Passes on the size of the row, so that the header reserves room for both controls.
QSize VantelHeaderActions::sizeHint() const { return layout()->sizeHint(); }

// Auto is not stored as a flag but read from the state: all amounts at the preset, both switches
// on and effects available. Turning a knob away from the preset therefore shows Auto as off
// without further code. The amounts are passed as deepFloor, clampel, exciter, an order that
// differs from that of the setter calls below.
bool VantelHeaderActions::autoReadsOn() const
{
    if (!m_context.session)
        return false;
    const TranscriptEditState &s = m_context.session->state();
    return vantelMacrosAtPreset(s.deepFloorAmount, s.clampelAmount, s.exciterAmount) && s.vantelEnabled
           && s.clampelEnabled && !s.effectsUnavailableReason;
}

void VantelHeaderActions::sync()
{
    TranscriptEditCubit *session = m_context.session;
    if (!session)
        return;
    const TranscriptEditState &s = session->state();
    ui::VeskButtonConfig r = m_reset->config();
    const bool anyNonZero = s.deepFloorAmount != 0 || s.exciterAmount != 0 || s.clampelAmount != 0;
    // With all three amounts at 0 there is nothing to reset, and the button gets an empty action.
    r.onPressed = anyNonZero ? std::function<void()>([this] { reset(); }) : std::function<void()>();
    m_reset->setConfig(std::move(r));
    ui::VeskAutoToggleConfig a = m_auto->config();
    a.value = autoReadsOn();
    a.loading = false;
    // The tap is replaced, not removed, so that the user learns why Auto does nothing.
    if (s.effectsUnavailableReason)
        a.onTap = [] { showEffectsUnavailableToast(); };
    else
        a.onTap = [this] { toggle(); };
    m_auto->setConfig(std::move(a));
}

void VantelHeaderActions::reset()
{
    QPointer<TranscriptEditCubit> session = m_context.session;
    if (!session)
        return;
    // Forgets the amounts from before Auto, so that switching Auto off later cannot bring back
    // values the user has reset.
    m_remembered.reset();
    // Queued as one step, so no knob change can run between the four calls. The lambda captures
    // the session and not this widget, and thus still completes if the header is closed. The
    // session is checked after each wait, and the chain is switched off last, once the amounts are
    // 0.
    VantelMacroQueue::of(*session).enqueue(
        [session]() -> QCoro::Task<void> {
            if (!session)
                co_return;
            co_await session->processing().setDeepFloorAmount(0);
            if (!session)
                co_return;
            co_await session->processing().setExciterAmount(0);
            if (!session)
                co_return;
            co_await session->processing().setClampelAmount(0);
            if (!session)
                co_return;
            co_await session->processing().setAllEffectsEnabled(false);
        },
        true);
}

// Switching off restores the amounts remembered at switching on; switching on remembers the
// current ones and applies the recommended settings. Both directions drop waiting knob values.
void VantelHeaderActions::toggle()
{
    QPointer<TranscriptEditCubit> session = m_context.session;
    if (!session)
        return;
    const TranscriptEditState &s = session->state();
    if (autoReadsOn()) {
        // Without a memory, for example when the session was already at the preset as the tab
        // opened, the defaults of Remembered are used.
        const Remembered restore = m_remembered.value_or(Remembered{});
        // Cleared once copied into the step, so each memory is restored at most once.
        m_remembered.reset();
        VantelMacroQueue::of(*session).enqueue(
            [session, restore]() -> QCoro::Task<void> {
                if (!session)
                    co_return;
                co_await session->processing().setDeepFloorAmount(restore.deepFloor);
                if (!session)
                    co_return;
                co_await session->processing().setExciterAmount(restore.exciter);
                if (!session)
                    co_return;
                co_await session->processing().setClampelAmount(restore.clampel);
            },
            true);
        return;
    }
    // A second "Auto" from the preset keeps the earlier memory.
    if (!vantelMacrosAtPreset(s.deepFloorAmount, s.clampelAmount, s.exciterAmount))
        m_remembered = Remembered{s.deepFloorAmount, s.clampelAmount, s.exciterAmount};
    VantelMacroQueue::of(*session).enqueue(
        [session]() -> QCoro::Task<void> {
            if (session)
                co_await session->processing().autoEnhance();
        },
        true);
}

} // namespace corvane
