/*
 * Translates a composition's configuration into that of a BaseCard, and supplies the play pill and
 * the menu entries the card shows. The leading, subtitle and trailing parts are handed over as
 * builder functions that capture copies of what they need, since they can run after baseConfig has
 * returned. Menu callbacks are wrapped there for missing handlers and for blocked editing. Rename
 * takes a longer path: the menu entry opens a dialog, and its answer goes to onRename.
 */
#include "editor_ui/editor/composition/composition_card.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QHBoxLayout>
#include <QPointer>

#include <cmath>
#include <memory>

namespace corvane::ui {

namespace {

// Missing, NaN, infinite and negative values all become 0, so the formatter gets a finite whole
// number. Fractions are cut and not rounded: 59.9 gives 59, so a second is not shown before it is
// complete.
double wholeSeconds(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return 0;
    return std::floor(*seconds);
}

ActionItem compositionActionItem(const char *icon, const char *label, std::function<void()> onTap)
{
    ActionItem item;
    item.icon = QString::fromLatin1(icon);
    item.label = QString::fromLatin1(label);
    item.onTap = std::move(onTap);
    return item;
}

} // namespace

PillPlayButton::PillPlayButton(std::optional<double> durationSeconds, bool isPlaying, std::function<void()> onPressed,
                               QWidget *parent, KitTime time)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PillPlayButton"));
    VeskButtonConfig config;
    config.icon = isPlaying ? QStringLiteral("assets/icons/icon_stop.svg") : QStringLiteral("assets/icons/icon_play.svg");
    config.label = labelFor(durationSeconds);
    config.size = ButtonSize::small;
    config.variant = ButtonVariant::secondary;
    config.onPressed = std::move(onPressed);
    // Created without a parent; adding it to the layout of this widget makes this widget its
    // owner.
    m_button = new VeskButton(std::move(config), nullptr, time);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_button);
}

// For example 75.9 seconds is cut to 75 and shown as 01:15.
QString PillPlayButton::labelFor(std::optional<double> durationSeconds)
{
    return TimeFormatUtils::formatAudioTime(wholeSeconds(durationSeconds));
}

QString PillPlayButton::label() const { return m_button->config().label.value_or(QString()); }

QString PillPlayButton::icon() const { return m_button->config().icon.value_or(QString()); }

namespace CompositionActions {

ActionGroups originalActions(std::function<void()> onDuplicate, std::function<void()> onExport)
{
    return {{compositionActionItem("assets/icons/icon_copy.svg", "Duplicate", std::move(onDuplicate)),
             compositionActionItem("assets/icons/icon_arrow_right.svg", "Export", std::move(onExport))}};
}

// The parameter order differs from the menu order: onDelete comes first here but Delete is the
// last entry. All four parameters share one type, so a swapped argument would still compile.
ActionGroups editableActions(std::function<void()> onDelete, std::function<void()> onDuplicate,
                             std::function<void()> onExport, std::function<void()> onRename)
{
    return {{compositionActionItem("assets/icons/icon_edit.svg", "Rename", std::move(onRename)),
             compositionActionItem("assets/icons/icon_copy.svg", "Duplicate", std::move(onDuplicate)),
             compositionActionItem("assets/icons/icon_arrow_right.svg", "Export", std::move(onExport)),
             compositionActionItem("assets/icons/icon_trash.svg", "Delete", std::move(onDelete))}};
}

// For the original, onDelete and onRename are ignored, as its menu has no such entries.
ActionGroups menuActions(bool isOriginal, std::function<void()> onDelete, std::function<void()> onDuplicate,
                         std::function<void()> onExport, std::function<void()> onRename)
{
    if (isOriginal)
        return originalActions(std::move(onDuplicate), std::move(onExport));
    return editableActions(std::move(onDelete), std::move(onDuplicate), std::move(onExport), std::move(onRename));
}

} // namespace CompositionActions

// Static because the constructor needs it before the card exists. The context serves as the place
// to open the rename dialog and may be null; Rename then does nothing.
BaseCardConfig CompositionCard::baseConfig(const CompositionCardConfig &config, QWidget *context, KitTime time)
{
    BaseCardConfig base;
    base.title = config.name;
    base.titleMaxLines = 1;
    base.highlightQuery = config.highlightQuery;
    base.onTap = config.onTap;
    base.padding = config.padding.value_or(QMargins(12, 12, 12, 12));
    if (config.showCheckmark) {
        // A 16 px slot at the left; the check marks the active card, and the
        // selected and highlighted fills are not drawn.
        const bool active = config.isActive;
        // The slot is created for inactive cards too and just stays empty, so titles line up
        // across the list.
        base.leading = [active]() -> QWidget * {
            auto *slot = new QWidget;
            slot->setObjectName(QStringLiteral("composition-check-slot"));
            slot->setFixedSize(16, 16);
            if (active) {
                auto *check = new InkIcon(QStringLiteral("assets/icons/icon_check.svg"), VeskIconSize::small, slot);
                check->setObjectName(QStringLiteral("composition-check"));
            }
            return slot;
        };
    } else {
        base.isSelected = config.isActive;
        base.isHighlighted = config.isHighlighted;
    }
    if (config.editedAt) {
        const QDateTime edited = *config.editedAt;
        // These are pointers, not copies, so the clock and the timers must outlive every
        // configuration holding this builder. The text is formatted when the builder runs, not
        // when the configuration is made.
        Clock *clock = &time.clock;
        TimerFactory *timers = &time.timers;
        base.subtitle = [edited, clock, timers]() -> QWidget * {
            auto *text = new KitText(TimeFormatUtils::formatEditedAt(edited, *clock),
                                     [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
            text->setObjectName(QStringLiteral("composition-edited-at"));
            auto *tip = new HoverTooltip(text, *clock, *timers);
            tip->setContent({TimeFormatUtils::formatFullDateTime(edited)});
            return text;
        };
    }
    if (config.showPlayButton) {
        // While playing, the pill shows the position, otherwise the duration. A 90 second
        // composition at 12.7 seconds reads 00:12 while playing and 01:30 when stopped; with no
        // position yet it shows zero.
        const std::optional<double> shown = config.isPlaying ? config.playbackPositionSeconds : config.durationSeconds;
        const bool playing = config.isPlaying;
        const auto toggle = config.onPlayToggle;
        base.trailing = [shown, playing, toggle, time]() -> QWidget * {
            return new PillPlayButton(shown, playing, toggle, nullptr, time);
        };
    }
    // The menu: Export always; the others only while editing is allowed.
    const auto blocked = config.onEditBlocked;
    const bool canEdit = config.canEdit;
    // The choice is made when the configuration is built, so a change of canEdit needs a new one.
    // A blocked entry stays in the menu and reports through onEditBlocked if that is set.
    const auto gate = [canEdit, blocked](std::function<void()> action) -> std::function<void()> {
        if (canEdit)
            return action;
        return [blocked] {
            if (blocked)
                blocked();
        };
    };
    // The menu action may be kept longer than the widget it opens over; the QPointer turns null
    // when that widget is deleted, and Rename is then skipped.
    QPointer<QWidget> where(context);
    // Copied because config is a reference to the caller's object, which may be gone when the menu
    // is used.
    const CompositionCardConfig copy = config;
    std::function<void()> rename = [where, copy] {
        if (where)
            showRenameDialog(where, copy); // not awaited
    };
    // Calling an empty std::function throws, so each optional handler is wrapped; an entry without
    // a handler stays in the menu and does nothing.
    const auto call = [](std::function<void()> fn) -> std::function<void()> {
        return [fn] {
            if (fn)
                fn();
        };
    };
    base.actions = CompositionActions::menuActions(config.isOriginal, gate(call(config.onDelete)),
                                                   gate(call(config.onDuplicate)), call(config.onExport),
                                                   gate(std::move(rename)));
    return base;
}

// The configuration is taken by value so that it lives in the coroutine frame: the card may be
// deleted while the dialog is open, and after the co_await neither the card nor the context is
// touched.
QCoro::Task<void> CompositionCard::showRenameDialog(QWidget *context, CompositionCardConfig config)
{
    auto asking = UIHelpers::showTextInputModal(context, config.renameFieldLabel, config.name, config.renameTitle,
                                                QStringLiteral("Save"));
    const std::optional<QString> name = co_await std::move(asking);
    // Without an answer nothing is called. Any other answer is passed on as it is, even when the
    // name is unchanged.
    if (name && config.onRename)
        config.onRename(*name);
}

// The base is built first, with a null context because the card is not yet a widget at that point.
// It reads config before the member initialiser moves it away, so the body must use m_composition.
// The second configuration replaces the first and gives Rename this card as its context.
CompositionCard::CompositionCard(CompositionCardConfig config, QWidget *parent, KitTime time)
    : BaseCard(baseConfig(config, nullptr, time), parent, time)
    , m_composition(std::move(config))
{
    setObjectName(QStringLiteral("CompositionCard"));
    // The rename dialog opens over this card's window.
    setConfig(baseConfig(m_composition, this, time));
}

// Searched among the children at each call; null when the card has no play pill.
PillPlayButton *CompositionCard::playButton() const { return findChild<PillPlayButton *>(); }

} // namespace corvane::ui
