/*
 * Shows toasts as widgets in a window's overlay and moves them in and out with one animation
 * controller per toast. show builds an entry, puts its slot in the overlay and starts the
 * controller; value changes lead to relayout, which works out the place and opacity of the held
 * slots. Removals go through startRemoval, which may run the controller backwards, to
 * finishRemoval, which takes the entry out of m_entries. Timer and status callbacks carry the
 * toast's id, not a pointer, because the entry may be gone by then. A static list of presenters
 * decides which one current returns.
 */
#include "editor_ui/runtime/toast_presenter.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/overlay_host.h"

#include <QGraphicsOpacityEffect>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::ui {

namespace {

// Ordered by when each presenter last became current, so the back is the one current returns. The
// pointers are weak and own nothing.
std::vector<QPointer<ToastPresenter>> &installed()
{
    static std::vector<QPointer<ToastPresenter>> presenters;
    return presenters;
}

// At t = 0 the toast sits a full height above its place and is transparent; at t = 1 it is in
// place and opaque. Only the shift is eased, the opacity follows t itself.
ToastAnimationFrame slideDown(double t, double height)
{
    return {-(1.0 - transformCurve(Curve::easeOutCubic, t)) * height, t};
}

// Holds one toast's view with clear room around it, where what the toast
// paints behind itself (its shadow) can fall.
class ToastSlot : public QWidget {
public:
    explicit ToastSlot(std::function<void(QPainter &, const QRect &)> paintBehind)
        : m_paintBehind(std::move(paintBehind))
    {
        setObjectName(QStringLiteral("ToastSlot"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_paintBehind || !layout() || layout()->count() == 0)
            return;
        QWidget *view = layout()->itemAt(0)->widget();
        if (!view)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_paintBehind(p, view->geometry());
    }

private:
    std::function<void(QPainter &, const QRect &)> m_paintBehind;
};

} // namespace

struct ToastPresenter::Entry {
    Entry(KitTime time, std::chrono::milliseconds duration)
        : animation(std::make_unique<AnimationController>(time.clock, time.timers, duration))
    {
    }
    ToastItem item;
    Qt::Alignment alignment;
    std::function<ToastAnimationFrame(double, double)> frame;
    std::function<void(const ToastItem &)> onAutoCloseCompleted;
    QPointer<QWidget> slot;
    QPointer<QWidget> view;
    QPointer<OverlayEntry> overlay;
    std::unique_ptr<AnimationController> animation;
    std::unique_ptr<Timer> autoClose;
    // Set once the exit animation begins. The entry is still held and laid out, but no longer
    // counts toward maxToasts or shows up in items.
    bool leaving = false;
};

ToastPresenter::ToastPresenter(QWidget *host, ToastPresenterConfig config, KitTime time)
    : m_host(host), m_config(config), m_time(time)
{
    makeCurrent();
}

ToastPresenter::~ToastPresenter()
{
    auto &all = installed();
    all.erase(std::remove_if(all.begin(), all.end(), [this](const auto &p) { return !p || p == this; }), all.end());
    for (auto &entry : m_entries) {
        entry->autoClose.reset();
        if (entry->overlay)
            entry->overlay->remove();
        else
            delete entry->slot.data();
    }
}

ToastPresenter *ToastPresenter::current()
{
    auto &all = installed();
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto &p) { return !p; }), all.end());
    return all.empty() ? nullptr : all.back().data();
}

void ToastPresenter::makeCurrent()
{
    auto &all = installed();
    all.erase(std::remove_if(all.begin(), all.end(), [this](const auto &p) { return !p || p == this; }), all.end());
    all.push_back(this);
}

ToastItem ToastPresenter::show(ToastShowRequest request)
{
    auto entry = std::make_unique<Entry>(m_time, request.animationDuration.value_or(m_config.animationDuration));
    entry->item = ToastItem{QUuid::createUuid().toString(QUuid::WithoutBraces)};
    entry->alignment = request.alignment.value_or(m_config.alignment);
    entry->frame = request.animation ? std::move(request.animation) : slideDown;
    entry->onAutoCloseCompleted = std::move(request.onAutoCloseCompleted);

    auto *slot = new ToastSlot(std::move(request.paintBehind));
    auto *layout = new QVBoxLayout(slot);
    const int room = m_config.shadowRoom;
    layout->setContentsMargins(room, room, room, room);
    QWidget *view = request.builder ? request.builder(entry->item) : nullptr;
    if (view)
        layout->addWidget(view);
    slot->setFixedWidth(m_config.itemWidth + 2 * room);
    entry->slot = slot;
    entry->view = view;

    QWidget *window = m_host ? m_host->window() : nullptr;
    // Without a window the slot gets no parent and is not shown; the entry then has no overlay,
    // and removal deletes the slot directly.
    if (window) {
        entry->overlay = OverlayHost::install(window)->insert(slot, OverlayLayer::toast);
        slot->show();
    }
    connect(entry->animation.get(), &AnimationController::valueChanged, this, [this] { relayout(); });
    const QString id = entry->item.id;
    if (request.autoCloseDuration) {
        entry->autoClose = m_time.timers.singleShot(*request.autoCloseDuration, [this, id] {
            Entry *e = entryFor(id);
            if (!e)
                return;
            // This runs inside the timer's own callback and startRemoval resets autoClose, so the
            // timer goes to dropTimer first. The item and callback are copied because startRemoval
            // may destroy the entry at once, as it does under reduced motion.
            dropTimer(e->autoClose);
            const ToastItem item = e->item;
            const auto callback = e->onAutoCloseCompleted;
            startRemoval(*e, true);
            if (callback)
                callback(item);
        });
    }
    const ToastItem item = entry->item;
    Entry &added = *entry;
    m_entries.push_back(std::move(entry));
    if (MotionPreference::reduceMotion())
        added.animation->setValue(1.0);
    else
        added.animation->forward();
    relayout();

    // One more than the limit: the oldest still shown goes at once.
    std::vector<ToastItem> over;
    // Counts from the newest and skips leaving toasts: with maxToasts 10 and ten shown, the new
    // one counts 1 and the oldest 11, so that one goes. The items are collected first because
    // dismissing erases from m_entries.
    int shown = 0;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if ((*it)->leaving)
            continue;
        if (++shown > m_config.maxToasts)
            over.push_back((*it)->item);
    }
    for (const ToastItem &old : over) {
        dismiss(old, false);
        emit dropped(old);
    }
    return item;
}

void ToastPresenter::dismiss(const ToastItem &item, bool animate)
{
    if (Entry *entry = entryFor(item.id))
        startRemoval(*entry, animate);
}

void ToastPresenter::dismissAll(bool animate)
{
    std::vector<ToastItem> all;
    for (const auto &e : m_entries)
        all.push_back(e->item);
    for (const ToastItem &item : all)
        dismiss(item, animate);
}

void ToastPresenter::startRemoval(Entry &entry, bool animate)
{
    // Stopping the timer here means a toast dismissed by hand does not get its
    // onAutoCloseCompleted call.
    entry.autoClose.reset();
    // Tested before leaving, so an unanimated dismiss cuts short an exit already running. A toast
    // still at value 0 has nothing to play back.
    if (!animate || MotionPreference::reduceMotion() || entry.animation->value() <= 0.0) {
        finishRemoval(entry.item.id);
        return;
    }
    if (entry.leaving)
        return;
    entry.leaving = true;
    const QString id = entry.item.id;
    connect(entry.animation.get(), &AnimationController::statusChanged, this, [this, id](AnimationStatus status) {
        if (status == AnimationStatus::dismissed)
            finishRemoval(id);
    });
    entry.animation->reverse();
    relayout();
}

// id may refer to the string inside the entry removed here, so it must not be read once the entry
// is destroyed. A second call for the same id finds nothing and returns.
void ToastPresenter::finishRemoval(const QString &id)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e->item.id == id; });
    if (it == m_entries.end())
        return;
    std::unique_ptr<Entry> entry = std::move(*it);
    m_entries.erase(it);
    // Disconnected before stop, so that nothing stop emits can come back into relayout or
    // finishRemoval.
    entry->animation->disconnect(this);
    entry->animation->stop();
    entry->autoClose.reset();
    if (entry->overlay)
        entry->overlay->remove();
    else
        delete entry->slot.data();
    relayout();
    // The controller may be the sender of the status change that got here.
    entry->animation.release()->deleteLater();
}

bool ToastPresenter::find(const QString &id) const { return entryFor(id) != nullptr; }

std::vector<ToastItem> ToastPresenter::items() const
{
    std::vector<ToastItem> result;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (!(*it)->leaving)
            result.push_back((*it)->item);
    return result;
}

QWidget *ToastPresenter::viewOf(const ToastItem &item) const
{
    Entry *entry = entryFor(item.id);
    return entry ? entry->view.data() : nullptr;
}

QRect ToastPresenter::geometryOf(const ToastItem &item) const
{
    Entry *entry = entryFor(item.id);
    if (!entry || !entry->slot)
        return {};
    const int room = m_config.shadowRoom;
    return entry->slot->geometry().adjusted(room, room, -room, -room);
}

ToastPresenter::Entry *ToastPresenter::entryFor(const QString &id) const
{
    for (const auto &e : m_entries)
        if (e->item.id == id)
            return e.get();
    return nullptr;
}

// Walks from newest to oldest, keeping for each horizontal alignment the top of the next free
// place; a column starts at margin. These places are for the view's box, and the slot reaches out
// by room on each side of it.
void ToastPresenter::relayout()
{
    QWidget *window = m_host ? m_host->window() : nullptr;
    const QRect area = window ? window->rect() : QRect();
    const int room = m_config.shadowRoom;
    const int width = m_config.itemWidth + 2 * room;
    std::vector<std::pair<Qt::Alignment, double>> nextTop; // per horizontal alignment
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        Entry &e = **it;
        if (!e.slot)
            continue;
        const Qt::Alignment horizontal = e.alignment & Qt::AlignHorizontal_Mask;
        auto found = std::find_if(nextTop.begin(), nextTop.end(), [&](const auto &p) { return p.first == horizontal; });
        if (found == nextTop.end()) {
            nextTop.emplace_back(horizontal, double(m_config.margin));
            found = nextTop.end() - 1;
        }
        QLayout *layout = e.slot->layout();
        const int height = layout && layout->hasHeightForWidth() ? layout->heightForWidth(width)
                                                                  : e.slot->sizeHint().height();
        int x = (area.width() - width) / 2;
        // In a window 1000 px wide with the default configuration the slot is 368 wide and gets x
        // = 1000 - 320 - 16 - 24 = 640. The view then spans 664 to 984, 16 from the edge, and only
        // shadow room passes the window's border.
        if (horizontal & Qt::AlignRight)
            x = area.width() - m_config.itemWidth - m_config.margin - room;
        else if (horizontal & Qt::AlignLeft)
            x = m_config.margin - room;
        const double t = e.animation->value();
        const ToastAnimationFrame frame = e.frame(t, height);
        e.slot->setGeometry(x, int(std::lround(found->second + frame.dy)) - room, width, height);
        const double opacity = std::clamp(frame.opacity, 0.0, 1.0);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(e.slot->graphicsEffect());
        // The effect is kept only while the toast is translucent; the slot owns it, and setting
        // nullptr deletes it.
        if (opacity < 1.0) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect;
                e.slot->setGraphicsEffect(effect);
            }
            effect->setOpacity(opacity);
        } else if (effect) {
            e.slot->setGraphicsEffect(nullptr);
        }
        // A leaving toast gives its room back as it goes.
        found->second += (height - 2 * room + m_config.spacing) * (e.leaving ? t : 1.0);
    }
}

ToastPresenterScope::ToastPresenterScope(QWidget *child, ToastPresenterConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_presenter(std::make_unique<ToastPresenter>(this, config, time))
{
    setObjectName(QStringLiteral("ToastPresenterScope"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

// m_presenter is destroyed before the QWidget base, so the toasts are taken down while this
// widget's children still exist.
ToastPresenterScope::~ToastPresenterScope() = default;

} // namespace corvane::ui
