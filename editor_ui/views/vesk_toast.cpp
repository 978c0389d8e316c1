/*
 * Builds the app's toasts and tracks which ones are live. Showing a message derives a key from its
 * content or from the caller's own key, hands the presenter a request whose builder makes the
 * view, and records the toast in a process-wide table. The close glyph, the link action, the
 * auto-close, a drop by the presenter and the sweep on the next show take the entry out of that
 * table before running the owner's callback, so it runs at most once. Loading toasts skip the
 * table: their view listens to a progress object and is updated in place or rebuilt.
 */
#include "editor_ui/views/vesk_toast.h"

#include "corvane/app_logger.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::ui {

// Built on the first call and shared from then on, so layout, painting and shadow work from the
// same measures.
const ToastLook &toastLook()
{
    static const ToastLook look;
    return look;
}

ToastTypeColors toastTypeColors(VeskToastType type, const AppColorsExt &set)
{
    // Info leaves the switch and is handled by the last return, which also covers a value outside
    // the enum.
    switch (type) {
    case VeskToastType::success: return {set.success, set.constructiveText(), set.textStrong};
    case VeskToastType::error: return {set.destructive, set.destructive, set.textPrimary};
    case VeskToastType::warning: return {set.warning, set.warningText(), set.textStrong};
    case VeskToastType::info: break;
    }
    return {set.info, set.infoText(), set.textStrong};
}

ToastActionForm toastActionForm(const VeskToastConfig &config)
{
    if (!config.hasAction())
        return ToastActionForm::none;
    // The order decides: a caller's own widget wins over the label, and the link cases are tested
    // before the pill is left over. A warning with a label but no title gets a link, for example.
    if (config.action)
        return ToastActionForm::view;
    if (isSingleLineSuccess(config) || config.type == VeskToastType::info || !config.title)
        return ToastActionForm::link;
    return ToastActionForm::pill;
}

namespace {

QVBoxLayout *flatColumn(QWidget *host)
{
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The shadow falls outside the toast's own box: the presenter's slot paints it.
void paintToastShadow(QPainter &p, const QRect &view)
{
    const ToastLook &look = toastLook();
    // Leaves out the strip above the box. The layout margins and paintEvent use the same
    // spaceAbove, and the three must agree or the shadow comes loose from the box.
    ShadowPainter::paint(p, QRectF(view).adjusted(0, look.spaceAbove, 0, 0), look.radius, look.shadow);
}

void paintToastBox(QPainter &p, const QRectF &box, QColor fill, QColor border)
{
    const ToastLook &look = toastLook();
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the box:
    // a left edge at 0 is stroked from 0 to 1 instead of from -0.5 to 0.5.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), look.radius, look.radius);
}

TapTarget *closeGlyph(std::function<void()> onTap)
{
    const double side = toastLook().closeSide;
    auto *glyph = new TapTarget(
        QSize(int(side), int(side)),
        [](QPainter &p, const QRectF &r, const AppColorsExt &set, bool) {
            // The colour is taken from the set handed in at paint time, not stored when the glyph
            // is made.
            paintIcon(p, r, iconAsset(QStringLiteral("icon_close")), set.iconSecondary);
        },
        std::move(onTap));
    glyph->setObjectName(QStringLiteral("vesk-toast-close"));
    return glyph;
}

TapTarget *actionText(const QString &label, VeskToastType type, bool pill, std::function<void()> onTap)
{
    const ToastLook &look = toastLook();
    const TextStyle style = pill ? AppTextStyles::bodySemiBoldS() : AppTextStyles::bodyRegularM();
    const QFontMetricsF metrics(style.font());
    const double textWidth = std::ceil(metrics.horizontalAdvance(label));
    // The size is fixed here, before anything is painted. The pill adds its padding on both sides
    // and 2 px for the border, one on each side; the link adds 1 px of slack to the rounded-up
    // text width.
    const QSize size = pill ? QSize(int(textWidth + 2 * look.pillPadding + 2), int(look.pillHeight))
                            : QSize(int(textWidth + 1), int(std::ceil(metrics.height())));
    auto *target = new TapTarget(
        size,
        [label, type, pill, style](QPainter &p, const QRectF &r, const AppColorsExt &set, bool hovered) {
            // Only the link takes its colour from the toast's type; the pill looks the same on
            // each type.
            QColor colour = pill ? set.brandPrimary() : toastTypeColors(type, set).action;
            if (pill) {
                p.setPen(QPen(set.border, 1));
                p.setBrush(hovered ? set.hoverElevation(set.surface2) : Qt::transparent);
                const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
                p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
            }
            p.setFont(style.font());
            p.setPen(colour);
            p.drawText(r, Qt::AlignCenter, label);
        },
        std::move(onTap), label);
    target->setCursor(Qt::PointingHandCursor);
    target->setObjectName(pill ? QStringLiteral("vesk-toast-action-pill") : QStringLiteral("vesk-toast-action-link"));
    return target;
}

} // namespace

VeskToastView::VeskToastView(VeskToastConfig config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("VeskToast"));
    installControlAccessibility();
    build();
}

QString VeskToastView::accessibleAlertText() const
{
    // Title and message are joined as two sentences: "Export" and "Done" read "Export. Done".
    return m_config.title ? *m_config.title + QStringLiteral(". ") + m_config.message : m_config.message;
}

QString VeskToastView::glyphAsset(bool dark) const
{
    // Empty for a caller's own icon, which build() draws without asking here.
    if (m_config.leadingIcon)
        return {};
    // Success and error have one drawing per brightness because build() shows them untinted. The
    // other types have a single drawing, which build() tints.
    switch (m_config.type) {
    case VeskToastType::success:
        return iconAsset(dark ? QStringLiteral("icon_success_check") : QStringLiteral("icon_success_check_light"));
    case VeskToastType::error:
        return iconAsset(dark ? QStringLiteral("icon_error_close") : QStringLiteral("icon_error_close_light"));
    case VeskToastType::warning: return iconAsset(QStringLiteral("icon_warning_circle"));
    case VeskToastType::info: break;
    }
    return iconAsset(QStringLiteral("icon_info"));
}

void VeskToastView::build()
{
    const ToastLook &look = toastLook();
    const AppColorsExt set = AppColorsContext::colors(this);
    const bool dark = set.brightness == Brightness::dark;
    const ToastTypeColors colours = toastTypeColors(m_config.type, set);

    auto *outer = new QHBoxLayout(this);
    // The top margin also covers the strip above the box, so the content is padded from the
    // painted box and not from the widget's edge.
    outer->setContentsMargins(int(look.padding), int(look.spaceAbove + look.padding), int(look.padding),
                              int(look.padding));
    outer->setSpacing(0);

    QWidget *glyph = nullptr;
    if (m_config.leadingIcon) {
        glyph = new VeskIcon(*m_config.leadingIcon, VeskIconSize::regular,
                             m_config.leadingIconColor.value_or(colours.leadingIcon));
    } else if (m_config.type == VeskToastType::error) {
        auto *icon = new VeskIcon(glyphAsset(dark), VeskIconSize::regular);
        // Replaces the edge that the icon size would give, as the error drawing has a measure of
        // its own.
        icon->setFixedSize(int(look.errorGlyphSide), int(look.errorGlyphSide));
        glyph = icon;
    } else if (m_config.type == VeskToastType::success) {
        glyph = new VeskIcon(glyphAsset(dark), VeskIconSize::regular);
    } else {
        glyph = new VeskIcon(glyphAsset(dark), VeskIconSize::regular, colours.leadingIcon);
    }
    glyph->setObjectName(QStringLiteral("vesk-toast-glyph"));

    // Copied so that the handlers below hold the callbacks themselves and not this view.
    const auto onClose = m_config.onClose;
    const auto onAction = m_config.onAction;
    QWidget *actionWidget = nullptr;
    switch (toastActionForm(m_config)) {
    case ToastActionForm::none: break;
    case ToastActionForm::view: actionWidget = m_config.action(); break;
    case ToastActionForm::link:
        // A link finishes the toast: the action runs first, then the toast closes. The pill below
        // runs only its action and leaves the toast open.
        actionWidget = actionText(*m_config.actionLabel, m_config.type, false, [onAction, onClose] {
            if (onAction)
                onAction();
            if (onClose)
                onClose();
        });
        break;
    case ToastActionForm::pill:
        actionWidget = actionText(*m_config.actionLabel, m_config.type, true, [onAction] {
            if (onAction)
                onAction();
        });
        break;
    }
    TapTarget *close = m_config.showCloseButton ? closeGlyph([onClose] {
        if (onClose)
            onClose();
    })
                                                : nullptr;

    const KitText::StyleFn firstLine = [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); };
    // The one-line form puts everything in a single centred row and returns early; the other
    // toasts get a text column with the action beneath it.
    if (isSingleLineSuccess(m_config)) {
        outer->addWidget(glyph, 0, Qt::AlignVCenter);
        outer->addSpacing(int(look.successGlyphGap));
        // The stretch of 1 gives the text the remaining width, which pushes the action and the
        // close glyph to the right edge.
        outer->addWidget(new KitText(m_config.message, firstLine, KitText::Mode::wrapped), 1, Qt::AlignVCenter);
        if (actionWidget) {
            outer->addSpacing(8);
            outer->addWidget(actionWidget, 0, Qt::AlignVCenter);
        }
        if (close) {
            outer->addSpacing(12);
            outer->addWidget(close, 0, Qt::AlignVCenter);
        }
        return;
    }

    auto *column = new QWidget;
    auto *text = flatColumn(column);
    // Without a title the message moves up into the first line's style, and no second line is
    // added.
    text->addWidget(new KitText(m_config.title.value_or(m_config.message), firstLine, KitText::Mode::wrapped));
    if (m_config.title) {
        text->addSpacing(4);
        // A copy of the type is captured, since the style function is kept by the text and called
        // after build() has returned.
        const VeskToastType type = m_config.type;
        text->addWidget(new KitText(
            m_config.message,
            [type](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(toastTypeColors(type, s).subtitle); },
            KitText::Mode::wrapped));
    }
    if (actionWidget) {
        text->addSpacing(12);
        text->addWidget(actionWidget, 0, Qt::AlignLeft);
    }
    // An action makes the column taller, so the glyph stays level with the first line; otherwise
    // it is centred against the text.
    outer->addWidget(glyph, 0, actionWidget ? Qt::AlignTop : Qt::AlignVCenter);
    outer->addSpacing(int(look.glyphGap));
    outer->addWidget(column, 1);
    if (close) {
        outer->addSpacing(12);
        outer->addWidget(close, 0, Qt::AlignTop);
    }
}

void VeskToastView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    const QRectF box = QRectF(rect()).adjusted(0, toastLook().spaceAbove, 0, 0);
    paintToastBox(p, box, m_config.backgroundColor.value_or(set.surface2), m_config.borderColor.value_or(set.border));
}

bool VeskToastView::event(QEvent *event)
{
    // The box colours are read in paintEvent, so a repaint is enough to bring in the new theme.
    if (event->type() == ThemeChangeEvent::type())
        update();
    const bool handled = QWidget::event(event);
    // Announced after the base class has handled the event, and on Show rather than in the
    // constructor, where the view is not on screen yet.
    if (event->type() == QEvent::Show)
        announceAlert(this);
    return handled;
}

// ---- The live table -------------------------------------------------------

namespace {

struct LiveToast {
    QString key;
    ToastItem item;
    std::function<void()> onDismissed;
    // Set by a callback after the frame in which the toast was shown. Until then, a presenter that
    // does not find the toast proves nothing, and the sweep must not take it for gone.
    bool seen = false;
    QPointer<ToastPresenter> presenter;

    // A destroyed presenter clears the QPointer, which counts as gone too.
    bool hasGoneAway() const { return seen && (!presenter || !presenter->find(item.id)); }
};

std::vector<LiveToast> &liveToasts()
{
    // One table for the process, with no lock, so it must be used from the GUI thread only.
    static std::vector<LiveToast> table;
    return table;
}

std::optional<LiveToast> takeEntry(const std::function<bool(const LiveToast &)> &match)
{
    auto &table = liveToasts();
    auto it = std::find_if(table.begin(), table.end(), match);
    if (it == table.end())
        return std::nullopt;
    // The entry is moved out and erased before the caller sees it. Whoever takes it owns the right
    // to run onDismissed; a second attempt finds nothing.
    LiveToast entry = std::move(*it);
    table.erase(it);
    return entry;
}

// Removes the entry under `key` when it holds `item`; returns its callback.
std::function<void()> takeIfHolds(const QString &key, const ToastItem &item)
{
    // The key alone is not enough. If toast A was replaced by B under the same key, a late close
    // of A must not remove B's entry or run B's callback.
    const auto entry = takeEntry([&](const LiveToast &e) { return e.key == key && e.item == item; });
    return entry ? entry->onDismissed : nullptr;
}

void sweepGoneToasts()
{
    auto &table = liveToasts();
    // Callbacks are collected and run after the loop, because an owner may show or dismiss a toast
    // from one. That would change the table and invalidate the iterator.
    std::vector<std::function<void()>> callbacks;
    for (auto it = table.begin(); it != table.end();) {
        if (it->hasGoneAway()) {
            if (it->onDismissed)
                callbacks.push_back(it->onDismissed);
            it = table.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &callback : callbacks)
        callback();
}

// Hears a presenter drop its oldest toast, so the owner learns at once.
class DropListener : public QObject {
public:
    static DropListener &instance()
    {
        static auto *listener = new DropListener; // lives for the process
        return *listener;
    }
    void follow(ToastPresenter *presenter)
    {
        // Called on each show, so the unique connection keeps it to one per presenter. It needs a
        // member function as the slot; Qt cannot compare lambdas for this.
        connect(presenter, &ToastPresenter::dropped, this, &DropListener::onDropped, Qt::UniqueConnection);
    }
    void onDropped(const ToastItem &item)
    {
        // The signal carries only the item, so the entry is looked up without its key. A toast
        // already closed or replaced has no entry and is ignored.
        const auto entry = takeEntry([&](const LiveToast &e) { return e.item == item; });
        if (entry && entry->onDismissed)
            entry->onDismissed();
    }
};

// The control character stands for "not set", so that a missing title and an empty one give
// different keys.
QString part(const std::optional<QString> &value) { return value ? *value : QString(QChar(0x0001)); }

QString colourPart(const std::optional<QColor> &value)
{
    // Eight hex digits with alpha first, padded with zeros: opaque red gives "#FFFF0000".
    return value ? QStringLiteral("#%1").arg(value->rgba(), 8, 16, QLatin1Char('0')).toUpper()
                 : QString(QChar(0x0001));
}

QString typeName(VeskToastType type)
{
    switch (type) {
    case VeskToastType::success: return QStringLiteral("success");
    case VeskToastType::error: return QStringLiteral("error");
    case VeskToastType::warning: return QStringLiteral("warning");
    case VeskToastType::info: break;
    }
    return QStringLiteral("info");
}

ToastAnimationFrame slideInFromAbove(double t, double height)
{
    // The offset runs from a full height above to 0: for 80 px, -80 at t = 0 and 0 at t = 1. The
    // second value follows t without the curve.
    return {-(1.0 - transformCurve(Curve::easeOutCubic, t)) * height, t};
}

} // namespace

QString VeskToast::contentKey(const QString &message, const VeskToastOptions &options)
{
    // Toasts that look the same share a key, so the newer replaces the older. Callbacks cannot be
    // compared, so only the presence of an action counts. The auto-close time and onDismissed are
    // left out: two toasts that differ only there still share a key.
    const QStringList parts{QStringLiteral("content"),
                            typeName(options.type),
                            part(options.title),
                            message,
                            part(options.actionLabel),
                            part(options.leadingIcon),
                            colourPart(options.leadingIconColor),
                            colourPart(options.backgroundColor),
                            colourPart(options.borderColor),
                            options.onAction ? QStringLiteral("true") : QStringLiteral("false"),
                            QStringLiteral("false"),
                            QStringLiteral("false")};
    return parts.join(QChar(0x0000));
}

QString VeskToast::keyFor(const QString &message, const VeskToastOptions &options)
{
    // The first part, "key" or "content", keeps a caller's key from matching one made from
    // content.
    if (options.dedupeKey)
        return QStringLiteral("key") + QChar(0x0000) + *options.dedupeKey;
    return contentKey(message, options);
}

ToastItem VeskToast::show(const QString &message, VeskToastOptions options)
{
    // A failure is logged and the caller gets a default item, so a message that cannot be shown
    // does not break the work that reported it.
    try {
        ToastPresenter *presenter = ToastPresenter::current();
        if (!presenter) {
            AppLogger::warning(QStringLiteral("Toast not shown: no toast presenter is installed"));
            return {};
        }
        // Connected before the new toast is shown, so that a drop caused by this very show is
        // heard.
        DropListener::instance().follow(presenter);
        const QString key = keyFor(message, options);
        // Has to come before the lookup below: a toast with this key that has already gone gets
        // its onDismissed here, instead of being taken as the one to replace.
        sweepGoneToasts();
        presenter = ToastPresenter::current(); // an owner's callback may have changed it
        if (!presenter)
            return {};
        // Taking the entry out means that a replaced toast never runs its onDismissed; replacing
        // is not dismissing.
        const std::optional<LiveToast> previous = takeEntry([&](const LiveToast &e) { return e.key == key; });

        VeskToastConfig config;
        config.message = message;
        config.title = options.title;
        config.type = options.type;
        config.onAction = options.onAction;
        config.actionLabel = options.actionLabel;
        config.showCloseButton = true;
        config.leadingIcon = options.leadingIcon;
        config.leadingIconColor = options.leadingIconColor;
        config.backgroundColor = options.backgroundColor;
        config.borderColor = options.borderColor;

        QPointer<ToastPresenter> guard(presenter);
        ToastShowRequest request;
        // Holds copies, as the presenter keeps the builder beyond this scope. It is mutable
        // because onClose can be filled in only once the item is known.
        request.builder = [config, key, guard](const ToastItem &item) mutable {
            // The order matters. The entry is taken first, so nothing that follows from the
            // dismissal can run the callback again, and the callback comes last, when the owner is
            // free to show another toast under the same key.
            config.onClose = [key, item, guard] {
                // Closing by the glyph or the inline action.
                const auto onDismissed = takeIfHolds(key, item);
                if (guard)
                    guard->dismiss(item, true);
                if (onDismissed)
                    onDismissed();
            };
            return new VeskToastView(config);
        };
        request.alignment = Qt::AlignTop | Qt::AlignHCenter;
        request.animationDuration = toastLook().presenterAnimation;
        request.animation = slideInFromAbove;
        request.paintBehind = paintToastShadow;
        request.autoCloseDuration = options.autoCloseDuration;
        // Here the presenter has closed the toast itself, so only the entry and the callback are
        // left to deal with. If the toast has been replaced, nothing matches and nothing runs.
        request.onAutoCloseCompleted = [key](const ToastItem &item) {
            if (const auto onDismissed = takeIfHolds(key, item))
                onDismissed();
        };
        const ToastItem item = presenter->show(std::move(request));
        // Recorded only after the presenter has returned the item, with seen still false.
        liveToasts().push_back(LiveToast{key, item, options.onDismissed, false, guard});
        const QString id = item.id;
        // Looks the entry up again by id, since the table may have changed by the end of the
        // frame; a toast closed by then is simply not found.
        FrameScheduler::instance().addPostFrameCallback([id] {
            for (LiveToast &e : liveToasts())
                if (e.item.id == id)
                    e.seen = true;
        });
        if (previous) {
            // The new toast takes the old one's place at the end of this frame.
            const ToastItem old = previous->item;
            // The old toast may belong to another presenter than the new one, and that presenter
            // may be destroyed before the frame ends, hence its own QPointer.
            const QPointer<ToastPresenter> oldPresenter = previous->presenter;
            FrameScheduler::instance().addPostFrameCallback([old, oldPresenter] {
                if (oldPresenter)
                    oldPresenter->dismiss(old, false);
            });
        }
        return item;
    } catch (const std::exception &error) {
        AppLogger::error(QStringLiteral("Toast could not be shown"), error);
    } catch (...) {
        AppLogger::error(QStringLiteral("Toast could not be shown"));
    }
    return {};
}

void VeskToast::dismiss(const ToastItem &item)
{
    QPointer<ToastPresenter> presenter;
    auto &table = liveToasts();
    for (auto it = table.begin(); it != table.end();) {
        // The entry is erased without running onDismissed: the caller asked for this close and
        // needs no notice of it.
        if (it->item.id == item.id) {
            presenter = it->presenter;
            it = table.erase(it);
        } else {
            ++it;
        }
    }
    // Covers an item with no entry, such as a loading toast, and one whose presenter has been
    // destroyed.
    if (!presenter)
        presenter = ToastPresenter::current();
    if (presenter)
        presenter->dismiss(item, true);
}

// Counts table entries, so a toast that has gone unnoticed is included until the next show sweeps
// it out.
int VeskToast::liveCount() { return int(liveToasts().size()); }

// Forgets the entries without closing the toasts or running their callbacks.
void VeskToast::resetForTesting() { liveToasts().clear(); }

// ---- Loading toast -------------------------------------------------------

void ToastProgress::setValue(double value)
{
    // An unchanged value sends no signal, which spares the view a needless update.
    if (value == m_value)
        return;
    m_value = value;
    emit changed(value);
}

VeskLoadingToastView::VeskLoadingToastView(VeskLoadingToastConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("VeskLoadingToast"));
    installControlAccessibility();
    build();
}

void VeskLoadingToastView::setConfig(VeskLoadingToastConfig config)
{
    // Compared before the move below, while showsBar() still answers for the old config. Going
    // from 0.2 to 0.5 keeps the form; going from 0 to 0.1 turns the spinner into a bar and needs a
    // rebuild.
    const bool sameForm = showsBar() == (!config.isError && config.progress.value_or(0) > 0) &&
                          m_config.isError == config.isError &&
                          m_config.showCloseButton == config.showCloseButton;
    m_config = std::move(config);
    // The bar is updated in place, so a stream of progress values does not recreate it each time.
    // The spinner and error forms are rebuilt even when the form is the same.
    if (sameForm && m_bar) {
        m_bar->setLabel(m_config.message);
        m_bar->setProgress(m_config.progress);
        return;
    }
    // The close button may be the caller, from its own click.
    retireChildren(this);
    // A widget holds one layout at a time, so the old one must go before build() installs another.
    // Deleting a layout does not delete its widgets; those were retired above.
    delete layout();
    // The old bar was retired with the other children, and build() sets the pointer only for the
    // bar form. Without this reset the next setConfig could write to a dead widget.
    m_bar = nullptr;
    build();
}

void VeskLoadingToastView::build()
{
    const ToastLook &look = toastLook();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(int(look.padding), int(look.spaceAbove + look.padding), int(look.padding),
                            int(look.padding));
    row->setSpacing(0);
    const Qt::Alignment align = showsBar() ? Qt::AlignTop : Qt::AlignVCenter;
    if (showsBar()) {
        // The bar draws the message as its own label, so this form adds no separate text.
        m_bar = new MiniProgressBar(m_config.message, m_config.progress, m_config.progressAnimationDuration, nullptr,
                                    m_time);
        row->addWidget(m_bar, 1, align);
    } else {
        QWidget *lead = nullptr;
        if (m_config.isError) {
            const bool light = AppColorsContext::colors(this).brightness == Brightness::light;
            auto *icon = new VeskIcon(
                iconAsset(light ? QStringLiteral("icon_error_close_light") : QStringLiteral("icon_error_close")));
            icon->setFixedSize(int(look.errorGlyphSide), int(look.errorGlyphSide));
            icon->setObjectName(QStringLiteral("loading-toast-error"));
            lead = icon;
        } else {
            lead = new ProgressSpinner(ProgressSpinnerSize::xSmall, std::nullopt, nullptr, m_time);
        }
        row->addWidget(lead, 0, align);
        row->addSpacing(12);
        row->addWidget(new KitText(
                           m_config.message,
                           [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); },
                           KitText::Mode::wrapped),
                       1, align);
    }
    if (showsCloseButton()) {
        row->addSpacing(12);
        VeskButtonConfig close;
        close.icon = iconAsset(QStringLiteral("icon_close"));
        close.size = ButtonSize::small;
        close.variant = ButtonVariant::ghost;
        close.compact = true;
        close.onPressed = m_config.onClose;
        auto *button = new VeskButton(std::move(close), nullptr, m_time);
        button->setObjectName(QStringLiteral("loading-toast-close"));
        row->addWidget(button, 0, align);
    }
}

void VeskLoadingToastView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    paintToastBox(p, QRectF(rect()).adjusted(0, toastLook().spaceAbove, 0, 0), set.surface2, set.border);
}

bool VeskLoadingToastView::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        update();
    const bool handled = QWidget::event(event);
    // Later setConfig calls replace children but do not show this view again, so progress updates
    // are not announced one by one.
    if (event->type() == QEvent::Show)
        announceAlert(this);
    return handled;
}

ToastItem VeskLoadingToast::show(const QString &message, VeskLoadingToastOptions options)
{
    ToastPresenter *presenter = ToastPresenter::current();
    if (!presenter) {
        AppLogger::warning(QStringLiteral("Loading toast not shown: no toast presenter is installed"));
        return {};
    }
    QPointer<ToastPresenter> guard(presenter);
    ToastShowRequest request;
    // Captures copies of the message and options, because the builder belongs to the request and
    // can outlive this call.
    request.builder = [message, options, guard](const ToastItem &item) {
        VeskLoadingToastConfig config;
        config.message = message;
        config.showCloseButton = options.showCloseButton;
        config.progressAnimationDuration = options.progressAnimationDuration;
        // A caller's onClose replaces the default instead of adding to it, so such a caller has to
        // dismiss the toast itself, with the returned item.
        config.onClose = options.onClose ? options.onClose : std::function<void()>([guard, item] {
            if (guard)
                guard->dismiss(item, true);
        });
        if (options.progress)
            config.progress = options.progress->value();
        auto *view = new VeskLoadingToastView(config);
        if (options.progress) {
            // The view is the connection's context, so the connection ends with the view or with
            // the progress object, whichever goes first, and the raw pointer is not used after
            // that.
            QObject::connect(options.progress.data(), &ToastProgress::changed, view, [view](double value) {
                // Starts from the view's current config and changes only the progress, so message
                // and callbacks carry over.
                VeskLoadingToastConfig next = view->config();
                next.progress = value;
                view->setConfig(std::move(next));
            });
        }
        return view;
    };
    request.alignment = Qt::AlignTop | Qt::AlignHCenter;
    request.animationDuration = toastLook().presenterAnimation;
    request.animation = slideInFromAbove;
    request.paintBehind = paintToastShadow;
    // No closing time is given, as the length of the work is unknown; the close button or the
    // holder of the returned item ends the toast.
    request.autoCloseDuration = std::nullopt;
    return presenter->show(std::move(request));
}

} // namespace corvane::ui
