/*
 * Asks the user for a thumb, optional tags and a comment, and hands the answer to a coroutine that
 * waits for the dialog to close. Taps on thumbs and chips change m_signal and m_selected, then
 * sync() brings the widgets in line with those two fields. Sending and dismissing both end in
 * finish(), whose callback stores the outcome and closes the overlay entry that
 * AskForFeedbackDialog::show() awaits. FeedbackComposer::show() is a thin layer above that which
 * fills in the configuration. The buttons and chips paint themselves and know nothing of the
 * dialog beyond the callback they were given.
 */
#include "app/views/editor/assistant/feedback_dialog.h"

#include "app/views/editor/assistant/assistant_look.h"
#include "app/views/editor/assistant/assistant_modal.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr double kTagChipHeight = 32;
constexpr double kTagChipPadding = 12;

// In the light theme this equals feedbackNegativeIcon(); only in the dark theme do the outline and
// the glyph differ.
QColor feedbackNegativeOutline(const ui::AppColorsExt &set)
{
    return set.brightness == ui::Brightness::dark ? set.destructivePressedFill : set.destructiveHover;
}

QColor feedbackNegativeIcon(const ui::AppColorsExt &set)
{
    return set.brightness == ui::Brightness::dark ? set.destructive : set.destructiveHover;
}

} // namespace

// ---- FeedbackTagChip -------------------------------------------------------------

FeedbackTagChip::FeedbackTagChip(QString label, bool selected, std::function<void()> onTap, QWidget *parent,
                                 ui::KitTime time)
    : ui::ClickableSurface(parent)
    , m_label(std::move(label))
    , m_selected(selected)
    , m_onTap(std::move(onTap))
    , m_hover(time.clock, time.timers, 0.0)
{
    setObjectName(QStringLiteral("FeedbackTagChip"));
    setSurfaceLabel(m_label);
    setAttribute(Qt::WA_Hover);
    syncFocusPolicy();
    // fillColor() reads the running value of m_hover, so the chip has to repaint whenever the fade
    // advances.
    connect(&m_hover, &ui::AnimatedValue::valueChanged, this, [this] { update(); });
}

// sync() calls this for every current chip after each change; the early return keeps unaffected
// chips from repainting.
void FeedbackTagChip::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void FeedbackTagChip::onActivated()
{
    // The callback is copied because it may lead to this chip's destruction, which would destroy
    // m_onTap while it is still running.
    const auto tap = m_onTap;
    tap(); // the owner rebuilds its chips: nothing touches `this` after this line
}

// The comparison is with the animation's target, not its present value, so a state change other
// than hover in the middle of a fade does not start the fade again. The closing update() covers
// those other changes.
void FeedbackTagChip::stateChanged()
{
    const double target = isHovered() ? 1.0 : 0.0;
    if (m_hover.target() != target)
        m_hover.animateTo(target, assistantLook().hoverFade, ui::Curve::easeOut);
    update();
}

QColor FeedbackTagChip::fillColor() const
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    if (m_selected)
        return set.brandSubtle;
    // The fade runs from surface2 at 0 to surface3 at 1. A selected chip has already returned
    // above, so hovering does not alter its fill.
    return ui::lerpColor(set.surface2, set.surface3, m_hover.value());
}

QSize FeedbackTagChip::sizeHint() const
{
    // Rounding up keeps the label from being cut: a text 70.3 px wide needs 70.3 + 24 = 94.3, so
    // the chip asks for 95 by 32.
    const QFontMetricsF fm(ui::AppTextStyles::bodyRegularS().font());
    return {int(std::ceil(fm.horizontalAdvance(m_label) + 2 * kTagChipPadding)), int(kTagChipHeight)};
}

void FeedbackTagChip::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps a 1 px outline inside the widget and on whole pixels. A chip 32
    // px high gets a box of 31 and a radius of 15.5, which makes the ends full half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    p.setPen(QPen(m_selected ? set.brand : set.border, 1));
    p.setBrush(fillColor());
    p.drawRoundedRect(box, radius, radius);
    const ui::TextStyle style = ui::AppTextStyles::bodyRegularS(m_selected ? set.brand : set.textPrimary);
    p.setFont(style.font());
    p.setPen(*style.color);
    p.drawText(rect(), Qt::AlignCenter, m_label);
    paintKeyboardFocusRing(p, box, radius);
}

// ---- FeedbackPolarityButton --------------------------------------------------------

FeedbackPolarityButton::FeedbackPolarityButton(bool positive, std::function<void()> onTap, QWidget *parent)
    : ui::ClickableSurface(parent), m_positive(positive), m_onTap(std::move(onTap))
{
    setObjectName(positive ? QStringLiteral("FeedbackGood") : QStringLiteral("FeedbackNotGood"));
    setSurfaceLabel(positive ? QStringLiteral("Good") : QStringLiteral("Not good"));
    setFixedHeight(assistantLook().polarityHeight);
    syncFocusPolicy();
}

void FeedbackPolarityButton::setChosen(bool chosen)
{
    if (m_chosen == chosen)
        return;
    m_chosen = chosen;
    update();
}

// The width is only a preference: the dialog adds both thumbs with the same stretch, so they share
// the row.
QSize FeedbackPolarityButton::sizeHint() const { return {120, assistantLook().polarityHeight}; }

void FeedbackPolarityButton::onActivated()
{
    const auto tap = m_onTap;
    tap();
}

void FeedbackPolarityButton::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr double radius = ui::corner::xl;
    QColor outline = set.border;
    QColor fill = isHovered() ? set.surface3 : set.surface2;
    QColor glyph = set.iconSecondary;
    // Being chosen outranks hovering: both branches replace the hover fill set above.
    if (m_chosen && m_positive) {
        outline = set.brand;
        fill = set.brandSubtle;
        glyph = set.brand;
    } else if (m_chosen) {
        outline = feedbackNegativeOutline(set);
        fill = feedbackNegativeIcon(set);
        // Only the fill becomes translucent; the glyph colour is fetched separately and stays
        // opaque.
        fill.setAlphaF(0.10);
        glyph = feedbackNegativeIcon(set);
    }
    p.setPen(QPen(outline, m_chosen ? 1.5 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    // The thumb: 26.67 px inside a 40 px square, above the label.
    const ui::TextStyle style = ui::AppTextStyles::bodyMediumS(m_chosen ? glyph : set.textPrimary);
    const double labelHeight = style.lineHeightPx();
    const double square = 40;
    // Centres the square, a 4 px gap and the label as one block. With a height of 100 and a label
    // line of 20, top is (100 - 40 - 4 - 20) / 2 = 18, and the label runs from 62 to 82, leaving
    // 18 below it.
    const double top = (height() - square - 4 - labelHeight) / 2;
    const QRectF iconBox((width() - square) / 2, top, square, square);
    const double glyphSide = 26.67;
    ui::paintIcon(p, QRectF(iconBox.center() - QPointF(glyphSide / 2, glyphSide / 2), QSizeF(glyphSide, glyphSide)),
                  m_positive ? QStringLiteral("assets/podcast_details/assistant/thumb_up.svg")
                             : QStringLiteral("assets/podcast_details/assistant/thumb_down.svg"),
                  glyph);
    p.setFont(style.font());
    p.setPen(*style.color);
    p.drawText(QRectF(0, iconBox.bottom() + 4, width(), labelHeight), Qt::AlignCenter, accessibleButtonLabel());
    paintKeyboardFocusRing(p, box, radius);
}

// ---- FeedbackPillButton ----------------------------------------------------------

FeedbackPillButton::FeedbackPillButton(QString label, bool filled, std::function<void()> onTap, QWidget *parent)
    : ui::ClickableSurface(parent), m_label(std::move(label)), m_filled(filled), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("FeedbackPill:") + m_label);
    setSurfaceLabel(m_label);
    syncFocusPolicy();
}

// isInteractive() depends on m_enabled, so the field must change before the focus policy is
// synchronised.
void FeedbackPillButton::setEnabledForInput(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    syncFocusPolicy();
    update();
}

QSize FeedbackPillButton::sizeHint() const
{
    const QFontMetricsF fm(ui::AppTextStyles::bodyMediumS().font());
    // The 32 px are 16 on either side of the text: a label 41.2 px wide rounds up to 42 and gives
    // a pill of 74 by 36.
    return {int(std::ceil(fm.horizontalAdvance(m_label))) + 32, 36};
}

void FeedbackPillButton::onActivated()
{
    // Run from a copy, since closing the dialog can destroy this button together with m_onTap.
    const auto tap = m_onTap;
    tap(); // may close the dialog
}

void FeedbackPillButton::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double radius = box.height() / 2;
    // "Cancel" is created with filled false, so it is never live and keeps the grey fills even
    // when enabled. A disabled "Send" drops to surface3 with disabled text and shows no hover.
    const bool live = m_filled && m_enabled;
    QColor fill = live ? assistantLook().sendFill : (isHovered() && m_enabled ? set.surface4 : set.surface3);
    if (live && isPressed())
        fill = fill.darker(110);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    const ui::TextStyle style =
        ui::AppTextStyles::bodyMediumS(live ? set.onColoredFill : (m_enabled ? set.textPrimary : set.textDisabled));
    p.setFont(style.font());
    p.setPen(*style.color);
    p.drawText(rect(), Qt::AlignCenter, m_label);
    paintKeyboardFocusRing(p, box, radius);
}

// ---- AskForFeedbackDialog --------------------------------------------------------

AskForFeedbackDialog::AskForFeedbackDialog(AskForFeedbackDialogConfig config,
                                           std::function<void(std::optional<AskForFeedbackResult>)> onClose,
                                           QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_onClose(std::move(onClose)), m_time(time)
{
    setObjectName(QStringLiteral("AskForFeedbackDialog"));
    // A click on an empty part of the card gives it the focus, so Escape still reaches
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    const AssistantLook &look = assistantLook();
    // Any other initial text leaves m_signal empty: the dialog then opens with no thumb chosen and
    // "Send" disabled.
    if (m_config.initialSignal == QLatin1String("positive") || m_config.initialSignal == QLatin1String("negative"))
        m_signal = m_config.initialSignal;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(look.dialogPadding, look.dialogPadding, look.dialogPadding, look.dialogPadding);
    column->setSpacing(look.dialogPadding);

    // Header: the question on one line with the close icon, then the subtitle.
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new ui::KitText(
                            m_config.question,
                            [](const ui::AppColorsExt &s) { return ui::AppTextStyles::headerS(s.textPrimary); },
                            ui::KitText::Mode::elided),
                        1, Qt::AlignVCenter);
    ui::VeskButtonConfig close;
    close.icon = ui::iconAsset(QStringLiteral("icon_close"));
    close.variant = ui::ButtonVariant::ghost;
    close.size = ui::ButtonSize::small;
    close.tooltip = QStringLiteral("Close");
    close.onPressed = [this] { dismiss(); };
    m_close = new ui::VeskButton(std::move(close), nullptr, m_time);
    m_close->setObjectName(QStringLiteral("FeedbackClose"));
    titleRow->addWidget(m_close, 0, Qt::AlignVCenter);
    header->addLayout(titleRow);
    header->addWidget(new ui::KitText(
        QStringLiteral("Your feedback helps us improve the product."),
        [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.textSecondary); },
        ui::KitText::Mode::wrapped));
    column->addLayout(header);

    // The two thumbs.
    auto *thumbs = new QHBoxLayout;
    thumbs->setSpacing(8);
    // Capturing `this` is sound here because the layouts make the buttons children of the dialog,
    // so they do not outlive it.
    m_good = new FeedbackPolarityButton(true, [this] { selectSignal(QStringLiteral("positive")); });
    m_notGood = new FeedbackPolarityButton(false, [this] { selectSignal(QStringLiteral("negative")); });
    thumbs->addWidget(m_good, 1);
    thumbs->addWidget(m_notGood, 1);
    column->addLayout(thumbs);

    // The tag set of the chosen thumb.
    m_chipSection = new QWidget;
    auto *chipColumn = new QVBoxLayout(m_chipSection);
    chipColumn->setContentsMargins(0, 0, 0, 0);
    chipColumn->setSpacing(16);
    m_chipTitle = new ui::KitText(
        QString(), [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyMediumS(s.textPrimary); },
        ui::KitText::Mode::wrapped);
    chipColumn->addWidget(m_chipTitle);
    m_chips = new WrapRow(4, 8);
    chipColumn->addWidget(m_chips);
    column->addWidget(m_chipSection);

    // The comment.
    auto *commentColumn = new QVBoxLayout;
    commentColumn->setSpacing(8);
    m_commentLabel = new ui::KitText(
        QString(), [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyMediumS(s.textPrimary); },
        ui::KitText::Mode::wrapped);
    commentColumn->addWidget(m_commentLabel);
    m_comment = new QPlainTextEdit;
    m_comment->setObjectName(QStringLiteral("FeedbackComment"));
    // A missing and an empty placeholder both fall back to the default text; one made of spaces is
    // used as given.
    m_comment->setPlaceholderText(m_config.placeholder && !m_config.placeholder->isEmpty()
                                      ? *m_config.placeholder
                                      : QStringLiteral("Share your thoughts (optional)"));
    m_comment->setFixedHeight(look.commentHeight);
    // Without this, Tab would insert a tab character and the keyboard could not move on from the
    // comment to the buttons.
    m_comment->setTabChangesFocus(true);
    m_comment->setFont(ui::AppTextStyles::bodyRegularS().font());
    commentColumn->addWidget(m_comment);
    column->addLayout(commentColumn);

    // Cancel and Send at the trailing end.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    m_cancel = new FeedbackPillButton(m_config.cancelLabel, false, [this] { dismiss(); });
    m_send = new FeedbackPillButton(m_config.sendLabel, true, [this] { submit(); });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    column->addLayout(buttons);

    // Must stay last: sync() dereferences the thumbs, chip row, labels and "Send" built above.
    // This first run also shows the tags of an initial signal.
    sync();
}

AskForFeedbackDialog::~AskForFeedbackDialog() = default;

// An empty optional compares unequal to both texts, so having no signal ends in the neutral label.
QString AskForFeedbackDialog::resolvedTextareaLabel(const std::optional<QString> &signal)
{
    if (signal == QLatin1String("positive"))
        return QStringLiteral("What was helpful?");
    if (signal == QLatin1String("negative"))
        return QStringLiteral("What didn't work for you?");
    return QStringLiteral("Tell us more");
}

// Worked out anew from the configuration and the signal on each call, so it cannot lag behind
// m_signal as m_shownSet does until sync() runs. Without a feedback context it stays none,
// whichever thumb is chosen.
std::optional<FeedbackChipSet> AskForFeedbackDialog::chipSet() const
{
    return FeedbackChipSets::resolve(m_config.feedbackContext, m_signal);
}

// Walks the set rather than m_selected, so the order of taps does not matter: for the mixer's
// positive set, tapping "Easy to use" and then "Balanced levels" returns "Balanced levels" first.
// Selected texts outside the current set are left out.
QStringList AskForFeedbackDialog::selectedTags() const
{
    QStringList tags;
    if (const auto set = chipSet())
        for (const QString &tag : set->tags)
            if (m_selected.contains(tag))
                tags << tag;
    return tags;
}

std::vector<FeedbackTagChip *> AskForFeedbackDialog::tagChips() const
{
    std::vector<FeedbackTagChip *> chips;
    // A replaced chip may still be a child of the row for a while; the mark that sync() puts on it
    // keeps it out of the list.
    for (auto *chip : m_chips->findChildren<FeedbackTagChip *>(QString(), Qt::FindDirectChildrenOnly))
        if (!chip->property("retired").toBool())
            chips.push_back(chip);
    return chips;
}

void AskForFeedbackDialog::selectSignal(const QString &signal)
{
    // Tapping the chosen thumb again neither clears it nor loses the selected tags. A signal can
    // be switched, but not taken back.
    if (m_signal == signal)
        return;
    m_signal = signal;
    m_selected.clear(); // the tag set changes with the thumb
    sync();
}

// Adding only when absent keeps m_selected free of duplicates. The tag is not checked against the
// current set here; selectedTags() does that filtering.
void AskForFeedbackDialog::toggleChip(const QString &tag)
{
    if (m_selected.contains(tag))
        m_selected.removeAll(tag);
    else
        m_selected << tag;
    sync();
}

void AskForFeedbackDialog::submit()
{
    // Repeats the rule behind the disabled "Send" for direct callers: without a thumb nothing is
    // reported and the dialog stays open, even if a comment was typed.
    if (!m_signal)
        return;
    const QString comment = m_comment->toPlainText().trimmed();
    AskForFeedbackResult result;
    result.signal = m_signal;
    // A comment of nothing but whitespace is empty after trimming and is not put in the result.
    if (!comment.isEmpty())
        result.comment = comment;
    result.tags = selectedTags();
    finish(std::move(result));
}

void AskForFeedbackDialog::dismiss() { finish(std::nullopt); }

void AskForFeedbackDialog::finish(std::optional<AskForFeedbackResult> result)
{
    if (m_done)
        return;
    // Set before the callback runs, so a second submit() or dismiss() triggered while closing
    // returns above and cannot report again.
    m_done = true;
    // A local copy, because the callback may destroy the dialog and m_onClose with it. For the
    // same reason no member is used after the call.
    const auto onClose = m_onClose;
    if (onClose)
        onClose(std::move(result)); // takes the dialog down
}

// Derives the visible state from m_signal and m_selected alone, so it can be run after any change
// and repeating it does no harm. Code that changes either field has to call it afterwards.
void AskForFeedbackDialog::sync()
{
    m_good->setChosen(m_signal == QLatin1String("positive"));
    m_notGood->setChosen(m_signal == QLatin1String("negative"));

    const std::optional<FeedbackChipSet> set = chipSet();
    m_chipSection->setVisible(set.has_value());
    // The comparison covers title and tags. Toggling a chip leaves the set equal and skips the
    // rebuild, while going from "positive" to "negative" changes it. m_shownSet starts empty, so a
    // dialog without tags builds no chips at all.
    if (set != m_shownSet) {
        // Another tag set: its chips are built anew.
        m_shownSet = set;
        for (auto *old : m_chips->findChildren<FeedbackTagChip *>(QString(), Qt::FindDirectChildrenOnly)) {
            // Marked before it is retired, so the tagChips() call further down already skips it.
            old->setProperty("retired", true);
            ui::retireWidget(old);
        }
        if (set) {
            m_chipTitle->setText(set->title);
            // The callback takes its own copy of the tag, since the loop variable refers into a
            // local set that is gone by the time of a tap.
            for (const QString &tag : set->tags)
                m_chips->addWidget(new FeedbackTagChip(
                    tag, false, [this, tag] { toggleChip(tag); }, nullptr, m_time));
        }
    }
    // The same set: the chips stay (and keep the keyboard focus), only their marks change.
    for (FeedbackTagChip *chip : tagChips())
        chip->setSelected(m_selected.contains(chip->label()));
    // The chip title and this label stand in for each other. With the mixer context and
    // "positive", "What did you like most?" heads the chips and the label is hidden; without a
    // context the label shows "What was helpful?" instead.
    m_commentLabel->setVisible(!set);
    m_commentLabel->setText(resolvedTextareaLabel(m_signal));
    m_send->setEnabledForInput(m_signal.has_value());
    // A new set of chips can wrap to a different number of rows, so the row and then the card tell
    // their layouts that the size hint may have changed.
    m_chips->updateGeometry();
    updateGeometry();
}

void AskForFeedbackDialog::paintEvent(QPaintEvent *)
{
    paintAssistantDialogCard(this);
}

void AskForFeedbackDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Dismissing may take the dialog down, so the handler returns at once without touching it
        // again.
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<std::optional<AskForFeedbackResult>> AskForFeedbackDialog::show(QWidget *context,
                                                                             AskForFeedbackDialogConfig config,
                                                                             ui::KitTime time)
{
    // Shared between the callback and this coroutine, so it stays valid for whichever of them
    // finishes last. It starts as none, which is what the caller gets if the entry closes without
    // finish(), as with a press on the barrier.
    auto outcome = std::make_shared<std::optional<AskForFeedbackResult>>();
    // The callback needs the entry, but the entry exists only once the dialog has been presented,
    // so this holder is passed first and filled later. As a QPointer it turns null when the entry
    // is destroyed, and the callback then skips close().
    auto entryRef = std::make_shared<QPointer<ui::OverlayEntry>>();
    auto *dialog = new AskForFeedbackDialog(
        std::move(config),
        [outcome, entryRef](std::optional<AskForFeedbackResult> result) {
            *outcome = std::move(result);
            if (*entryRef)
                (*entryRef)->close();
        },
        nullptr, time);
    const AssistantLook &look = assistantLook();
    ui::OverlayEntry *entry = AssistantModal::present(context, dialog, {look.dialogMaxWidth, std::nullopt, look.dialogEdge});
    if (!entry)
        co_return std::nullopt;
    *entryRef = entry;
    // The comment takes the keyboard focus when the dialog opens.
    dialog->commentField()->setFocus(Qt::OtherFocusReason);
    // Waits for the entry rather than for the callback, so closing by any route resumes here. Only
    // `outcome` is read afterwards, as the dialog may be gone.
    QCoro::Task<void> closing = AssistantModal::closed(entry);
    co_await std::move(closing);
    co_return *outcome;
}

QCoro::Task<std::optional<AskForFeedbackResult>> FeedbackComposer::show(QWidget *context,
                                                                         std::optional<FeedbackContext> feedbackContext,
                                                                         QString question,
                                                                         std::optional<QString> placeholder,
                                                                         std::optional<QString> initialSignal,
                                                                         ui::KitTime time)
{
    AskForFeedbackDialogConfig config;
    // A blank question gets the default; any other is passed on with its surrounding spaces. The
    // button labels are not set here and keep their defaults from the configuration.
    config.question = question.trimmed().isEmpty() ? QString::fromLatin1(defaultQuestion) : std::move(question);
    config.placeholder = std::move(placeholder);
    config.initialSignal = std::move(initialSignal);
    config.feedbackContext = feedbackContext;
    QCoro::Task<std::optional<AskForFeedbackResult>> shown = AskForFeedbackDialog::show(context, std::move(config), time);
    co_return co_await std::move(shown);
}

// Neither show() raises this toast, so a caller that wants it after a sent result has to call it.
void showFeedbackThankYouToast()
{
    ui::VeskToastOptions options;
    options.type = ui::VeskToastType::success;
    ui::VeskToast::show(QStringLiteral("Thank you for the feedback!"), std::move(options));
}

} // namespace corvane
