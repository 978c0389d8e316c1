#include "app/views/home/onboarding_host.h"

#include "app/state/onboarding_cubit.h"
#include "app/views/home/onboarding_tour.h"
#include "editor_ui/editor/editor_key_router.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace corvane {

namespace {

constexpr double kHoleRadius = ui::corner::m;

ui::CoachMarkDirection coachMarkSide(OnboardingStepDef::CoachMarkDirection direction)
{
    using D = OnboardingStepDef::CoachMarkDirection;
    switch (direction) {
    case D::above: return ui::CoachMarkDirection::above;
    case D::below: return ui::CoachMarkDirection::below;
    case D::left: return ui::CoachMarkDirection::left;
    case D::right: return ui::CoachMarkDirection::right;
    }
    return ui::CoachMarkDirection::below;
}

// Stands for one marked view: registers it under its step id while it lives
// and shows the view unchanged.
class OnboardingHostAnchor final : public QWidget {
public:
    OnboardingHostAnchor(QString stepId, OnboardingAnchorRegistry *registry, QWidget *child)
        : m_stepId(std::move(stepId)), m_registry(registry)
    {
        setObjectName(QStringLiteral("OnboardingAnchor"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(child);
        setSizePolicy(child->sizePolicy());
        m_registry->registerAnchor(m_stepId, this);
    }
    ~OnboardingHostAnchor() override
    {
        if (m_registry)
            m_registry->unregisterAnchor(m_stepId, this);
    }

private:
    QString m_stepId;
    QPointer<OnboardingAnchorRegistry> m_registry;
};

struct TourStep {
    QString id;
    QRect anchor; // overlay coordinates
    QString title;
    QString body;
    QString icon;
    ui::CoachMarkDirection side = ui::CoachMarkDirection::below;
    QString primaryLabel;
    QSize overlay;
    bool operator==(const TourStep &) const = default;
};

// The tour's layer in the overlay: the spotlight, and the bubble placed next
// to the anchor on the side that fits.
class OnboardingTourLayer final : public QWidget {
public:
    OnboardingTourLayer(std::function<void()> onAdvance, std::function<void()> onSkip)
        : m_onAdvance(std::move(onAdvance)), m_onSkip(std::move(onSkip))
    {
        setObjectName(QStringLiteral("OnboardingTour"));
        m_spotlight = new OnboardingSpotlight([this] { m_onAdvance(); }, this);
    }

    void showStep(const TourStep &step)
    {
        m_spotlight->setGeometry(rect());
        if (m_bubble && step == m_step)
            return;
        m_step = step;
        m_spotlight->setAnchor(step.anchor);
        // Measured on the wanted side first, then placed where it fits.
        const ui::CoachMarkPlacement placement = ui::resolveCoachMarkPlacement(
            QRectF(step.anchor), QSizeF(probe(step.side)), step.side, QSizeF(step.overlay));
        ui::CoachMarkPopoverConfig c;
        c.title = step.title;
        c.body = step.body;
        c.icon = step.icon;
        c.direction = placement.direction;
        c.caretOffset = placement.caretOffset;
        c.showCaret = placement.showCaret;
        c.primaryLabel = step.primaryLabel;
        c.onPrimary = m_onAdvance;
        c.onSkip = m_onSkip;
        QPointer<ui::CoachMarkPopover> old = m_bubble;
        // On the spotlight, so that its shadow falls on the dimmed screen.
        m_bubble = new ui::CoachMarkPopover(std::move(c), m_spotlight);
        const int w = m_bubble->width();
        const int h = m_bubble->hasHeightForWidth() ? m_bubble->heightForWidth(w) : m_bubble->sizeHint().height();
        m_bubble->setGeometry(QRect(placement.offset.toPoint(), QSize(w, h)));
        m_bubble->show();
        if (old)
            retire(old);
    }

    ui::CoachMarkPopover *bubble() const { return m_bubble; }

protected:
    void resizeEvent(QResizeEvent *) override { m_spotlight->setGeometry(rect()); }

private:
    // The bubble a step was shown in, once the next one is up. The keys it
    // held go on to the same button of the new bubble, with its focus ring
    // only when the step was moved on by keyboard. It leaves the screen
    // at once, so that its area is painted afresh with the new step; it is
    // deleted later, as one of its buttons may be what asked for the new one.
    void retire(ui::CoachMarkPopover *old)
    {
        if (QWidget *focus = QApplication::focusWidget(); focus && old->isAncestorOf(focus)) {
            QWidget *same = focus == old->skipButton() ? m_bubble->skipButton() : m_bubble->primaryButton();
            same->setFocus(ui::OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::PopupFocusReason);
        }
        old->hide();
        old->deleteLater();
    }

    // What a bubble of these texts needs on `side` (its caret room included).
    QSize probe(ui::CoachMarkDirection side) const
    {
        ui::CoachMarkPopoverConfig c;
        c.title = m_step.title;
        c.body = m_step.body;
        c.icon = m_step.icon;
        c.direction = side;
        c.primaryLabel = m_step.primaryLabel;
        ui::CoachMarkPopover bubble(std::move(c));
        const int w = bubble.width();
        return {w, bubble.hasHeightForWidth() ? bubble.heightForWidth(w) : bubble.sizeHint().height()};
    }

    std::function<void()> m_onAdvance;
    std::function<void()> m_onSkip;
    OnboardingSpotlight *m_spotlight;
    QPointer<ui::CoachMarkPopover> m_bubble;
    TourStep m_step;
};

} // namespace

// ---- Spotlight ---------------------------------------------------------------

OnboardingSpotlight::OnboardingSpotlight(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("OnboardingSpotlight"));
}

void OnboardingSpotlight::setAnchor(const QRect &anchor)
{
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    update();
}

QRect OnboardingSpotlight::hole() const { return onboardingSpotlightHole(m_anchor, size()); }

void OnboardingSpotlight::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath dimmed;
    dimmed.addRect(rect());
    QPainterPath cut;
    cut.addRoundedRect(QRectF(hole()), kHoleRadius, kHoleRadius);
    p.fillPath(dimmed.subtracted(cut), ui::AppColorsContext::colors(this).scrim);
}

void OnboardingSpotlight::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A press that a view above passed on (the bubble's text) is not a tap on the screen.
    if (childAt(event->position().toPoint()))
        return;
    if (!m_onTap)
        return;
    const auto callback = m_onTap;
    callback();
}

// ---- Host ----------------------------------------------------------------------

OnboardingHost::OnboardingHost(OnboardingCubit &cubit, QWidget *child, bool enabled, ui::RouteStack *navigator,
                               ui::KitTime time, QWidget *parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_enabled(enabled)
    , m_time(time)
    , m_registry(std::make_unique<OnboardingAnchorRegistry>(navigator))
{
    setObjectName(QStringLiteral("OnboardingHost"));
    auto *scope = new ui::OnboardingTargetScope(
        child, [this](QWidget *, const QString &stepId, QWidget *view) { return wrapTarget(stepId, view); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scope);
    connect(m_registry.get(), &OnboardingAnchorRegistry::changed, this, [this] { scheduleMeasure(); });
    // A page pushed or popped covers or uncovers anchors.
    if (navigator)
        connect(navigator, &ui::RouteStack::topChanged, this, [this] { scheduleMeasure(); });
    connect(&ui::WindowChrome::instance(), &ui::WindowChrome::fullscreenChanged, this, [this] { scheduleMeasure(); });
    m_cubit.listen(this, [this](const OnboardingState &) { scheduleMeasure(); });
    scheduleMeasure();
}

OnboardingHost::~OnboardingHost()
{
    m_poll.reset();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    qApp->removeEventFilter(this);
    removeEntry();
}

QWidget *OnboardingHost::tourLayer() const { return m_entry ? m_entry->widget() : nullptr; }

QWidget *OnboardingHost::wrapTarget(const QString &stepId, QWidget *child)
{
    return new OnboardingHostAnchor(stepId, m_registry.get(), child);
}

bool OnboardingHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return tabThroughBubble(watched, static_cast<QKeyEvent *>(event));
    case QEvent::Resize:
    case QEvent::ScreenChangeInternal:
        if (watched == m_watchedWindow)
            scheduleMeasure();
        break;
    case QEvent::Wheel:
        // A scroll inside the screens may move the active anchor.
        if (auto *w = qobject_cast<QWidget *>(watched); w && isAncestorOf(w))
            scheduleMeasure();
        break;
    default: break;
    }
    return false;
}

bool OnboardingHost::focusAboveTour(const QWidget *focus) const
{
    const ui::OverlayHost *overlay = ui::OverlayHost::of(this);
    if (!overlay || !m_entry)
        return false;
    bool above = false;
    for (ui::OverlayEntry *e : overlay->entries()) {
        if (above && e->widget() && (e->widget() == focus || e->widget()->isAncestorOf(focus)))
            return true;
        above = above || e == m_entry;
    }
    return false;
}

// Tab and Shift+Tab while a step shows go between the bubble's buttons: the
// controls under the dimmed screen (the window's band and menu bar included)
// cannot be used and are not reached. Keys held by an overlay above the tour
// (a dialog, the palette) are left to it.
bool OnboardingHost::tabThroughBubble(QObject *watched, QKeyEvent *key)
{
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    auto *layer = m_entry ? static_cast<OnboardingTourLayer *>(m_entry->widget()) : nullptr;
    ui::CoachMarkPopover *bubble = layer ? layer->bubble() : nullptr;
    if (!bubble || !bubble->isVisible())
        return false;
    // Seen once, by its first receiver: the window's focused control, or the window when none is.
    QWidget *focus = window()->focusWidget();
    if (watched != (focus ? focus : window()))
        return false;
    if (focus && focusAboveTour(focus))
        return false;
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    QWidget *skip = bubble->skipButton();
    QWidget *primary = bubble->primaryButton();
    QWidget *next = forward ? (focus == skip ? primary : skip) : (focus == primary ? skip : primary);
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void OnboardingHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_watchedWindow != window()) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    m_measureScheduled = false; // a request made while hidden had no frame to follow
    scheduleMeasure();
}

void OnboardingHost::scheduleMeasure()
{
    if (m_measureScheduled || !isVisible())
        return;
    m_measureScheduled = true;
    ui::FrameScheduler::instance().addPostFrameCallback(
        [this] {
            m_measureScheduled = false;
            measure();
        },
        this);
    update(QRect(0, 0, 1, 1)); // asks for the frame
}

void OnboardingHost::measure()
{
    if (!isVisible() || m_cubit.isClosed())
        return;
    const OnboardingState &state = m_cubit.state();
    if (!m_enabled || !state.isTourActive()) {
        syncPoll(false);
        if (state.activeStepId)
            m_cubit.reportVisibleSteps({});
        m_rect.reset();
        removeEntry();
        return;
    }
    // Nothing moves while the user types.
    if (ui::focusIsInEditableText(QApplication::focusWidget())) {
        syncPoll(true);
        return;
    }
    m_cubit.reportVisibleSteps(m_registry->visibleIds());
    const std::optional<QString> active = m_cubit.state().activeStepId;
    m_rect.reset();
    if (active) {
        const ui::OverlayHost *overlay = ui::OverlayHost::of(this);
        const std::optional<QRect> visible = m_registry->visibleRectOf(*active);
        if (visible && overlay && overlay->window())
            m_rect = visible->translated(-overlay->overlayRect().topLeft());
    }
    syncPoll(true);
    if (active && m_rect) {
        insertEntry();
        buildTour();
        takeKeys();
    } else {
        removeEntry();
    }
}

void OnboardingHost::syncPoll(bool on)
{
    if (on == bool(m_poll))
        return;
    if (on) {
        m_poll = m_time.timers.periodic(pollInterval, [this] { scheduleMeasure(); });
        qApp->installEventFilter(this);
    } else {
        ui::dropTimer(m_poll);
        qApp->removeEventFilter(this);
    }
}

void OnboardingHost::insertEntry()
{
    if (m_entry)
        return;
    QWidget *top = window();
    ui::OverlayHost *overlay = top ? ui::OverlayHost::of(top) : nullptr;
    if (!overlay)
        return;
    auto *layer = new OnboardingTourLayer([this] { advance(); },
                                          [this] {
                                              if (!m_cubit.isClosed())
                                                  m_cubit.skipTour();
                                          });
    m_entry = overlay->insert(layer, ui::OverlayLayer::dialog, true);
}

// The controls under the dimmed screen take no keys: as a step comes up the
// bubble's primary button takes them from the control that had them (Return
// goes on, Tab reaches "Skip tour"), and they go back to it when the tour's
// layer goes. Keys held by an overlay above the tour stay there.
void OnboardingHost::takeKeys()
{
    auto *layer = m_entry ? static_cast<OnboardingTourLayer *>(m_entry->widget()) : nullptr;
    ui::CoachMarkPopover *bubble = layer ? layer->bubble() : nullptr;
    if (m_keysTaken || !bubble)
        return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && focusAboveTour(focus))
        return; // taken once that overlay has given them back
    m_keysTaken = true;
    m_focusBefore = focus && focus->window() == window() && !layer->isAncestorOf(focus) ? focus : nullptr;
    bubble->primaryButton()->setFocus(ui::OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason
                                                                               : Qt::PopupFocusReason);
}

void OnboardingHost::removeEntry()
{
    if (!m_entry)
        return;
    ui::OverlayEntry *entry = m_entry;
    m_entry = nullptr;
    const QPointer<QWidget> before = std::exchange(m_focusBefore, nullptr);
    QWidget *focus = QApplication::focusWidget();
    const bool keysOnTour = std::exchange(m_keysTaken, false) && focus && entry->widget() &&
                            entry->widget()->isAncestorOf(focus);
    entry->remove();
    if (!keysOnTour)
        return;
    // Back to the control that had them; when none had them, or it is gone
    // from the screen, nowhere, rather than to whichever control follows the
    // bubble in the window's chain.
    if (before && before->window() == window() && before->isVisible() && before->isEnabled()) {
        before->setFocus(ui::OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::PopupFocusReason);
        return;
    }
    if (QWidget *now = QApplication::focusWidget(); now && now->window() == window())
        now->clearFocus();
}

void OnboardingHost::buildTour()
{
    auto *layer = m_entry ? static_cast<OnboardingTourLayer *>(m_entry->widget()) : nullptr;
    if (!layer)
        return;
    const OnboardingState &state = m_cubit.state();
    const std::optional<OnboardingStepDef> def =
        state.activeStepId ? m_cubit.stepFor(*state.activeStepId) : std::nullopt;
    if (!def || !m_rect) {
        removeEntry();
        return;
    }
    const auto [title, body] = onboardingCopy(def->id);
    TourStep step;
    step.id = def->id;
    step.anchor = *m_rect;
    step.title = title;
    step.body = body;
    step.icon = def->icon;
    step.side = coachMarkSide(def->direction);
    step.primaryLabel = onboardingPrimaryLabel(int(state.seenStepIds.size()), int(m_cubit.steps().size()));
    const ui::OverlayHost *overlay = ui::OverlayHost::of(this);
    step.overlay = overlay ? overlay->overlayRect().size() : layer->size();
    layer->showStep(step);
}

void OnboardingHost::advance()
{
    if (m_cubit.isClosed())
        return;
    m_cubit.advance(m_registry->visibleIds());
}

} // namespace corvane
