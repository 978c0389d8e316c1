/*
 * Builds modal dialogs and turns their closing into a value that a coroutine awaits. A card is
 * built around a close callback, wrapped in a frame that fills the window and inserted as an
 * overlay entry; the presenting coroutine then suspends until the entry delivers its result.
 * Buttons, keys and, by default, barrier presses lead to that entry's close, with an invalid
 * QVariant meaning the dialog was dismissed without an answer. The helpers at the end fill in a
 * config, await the task and convert the QVariant for their callers.
 */
#include "editor_ui/views/dialogs.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane::ui {

namespace {

struct DialogLook {
    int cardWidth = 375;
    int padding = 24;
    double radius = corner::xxl;
};
const DialogLook kLook;

void paintCard(QWidget *card)
{
    QPainter p(card);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(card);
    p.setPen(QPen(set.surface2, 1));
    p.setBrush(set.surface1);
    // The one-pixel pen is centred on the path, so insetting the box by half a pixel keeps the
    // whole outline inside the widget and on whole pixels.
    p.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kLook.radius, kLook.radius);
}

// The dialog's layer: the barrier colour over the whole window, the card in
// the middle; a press on the barrier closes the dialog without a value.
class DialogFrame : public QWidget {
public:
    explicit DialogFrame(QWidget *card) : m_card(card)
    {
        setObjectName(QStringLiteral("DialogFrame"));
        // Reparenting makes the frame the card's owner, so deleting the frame deletes the card
        // too.
        card->setParent(this);
    }
    std::function<void()> onBarrierTap;
    // When unset, painting falls back to the theme's modal barrier colour.
    std::optional<QColor> barrierColor;

protected:
    void resizeEvent(QResizeEvent *) override { centre(); }
    void showEvent(QShowEvent *) override { centre(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), barrierColor.value_or(AppColorsContext::colors(this).modalBarrier));
        if (m_card) {
            const QRectF box = m_card->geometry();
            // The frame paints the shadow because it falls outside the card's rectangle, where the
            // card's own painting is clipped.
            ShadowPainter::paint(p, box, kLook.radius, AppColorsContext::colors(this).dialogShadow());
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting every press, including those on the card, stops it from travelling on to the
        // widgets the frame is parented to.
        event->accept();
        // A press that the card and its children leave unaccepted propagates up to the frame, so
        // it has to be told apart from a press on the barrier.
        if (m_card && m_card->geometry().contains(event->position().toPoint()))
            return;
        if (onBarrierTap) {
            // The callback may close the dialog and take this frame with it; the local copy keeps
            // the function alive until the call returns.
            const auto tap = onBarrierTap;
            tap();
        }
    }

private:
    // The card sits in no layout, so the frame places it by hand on each show and resize. In a
    // 1000 x 700 window a card of 375 x 200 lands at (312, 250).
    void centre()
    {
        if (!m_card)
            return;
        // A card asks for its own width through the dynamic property "dialogWidth", which lets the
        // frame size a card without knowing its class. Such a width is capped at the frame's
        // width.
        const QVariant wanted = m_card->property("dialogWidth");
        const int cardWidth = wanted.isValid() ? std::min(wanted.toInt(), width()) : kLook.cardWidth;
        // Wrapped text makes the height depend on the width, so heightForWidth is asked first. It
        // returns -1 for a card without such a dependency, and then the size hint's height is
        // used.
        const QSize size(cardWidth, m_card->heightForWidth(cardWidth) > 0 ? m_card->heightForWidth(cardWidth)
                                                                          : m_card->sizeHint().height());
        m_card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }
    QPointer<QWidget> m_card;
};

// Builds the title and close button as one row. The title has the stretch, so it wraps in the
// width the button leaves. The pointer behind closeButton is written unconditionally, so callers
// must pass a valid address.
QHBoxLayout *headerRow(const QString &title, std::function<void()> onClose, VeskButton **closeButton)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new KitText(
                       title, [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                       KitText::Mode::wrapped),
                   1, Qt::AlignVCenter);
    VeskButtonConfig close;
    close.icon = iconAsset(QStringLiteral("icon_close"));
    close.variant = ButtonVariant::ghost;
    close.size = ButtonSize::medium;
    close.onPressed = std::move(onClose);
    *closeButton = new VeskButton(std::move(close));
    (*closeButton)->setObjectName(QStringLiteral("dialog-close"));
    row->addWidget(*closeButton, 0, Qt::AlignVCenter);
    return row;
}

// The button is created without a parent; it gets one when the caller's layout is attached to the
// card.
VeskButton *smallButton(const QString &label, bool primary, bool destructive, bool fullWidth,
                        std::function<void()> onPressed)
{
    VeskButtonConfig config;
    config.label = label;
    config.size = ButtonSize::small;
    config.variant = primary ? ButtonVariant::primary : ButtonVariant::outlined;
    config.isDestructive = destructive;
    config.fullWidth = fullWidth;
    config.onPressed = std::move(onPressed);
    return new VeskButton(std::move(config));
}

// A row aligned to the end that wraps onto further lines when its buttons
// do not fit: `spacing` between buttons, `lineSpacing` between lines.
class WrapRow : public QLayout {
public:
    WrapRow(int spacing, int lineSpacing) : m_spacing(spacing), m_lineSpacing(lineSpacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~WrapRow() override
    {
        // QLayout leaves deleting the items to its subclass. This frees only the layout items; the
        // buttons themselves belong to their parent widget.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // An index out of range gives a null pointer, which Qt relies on to end its walk over a
    // layout's items.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same code that places the buttons, so the height promised to the parent
    // layout matches the lines drawn at that width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The preferred size is that of one unwrapped line, so wrapping starts only when the parent
    // offers less width.
    QSize sizeHint() const override
    {
        int width = 0, height = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            width += hint.width() + (width > 0 ? m_spacing : 0);
            height = std::max(height, hint.height());
        }
        return QSize(width, height);
    }
    // The widest and tallest single button sets the minimum, which lets the row shrink until each
    // button has a line to itself.
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem *item : m_items)
            size = size.expandedTo(item->sizeHint());
        return size;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Lays the items out in lines, each line flush with the right edge;
    // returns the height used.
    int arrange(const QRect &rect, bool apply) const
    {
        // Works in two passes: break the items into lines, then position each line. With width
        // 200, spacing 12 and buttons 90, 100 and 80 wide, 90 + 12 + 100 = 202 does not fit, so
        // the first button stands alone and the others share a line of 192.
        QList<QList<QLayoutItem *>> lines{{}};
        int lineWidth = 0;
        for (QLayoutItem *item : m_items) {
            const int w = item->sizeHint().width();
            // The check for an empty line gives a button wider than the row a line of its own,
            // without an empty line before it.
            if (!lines.last().isEmpty() && lineWidth + m_spacing + w > rect.width()) {
                lines.append(QList<QLayoutItem *>());
                lineWidth = 0;
            }
            lineWidth += (lines.last().isEmpty() ? 0 : m_spacing) + w;
            lines.last().append(item);
        }
        int y = rect.y();
        for (const auto &line : lines) {
            int width = 0, height = 0;
            for (QLayoutItem *item : line) {
                width += item->sizeHint().width() + (width > 0 ? m_spacing : 0);
                height = std::max(height, item->sizeHint().height());
            }
            // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a row 200
            // wide that starts at 0, a line of 192 begins at x = 8.
            int x = rect.right() + 1 - width;
            for (QLayoutItem *item : line) {
                const QSize hint = item->sizeHint();
                if (apply)
                    item->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
                x += hint.width() + m_spacing;
            }
            y += height + m_lineSpacing;
        }
        return y - rect.y() - m_lineSpacing;
    }

    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_lineSpacing;
};

bool isEnter(const QKeyEvent *event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

} // namespace

// ---- ConfirmationModal -----------------------------------------------------

ConfirmationModal::ConfirmationModal(ConfirmationModalConfig config, std::function<void(const QVariant &)> onClose,
                                     QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("ConfirmationModal"));
    // Lets the card itself take the focus presentDialog gives it, so Escape and Enter work before
    // any button is focused.
    setFocusPolicy(Qt::StrongFocus);
    // Read by DialogFrame::centre; without the property the card gets the default width.
    if (m_config.width)
        setProperty("dialogWidth", *m_config.width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kLook.padding, kLook.padding, kLook.padding, kLook.padding);
    column->setSpacing(0);
    column->addLayout(headerRow(m_config.title, [this] { finish(DialogOutcome::close()); }, &m_closeButton));
    column->addSpacing(16);
    column->addWidget(new KitText(
        m_config.description, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); },
        KitText::Mode::wrapped));
    column->addSpacing(24);

    // Without a custom action list the card is a yes/no question: cancel closes with false and the
    // action with true. A custom list replaces both buttons, and each entry closes with its own
    // value.
    if (!m_config.actions) {
        auto *row = new WrapRow(12, 8);
        auto *cancel = smallButton(m_config.cancelText, false, false, false,
                                   [this] { finish(DialogOutcome::close(false)); });
        auto *action = smallButton(m_config.actionText.value_or(QString()), true, m_config.isDestructive, false,
                                   [this] { finish(DialogOutcome::close(true)); });
        cancel->setObjectName(QStringLiteral("dialog-cancel"));
        action->setObjectName(QStringLiteral("dialog-action"));
        row->addWidget(cancel);
        row->addWidget(action);
        m_actionButtons = {cancel, action};
        column->addLayout(row);
    } else {
        // Stacked buttons take the full width; side by side they keep their own width and the
        // leading stretch pushes them to the right edge.
        const bool stacked = actionsInColumn();
        QBoxLayout *box = stacked ? static_cast<QBoxLayout *>(new QVBoxLayout) : new QHBoxLayout;
        box->setSpacing(stacked ? 8 : 12);
        if (!stacked)
            box->addStretch(1);
        for (const ModalAction &a : *m_config.actions) {
            // The value is copied into the callback, which runs long after this loop variable is
            // gone.
            const QVariant value = a.value;
            auto *button = smallButton(a.label, a.primary, a.destructive, stacked,
                                       [this, value] { finish(DialogOutcome::close(value)); });
            box->addWidget(button);
            m_actionButtons.push_back(button);
        }
        column->addLayout(box);
    }
}

// Escape on a yes/no card means the same as its cancel button. A custom action list has no known
// "no" entry, so no value is passed there.
DialogOutcome ConfirmationModal::resolveCancelAction(const ConfirmationModalConfig &config)
{
    return config.actions ? DialogOutcome::close() : DialogOutcome::close(false);
}

DialogOutcome ConfirmationModal::resolveEnterAction(const ConfirmationModalConfig &config)
{
    if (!config.actions)
        return DialogOutcome::close(true);
    // The first primary action wins if several are marked. With none marked Enter has no meaning
    // here, and the key goes on to the base class.
    for (const ModalAction &a : *config.actions)
        if (a.primary)
            return DialogOutcome::close(a.value);
    return DialogOutcome::none();
}

void ConfirmationModal::finish(const DialogOutcome &outcome)
{
    if (!outcome.closes || !m_onClose)
        return;
    // Closing can destroy this card and m_onClose with it, so the call runs on a copy and no
    // member is touched afterwards.
    const auto onClose = m_onClose;
    onClose(outcome.value);
}

// Runs for keys pressed while the card has the focus, and for those a focused child leaves
// unaccepted.
void ConfirmationModal::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        finish(resolveCancelAction(m_config));
        return;
    }
    if (isEnter(event)) {
        const DialogOutcome outcome = resolveEnterAction(m_config);
        if (outcome.closes) {
            event->accept();
            finish(outcome);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ConfirmationModal::paintEvent(QPaintEvent *) { paintCard(this); }

// ---- TextInputModal --------------------------------------------------------

TextInputModal::TextInputModal(TextInputModalConfig config, std::function<void(const QVariant &)> onClose,
                               QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("TextInputModal"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kLook.padding, kLook.padding, kLook.padding, kLook.padding);
    column->setSpacing(0);
    VeskButton *close = nullptr;
    column->addLayout(headerRow(m_config.title, [this] { cancel(); }, &close));
    column->addSpacing(16);
    VeskTextFieldConfig field;
    field.label = m_config.hint;
    field.onChanged = [this](const QString &) { sync(); };
    field.onFieldSubmitted = [this](const QString &) { submit(); };
    m_field = new VeskTextField(std::move(field));
    m_field->setText(m_config.initialText);
    // presentDialog sets the focus on the card; the proxy passes it on to the text field.
    setFocusProxy(m_field);
    column->addWidget(m_field);
    column->addSpacing(24);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    m_cancel = smallButton(m_config.cancelText, false, false, false, [this] { cancel(); });
    // Starts without a handler; the sync() at the end of the constructor adds one if the initial
    // text is not blank.
    m_action = smallButton(m_config.actionText, true, m_config.isDestructive, false, nullptr);
    m_cancel->setObjectName(QStringLiteral("dialog-cancel"));
    m_action->setObjectName(QStringLiteral("dialog-action"));
    row->addWidget(m_cancel);
    row->addWidget(m_action);
    column->addLayout(row);
    sync();
}

void TextInputModal::sync()
{
    if (!m_action) // the initial text arrives while the card is built
        return;
    // Text made only of spaces counts as empty, the same test submit() applies.
    m_empty = m_field->text().trimmed().isEmpty();
    // Starts from the button's current config so that its label, variant and size survive; only
    // the handler changes. Blank text leaves the button with an empty function.
    VeskButtonConfig action = m_action->config();
    action.onPressed = m_empty ? std::function<void()>() : [this] { submit(); };
    m_action->setConfig(std::move(action));
}

void TextInputModal::submit()
{
    const QString text = m_field->text().trimmed();
    // Checked here as well because submitting from the field calls this directly, whatever state
    // the action button is in. The caller receives trimmed text: "  Intro " arrives as "Intro".
    if (text.isEmpty() || !m_onClose)
        return;
    const auto onClose = m_onClose;
    onClose(text);
}

void TextInputModal::cancel()
{
    if (!m_onClose)
        return;
    const auto onClose = m_onClose;
    // An invalid QVariant, unlike an empty string, marks a cancelled dialog; showTextInputModal
    // turns it into nullopt.
    onClose(QVariant());
}

void TextInputModal::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later show events leave the focus and the user's selection as they are.
    if (m_selectedOnce)
        return;
    // The first focus selects the whole text, so typing replaces it.
    m_selectedOnce = true;
    m_field->input()->setFocus(Qt::OtherFocusReason);
    m_field->input()->selectAll();
}

void TextInputModal::keyPressEvent(QKeyEvent *event) { QWidget::keyPressEvent(event); }

void TextInputModal::paintEvent(QPaintEvent *) { paintCard(this); }

// ---- Showing ---------------------------------------------------------------

namespace {

// Shows `card` (built around the close callback it is handed) as a modal
// dialog and waits until it closes.
QCoro::Task<QVariant> presentDialog(QWidget *context,
                                    const std::function<QWidget *(std::function<void(const QVariant &)>)> &build,
                                    std::function<void(std::function<void()>)> onPresented,
                                    ModalCardOptions options = {})
{
    // The dialog goes over the context's window. The context itself may sit
    // in a popover that dismissAll deletes: only its window is kept.
    const QPointer<QWidget> window(context ? context->window() : nullptr);
    OverlayManager::instance().dismissAll();
    // Tested only after dismissAll, which may run code that destroys the window. A null context
    // ends here too, with the same invalid result as a dismissed dialog.
    if (!window)
        co_return QVariant();
    OverlayHost *host = OverlayHost::install(window);
    // The card needs its close callback before the overlay entry exists, so the callbacks share
    // this slot, filled in after the insert. A close before that, or after the entry has been
    // deleted, finds a null pointer and does nothing.
    auto entryRef = std::make_shared<QPointer<OverlayEntry>>();
    // build is a reference and must be called before the first suspension: the std::function that
    // showConfirmationModal creates for it is gone once that function returns its task.
    QWidget *card = build([entryRef](const QVariant &value) {
        if (*entryRef)
            (*entryRef)->close(value);
    });
    auto *frame = new DialogFrame(card);
    frame->barrierColor = options.barrierColor;
    // A custom barrier handler replaces closing altogether, so a card that supplies one decides
    // for itself whether an outside press dismisses it.
    if (options.onBarrierTap)
        frame->onBarrierTap = std::move(options.onBarrierTap);
    else
        frame->onBarrierTap = [entryRef] {
            if (*entryRef)
                (*entryRef)->close(QVariant());
        };
    OverlayEntry *entry = host->insert(frame, OverlayLayer::dialog, true);
    *entryRef = entry;
    frame->show();
    // The dialog keeps the keyboard while open and gives it back when it closes.
    entry->setModal();
    card->setFocus(Qt::OtherFocusReason);
    // Pushed with an empty callback and popped once the result is in; the two calls must stay
    // paired around the wait.
    OverlayHandle handle = OverlayManager::instance().push([] {});
    if (onPresented) {
        QPointer<OverlayHost> hostRef(host);
        // Gives the presenter a way to withdraw the dialog from outside. It holds weak pointers,
        // so calling it after the dialog or its host has gone does nothing.
        onPresented([entryRef, hostRef] {
            QPointer<OverlayEntry> e = *entryRef;
            if (!e || !e->isMounted() || !hostRef)
                return;
            const auto all = hostRef->entries();
            // Only the topmost entry is closed with false as its answer; one with other overlays
            // above it is removed on its own, leaving those in place.
            if (!all.empty() && all.back() == e)
                e->close(false);
            else
                e->remove();
        });
    }
    QCoro::Task<QVariant> closing = entry->result();
    const QVariant result = co_await std::move(closing);
    handle.pop();
    co_return result;
}

} // namespace

QCoro::Task<QVariant> UIHelpers::showConfirmationModal(QWidget *context, ConfirmationModalConfig config,
                                                       std::function<void(std::function<void()>)> onPresented)
{
    ModalCardOptions options;
    options.barrierColor = config.barrierColor;
    // This function is not a coroutine: it hands on presentDialog's task directly. The builder
    // captures its own copy of the config, and the barrier colour travels separately because the
    // frame paints it, not the card.
    return presentDialog(
        context,
        [config](std::function<void(const QVariant &)> onClose) {
            return new ConfirmationModal(config, std::move(onClose));
        },
        std::move(onPresented), std::move(options));
}

QCoro::Task<QVariant> UIHelpers::showModalCard(QWidget *context,
                                               std::function<QWidget *(std::function<void(const QVariant &)>)> build,
                                               ModalCardOptions options)
{
    return presentDialog(context, build, nullptr, std::move(options));
}

// Lets cards passed to showModalCard draw the same background, outline and corners as the built-in
// dialogs.
void UIHelpers::paintDialogCard(QWidget *card)
{
    paintCard(card);
}

QCoro::Task<std::optional<bool>> UIHelpers::showConfirmBottomSheet(QWidget *context, QString title,
                                                                   QString description, QString actionText,
                                                                   ConfirmSheetOptions options)
{
    ConfirmationModalConfig config;
    config.title = std::move(title);
    config.description = std::move(description);
    config.actionText = std::move(actionText);
    config.isDestructive = options.isDestructive;
    config.cancelText = std::move(options.cancelText);
    // The task is named first: no temporary may live across the suspension.
    QCoro::Task<QVariant> shown = showConfirmationModal(context, std::move(config), std::move(options.onPresented));
    const QVariant result = co_await std::move(shown);
    // The answer has three states. The action button gives true, cancel or Escape gives false, and
    // the header's close button or a barrier press gives nullopt, so callers must not treat
    // nullopt as a plain "no" by accident.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toBool();
}

QCoro::Task<std::optional<QString>> UIHelpers::showTextInputModal(QWidget *context, QString hint,
                                                                  QString initialText, QString title,
                                                                  QString actionText, bool isDestructive)
{
    TextInputModalConfig config;
    config.title = std::move(title);
    config.hint = std::move(hint);
    config.initialText = std::move(initialText);
    config.actionText = std::move(actionText);
    config.isDestructive = isDestructive;
    // As a named local this function lives in the coroutine's frame, so the reference
    // presentDialog takes stays valid throughout the wait.
    const std::function<QWidget *(std::function<void(const QVariant &)>)> build =
        [config](std::function<void(const QVariant &)> onClose) {
            return new TextInputModal(config, std::move(onClose));
        };
    // The task is named first: no temporary may live across the suspension.
    QCoro::Task<QVariant> shown = presentDialog(context, build, nullptr);
    const QVariant result = co_await std::move(shown);
    // Validity is tested before the conversion, since toString() on an invalid QVariant would give
    // an empty string and hide the cancellation.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}

void UIHelpers::showErrorSnackBar(const QString &message)
{
    VeskToastOptions options;
    options.type = VeskToastType::error;
    VeskToast::show(message, std::move(options));
}

} // namespace corvane::ui
