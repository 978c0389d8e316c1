#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

class OverlayEntry;
class OverlayHost;

// The presenter's handle of one toast. The id is a version-4 UUID text.
struct ToastItem {
    QString id{};
    bool isValid() const { return !id.isEmpty(); }
    bool operator==(const ToastItem &) const = default;
};

// Where a toast sits and how it moves, at a given point of its entrance
// (t runs 0..1 linearly over the presenter's animation; removal runs it back).
struct ToastAnimationFrame {
    double dy = 0;       // vertical shift from its place, in px
    double opacity = 1;
};

// How the presenter is set up once, where it is installed.
struct ToastPresenterConfig {
    Qt::Alignment alignment = Qt::AlignTop | Qt::AlignRight;
    int itemWidth = 320;
    std::chrono::milliseconds animationDuration{600};
    int maxToasts = 10;
    int margin = 16; // to the window's edges
    int spacing = 0; // between stacked toasts (toast views carry their own space)
    int shadowRoom = 24; // clear space around each item for its shadow
};

// One toast to show. Absent values take the presenter's configuration.
struct ToastShowRequest {
    std::function<QWidget *(const ToastItem &)> builder{};
    std::optional<Qt::Alignment> alignment{};
    std::optional<std::chrono::milliseconds> animationDuration{};
    std::function<ToastAnimationFrame(double t, double height)> animation{};
    // Absent: the toast stays until it is dismissed.
    std::optional<std::chrono::milliseconds> autoCloseDuration{};
    // Paints behind the toast's view (its shadow), given the view's box in
    // the slot, which leaves room around it.
    std::function<void(QPainter &, const QRect &)> paintBehind{};
    // Called when the auto-close time is up; the removal has already begun.
    std::function<void(const ToastItem &)> onAutoCloseCompleted{};
};

// Stacks toasts in the toast band of a window's overlay: newest on top of its
// corner, at most maxToasts at once (one more drops the oldest), each with its
// own auto-close timer on the injected clock.
class CORVANE_UI_EXPORT ToastPresenter : public QObject {
    Q_OBJECT
public:
    ToastPresenter(QWidget *host, ToastPresenterConfig config = {}, KitTime time = KitTime::system());
    ~ToastPresenter() override;

    // The presenter installed last that still exists; nullptr when none.
    static ToastPresenter *current();
    void makeCurrent();

    const ToastPresenterConfig &config() const { return m_config; }

    ToastItem show(ToastShowRequest request);
    // With the removal animation, or at once.
    void dismiss(const ToastItem &item, bool animate = true);
    void dismissAll(bool animate = false);
    // Whether the item is still held (shown or leaving).
    bool find(const QString &id) const;
    // Toasts on screen that are not leaving, newest first.
    std::vector<ToastItem> items() const;
    QWidget *viewOf(const ToastItem &item) const;
    // The box of a toast (without its shadow room) in window coordinates;
    // empty when not held.
    QRect geometryOf(const ToastItem &item) const;

signals:
    // A toast went because a newer one pushed it over the limit.
    void dropped(const corvane::ui::ToastItem &item);

private:
    struct Entry;
    Entry *entryFor(const QString &id) const;
    void startRemoval(Entry &entry, bool animate);
    void finishRemoval(const QString &id);
    void relayout();

    QPointer<QWidget> m_host;
    ToastPresenterConfig m_config;
    KitTime m_time;
    std::vector<std::unique_ptr<Entry>> m_entries; // oldest first
};

// The wrapper that installs a presenter around its child: everything below
// it shows toasts through ToastPresenter::current().
class CORVANE_UI_EXPORT ToastPresenterScope : public QWidget {
    Q_OBJECT
public:
    ToastPresenterScope(QWidget *child, ToastPresenterConfig config = {}, QWidget *parent = nullptr,
                        KitTime time = KitTime::system());
    ~ToastPresenterScope() override;
    ToastPresenter &presenter() const { return *m_presenter; }

private:
    std::unique_ptr<ToastPresenter> m_presenter;
};

} // namespace corvane::ui
