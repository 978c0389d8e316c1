/*
 * Places one menu widget in a window's overlay, tracks which owner has the music tooltip open, and
 * builds the card that offers to separate music. A menu's open() first closes the previous one,
 * then inserts and positions the widget, hooks up Escape and outside presses, and last registers
 * with the overlay manager; close() undoes the registration before it removes the entry. The
 * tooltip coordinator works apart from the menus, on one record shared by the whole process.
 */
#include "editor_ui/timeline/timeline_lane_menus.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/selection/selection_toolbar_positioner.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

// The owner is an identity to compare, not an object to call: it is not dereferenced here. A null
// owner means that no tooltip is active.
struct MusicTooltipOwner {
    std::function<void()> close;
    const void *owner = nullptr;
};

MusicTooltipOwner &activeMusicTooltip()
{
    static MusicTooltipOwner active;
    return active;
}

constexpr int kMusicCardWidth = 280;

// Escape pressed anywhere in the menu's window closes the menu as a tap
// elsewhere does, before the editor's own Escape (deselect) sees the key.
// A child of the menu widget: it goes with the menu.
class MenuEscapeCloser : public QObject {
public:
    MenuEscapeCloser(QWidget *menu, QWidget *window, std::function<void()> close)
        : QObject(menu), m_window(window), m_close(std::move(close))
    {
        // Filtering the application lets the menu see Escape while the focus is in another widget
        // of the window. Qt drops the filter when this object is destroyed.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        // The cast is valid because the type check above lets through just the two event types
        // that QKeyEvent carries.
        if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape)
            return false;
        const auto *widget = qobject_cast<QWidget *>(watched);
        // Escape in another window, or sent to an object that is not a widget, goes on as usual.
        if (!widget || widget->window() != m_window)
            return false;
        event->accept();
        if (event->type() == QEvent::ShortcutOverride)
            return true; // the key press comes here next
        const auto close = m_close; // closing deletes this filter
        if (close)
            close();
        return true;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_close;
};

} // namespace

// Takes over the widget even on failure: without a context it is deleted, so the caller must not
// use it afterwards. The callbacks are then dropped without being called.
void TimelineOverlayMenu::open(QWidget *context, const QRectF &anchor, QWidget *widget,
                               std::function<void()> onTapOutside, std::function<void()> onDismiss)
{
    close();
    if (!context || !widget || !context->window()) {
        delete widget;
        return;
    }
    OverlayHost *host = OverlayHost::install(context->window());
    widget->adjustSize();
    const QSize size = widget->sizeHint().expandedTo(widget->size());
    const QRect overlay = host->overlayRect();
    const QPoint topLeftGlobal = host->window()->mapToGlobal(overlay.topLeft());
    // The anchor comes in global coordinates, while the placement works relative to the overlay's
    // top left corner.
    const QRectF local = anchor.translated(-QPointF(topLeftGlobal));
    const QPointF at = placeSelectionToolbar(local, QSizeF(size), QSizeF(overlay.size()));
    m_entry = host->insert(widget, OverlayLayer::popover);
    widget->setGeometry(QRect(at.toPoint(), size));
    widget->show();
    widget->raise();
    // The filter gets a copy of onTapOutside; this must come before the next line, which moves the
    // function away.
    new MenuEscapeCloser(widget, context->window(), onTapOutside);
    m_entry->setOnTapOutside(std::move(onTapOutside));
    m_handle = OverlayManager::instance().push(std::move(onDismiss));
}

void TimelineOverlayMenu::close()
{
    m_handle.pop();
    if (OverlayEntry *entry = m_entry.data()) {
        // Cleared before remove(), so that a close() reached during the removal finds nothing left
        // to remove.
        m_entry.clear();
        entry->remove();
    }
}

bool TimelineOverlayMenu::isOpen() const { return m_entry && m_entry->isMounted(); }

QWidget *TimelineOverlayMenu::widget() const { return m_entry ? m_entry->widget() : nullptr; }

// When the same owner activates again, its close function is replaced without running the old one.
void MusicDetectedTooltipOverlayCoordinator::activate(std::function<void()> close, const void *owner)
{
    MusicTooltipOwner &active = activeMusicTooltip();
    if (active.owner && active.owner != owner && active.close) {
        const auto previous = std::move(active.close);
        // The record is emptied before the previous owner's function runs, so a clear() or
        // isActiveOwner() called from there no longer finds that owner.
        active = {};
        previous();
    }
    active = {std::move(close), owner};
}

void MusicDetectedTooltipOverlayCoordinator::clear(const void *owner)
{
    // A late clear() from an owner that was already replaced leaves the newer tooltip's record
    // alone.
    if (activeMusicTooltip().owner == owner)
        activeMusicTooltip() = {};
}

bool MusicDetectedTooltipOverlayCoordinator::isActiveOwner(const void *owner)
{
    // Without the null check, a null owner would match the empty record.
    return owner && activeMusicTooltip().owner == owner;
}

// Returns a card without a parent, which the caller has to place or delete. The colours are read
// once and written into style sheets, so the labels keep them for the card's life.
QWidget *buildMusicDetectedCard(const MusicDetectedCardTexts &texts, std::function<void()> onSeparate)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const AppColorsExt set = AppColorsContext::colors(body);
    auto *title = new QLabel(texts.title, body);
    title->setObjectName(QStringLiteral("music_detected_title"));
    title->setFont(AppTextStyles::bodySemiBoldS().font());
    title->setStyleSheet(QStringLiteral("color: %1;").arg(set.textPrimary.name(QColor::HexArgb)));
    auto *message = new QLabel(texts.message, body);
    message->setWordWrap(true);
    message->setFont(AppTextStyles::bodyRegularXS().font());
    message->setStyleSheet(QStringLiteral("color: %1;").arg(set.textSecondary.name(QColor::HexArgb)));
    VeskButtonConfig button;
    button.label = texts.separateLabel;
    button.size = ButtonSize::small;
    button.fullWidth = true;
    button.onPressed = std::move(onSeparate);
    auto *separate = new VeskButton(std::move(button), body);
    separate->setObjectName(QStringLiteral("music_detected_separate"));
    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(separate);
    PopoverBackgroundConfig panel;
    panel.width = kMusicCardWidth;
    panel.padding = QMargins(12, 12, 12, 12);
    auto *card = new PopoverBackground(body, panel);
    card->setObjectName(QStringLiteral("music_detected_card"));
    return card;
}

} // namespace corvane::ui
