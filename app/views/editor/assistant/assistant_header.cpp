/*
 * Builds the assistant panel's options button and menu, its welcome and error screens, the
 * support-article card and the rounded outline that can carry a moving gradient. The two menu
 * actions run as coroutines that hold a guarded pointer to the options widget and test it again
 * after a wait, because the widget can go while a dialog is open. The custom-painted widgets look
 * up the theme colours when they paint or build a brush instead of storing them. The card and the
 * moving outline take clock and timers from the KitTime they are given; their animation signals
 * request repaints, and the painting code reads the current values.
 */
#include "app/views/editor/assistant/assistant_header.h"

#include "app/services/app_logger.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/common/external_links.h"
#include "app/views/editor/assistant/assistant_look.h"
#include "app/views/editor/assistant/feedback_dialog.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

// ---- AssistantHeaderTrailing ------------------------------------------------------

AssistantHeaderTrailing::AssistantHeaderTrailing(EditorAssistantCubit *assistant, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_assistant(assistant), m_time(time)
{
    setObjectName(QStringLiteral("AssistantHeaderTrailing"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ui::VeskButtonConfig config;
    config.icon = ui::iconAsset(QStringLiteral("icon_dots_menu"));
    config.variant = ui::ButtonVariant::ghost;
    config.size = ui::ButtonSize::small;
    config.tooltip = QStringLiteral("Assistant options");
    // Capturing this directly is enough here, because the button is a child of this widget and is
    // destroyed with it.
    config.onPressed = [this] { openMenu(); };
    m_button = new ui::VeskButton(std::move(config), this, time);
    m_button->setObjectName(QStringLiteral("AssistantOptions"));
    m_button->setCursor(Qt::ArrowCursor);
    layout->addWidget(m_button);
}

// Closes whatever overlays are open before showing the menu anchored at the options button. The
// items do no work themselves; they start the two coroutines below.
void AssistantHeaderTrailing::openMenu()
{
    ui::OverlayManager::instance().dismissAll();
    ui::ActionItem feedback;
    feedback.label = QStringLiteral("Give feedback");
    feedback.icon = QStringLiteral("assets/icons/icon_give_feedback.svg");
    // The guard turns the tap into a no-op if this widget was destroyed while the menu was open.
    // The second item does the same.
    feedback.onTap = [self = LiveGuard(this)] {
        if (self)
            self->giveFeedback();
    };
    ui::ActionItem clear;
    clear.label = QStringLiteral("Clear conversation");
    clear.icon = QStringLiteral("assets/icons/icon_trash.svg");
    clear.destructive = true;
    clear.onTap = [self = LiveGuard(this)] {
        if (self)
            self->clearConversation();
    };
    ui::UIHelpers::showActionMenu({{feedback, clear}}, this, m_button);
}

// Starts a coroutine and returns at once. The guard is passed as a parameter, not captured,
// because parameters are copied into the coroutine frame, while captures live in the temporary
// lambda object, which is gone after the first suspension. Keep it that way when adding state.
void AssistantHeaderTrailing::giveFeedback()
{
    [](LiveGuard<AssistantHeaderTrailing> self) -> QCoro::Task<void> {
        QCoro::Task<std::optional<AskForFeedbackResult>> asking = FeedbackComposer::show(
            self.get(), FeedbackContext::assistant, QStringLiteral("How is the Assistant working?"), std::nullopt,
            std::nullopt, self->m_time);
        const std::optional<AskForFeedbackResult> result = co_await std::move(asking);
        // No result means the composer gave no answer. The order of the tests matters: self must
        // be known to be alive before m_assistant is read through it, and the assistant itself may
        // also have gone during the wait.
        if (!result || !self || !self->m_assistant)
            co_return;
        const QString key = QStringLiteral("assistant");
        // A missing comment or signal is sent as an empty string. The key "assistant" goes in
        // three places: as the key argument and as both values of the map.
        QCoro::Task<bool> sending = self->m_assistant->submitUserSignal(
            result->comment.value_or(QString()), result->signal.value_or(QString()), QStringLiteral("panel_menu"), key,
            QMap<QString, QString>{{QStringLiteral("panel"), key}, {QStringLiteral("feedback_key"), key}},
            result->tags);
        const bool sent = co_await std::move(sending);
        // Another wait has passed, so the guard is tested again; a failed submission shows no
        // toast.
        if (sent && self)
            showFeedbackThankYouToast();
    }(LiveGuard(this));
}

// Asks for confirmation, then has the assistant start a new conversation. It uses the same pattern
// as giveFeedback, with the guard as a coroutine parameter.
void AssistantHeaderTrailing::clearConversation()
{
    [](LiveGuard<AssistantHeaderTrailing> self) -> QCoro::Task<void> {
        ui::ConfirmSheetOptions options;
        options.cancelText = QStringLiteral("Cancel");
        options.isDestructive = true;
        QCoro::Task<std::optional<bool>> asking = ui::UIHelpers::showConfirmBottomSheet(
            self.get(), QStringLiteral("Clear Conversation"),
            QStringLiteral("This will clear the current conversation history. Your edits will not be affected."),
            QStringLiteral("Clear Conversation"), std::move(options));
        const std::optional<bool> confirmed = co_await std::move(asking);
        // An empty optional compares unequal to true, so this one test covers both a sheet closed
        // without an answer and an explicit refusal.
        if (confirmed != true || !self || !self->m_assistant)
            co_return;
        // From here the coroutine works on its own pointer and touches nothing after the wait, so
        // no further check of self is needed.
        QPointer<EditorAssistantCubit> assistant = self->m_assistant;
        QCoro::Task<void> clearing = assistant->startNewConversation();
        co_await std::move(clearing);
    }(LiveGuard(this));
}

// ---- AssistantAvatar and welcome ------------------------------------------------------

AssistantAvatar::AssistantAvatar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AssistantAvatar"));
    setFixedSize(side, side);
}

QColor AssistantAvatar::markColor(const ui::AppColorsExt &set)
{
    return set.brightness == ui::Brightness::dark ? assistantLook().markDark : assistantLook().markLight;
}

void AssistantAvatar::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(set.assistantRingGradient(box.center()));
    p.drawEllipse(box);
    // The full disc already holds the gradient; this second disc, inset by 1 px on each side,
    // covers its middle and leaves a 1 px ring.
    p.setBrush(set.assistantControlBase);
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    constexpr double mark = 20;
    // Half the leftover space on each side centres the 20 px mark: with a 40 px side the offset
    // would be 10.
    ui::paintIcon(p, QRectF((side - mark) / 2, (side - mark) / 2, mark, mark),
                  QStringLiteral("assets/podcast_details/assistant/assistant_mark.svg"), markColor(set));
}

AssistantWelcomeMessage::AssistantWelcomeMessage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AssistantWelcomeMessage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The children are created without a parent; adding them to the installed layout makes this
    // widget their owner.
    column->addWidget(new AssistantAvatar, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // The style is passed as a function of the colour set, not as a fixed style, so no theme
    // colour is frozen in this constructor.
    column->addWidget(new ui::KitText(
        QStringLiteral("What should we do with this podcast?"),
        [](const ui::AppColorsExt &s) { return ui::AppTextStyles::headerS(s.textPrimary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addSpacing(8);
    column->addWidget(new ui::KitText(
        QStringLiteral("Tell Quillo or start from a suggestion below"),
        [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.textSecondary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter));
}

// ---- AssistantErrorView ------------------------------------------------------------

namespace {

// The error-outline icon at 48 px in the error red.
class AssistantErrorGlyph final : public QWidget {
public:
    AssistantErrorGlyph() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::paintIcon(p, QRectF(rect()), QStringLiteral("assets/icons/icon_error_outline.svg"),
                      ui::AppColorsContext::colors(this).destructive);
    }
};

} // namespace

// A missing message and an empty one both become "Unknown error", so the view has some text under
// its heading. The equal stretches at the top and bottom of the column keep the content vertically
// centred.
AssistantErrorView::AssistantErrorView(std::optional<QString> message, std::function<void()> onRetry, QWidget *parent,
                                       ui::KitTime time)
    : QWidget(parent), m_message(message && !message->isEmpty() ? *message : QStringLiteral("Unknown error"))
{
    setObjectName(QStringLiteral("AssistantErrorView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new AssistantErrorGlyph, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(new ui::KitText(
        QStringLiteral("Connection failed"),
        [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodySemiBoldM(s.destructive); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addSpacing(8);
    column->addWidget(new ui::KitText(
        m_message, [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularXS(s.textSecondary); },
        ui::KitText::Mode::wrapped, Qt::AlignHCenter));
    column->addSpacing(16);
    ui::VeskButtonConfig retry;
    retry.label = QStringLiteral("Retry");
    retry.variant = ui::ButtonVariant::primary;
    retry.size = ui::ButtonSize::medium;
    retry.onPressed = std::move(onRetry);
    // Created without a parent; addWidget below hands it to this view.
    m_retry = new ui::VeskButton(std::move(retry), nullptr, time);
    m_retry->setObjectName(QStringLiteral("AssistantRetry"));
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// ---- SupportLinkCard -----------------------------------------------------------

namespace {

// heightForWidth and paintEvent both lay the card out from these metrics. A change to the layout
// must reach both, or the text no longer fits the height that was reserved.
constexpr double kSupportRailWidth = 64;
constexpr double kSupportPadding = 8;
constexpr double kSupportRadius = ui::corner::m;
constexpr double kSupportLineGap = 2;

ui::TextStyle supportTitleStyle(const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyMediumS(s.textPrimary); }
ui::TextStyle supportSummaryStyle(const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularXS(s.textSecondary); }
ui::TextStyle supportHostStyle(const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularXS(s.textDisabled); }

// Up to `maxLines` lines of `text` at `width`, the last one cut with an ellipsis.
QStringList supportWrappedLines(const QString &text, const QFont &font, double width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0)
        return lines;
    // The whole text is broken into lines, not just the first maxLines, so that the code below can
    // tell whether something is left over and has to be elided.
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (true) {
        // createLine returns an invalid line once the text is used up, which ends the loop.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.size() > maxLines) {
        const QString rest = QStringList(lines.mid(maxLines - 1)).join(QString());
        lines = lines.mid(0, maxLines - 1);
        lines << QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width);
    }
    // Trimming has to come after the join above; done earlier, it would remove the spaces at the
    // line breaks and run words together.
    for (QString &l : lines)
        l = l.trimmed();
    return lines;
}

} // namespace

SupportLinkCard::SupportLinkCard(SupportArticle article, QWidget *parent, ui::KitTime time)
    : ui::ClickableSurface(parent)
    , m_article(std::move(article))
    , m_entrance(time.clock, time.timers, assistantLook().cardEntrance)
    , m_hover(time.clock, time.timers, 0.0)
{
    setObjectName(QStringLiteral("SupportLinkCard"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSurfaceRole(QAccessible::Link);
    setSurfaceLabel(QStringLiteral("Support article: ") + m_article.title + QStringLiteral(". Opens ") + host()
                    + QStringLiteral(" in your browser."));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth only when the size policy has this flag; without it the
    // wrapped summary would not affect the card's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    syncFocusPolicy();
    // Both animations only request a repaint; paintEvent reads their current values.
    connect(&m_entrance, &ui::AnimationController::valueChanged, this, [this] { update(); });
    connect(&m_hover, &ui::AnimatedValue::valueChanged, this, [this] { update(); });
    m_entrance.forward(); // enters once
}

QString SupportLinkCard::host() const { return ExternalLinks::displayHost(m_article.url); }

// Adds up the same rows that paintEvent draws. At width 280 the text gets 280 - 64 - 16 = 200 px.
// If the title line were 20 px high and the others 16, a two-line summary would give 16 + 20 + (2
// + 32) + (2 + 16) = 88. Without a summary its gap is dropped too. The title and host count as one
// line each because they are elided, not wrapped. The result is rounded up and is at least 48.
int SupportLinkCard::heightForWidth(int width) const
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const double body = width - kSupportRailWidth - 2 * kSupportPadding;
    double h = 2 * kSupportPadding + supportTitleStyle(set).lineHeightPx();
    const QStringList summary =
        supportWrappedLines(m_article.summary, supportSummaryStyle(set).font(), body, 2);
    if (!summary.isEmpty())
        h += kSupportLineGap + summary.size() * supportSummaryStyle(set).lineHeightPx();
    h += kSupportLineGap + supportHostStyle(set).lineHeightPx();
    return int(std::ceil(std::max(h, 48.0)));
}

QSize SupportLinkCard::sizeHint() const { return {280, heightForWidth(280)}; }

// The fade starts only when the hover target really changes, so another state change does not
// restart it. The repaint is requested in either case.
void SupportLinkCard::stateChanged()
{
    const double target = isHovered() ? 1.0 : 0.0;
    if (m_hover.target() != target)
        m_hover.animateTo(target, assistantLook().hoverFade, ui::Curve::easeOut);
    update();
}

void SupportLinkCard::open()
{
    // Strict mode makes QUrl reject a malformed address, where the default tolerant mode would try
    // to repair it. Surrounding spaces are removed first so that they do not cause a rejection.
    const QUrl url(m_article.url.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return; // an unparsable url does nothing
    // Only the failed outcome is logged; other outcomes pass without a message.
    if (ExternalLinks::openOutsideLink(url) == ExternalLinks::OutsideLinkOutcome::failed)
        AppLogger::warning(QStringLiteral("SupportLinkCard - failed to open ") + m_article.url
                           + QStringLiteral(": the browser could not be launched"));
}

void SupportLinkCard::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The eased entrance value drives both opacity and offset: at t = 0.5 the card is half
    // transparent and 3 px below its final place. Both settings apply to everything painted after
    // them.
    const double t = ui::transformCurve(ui::Curve::easeOutCubic, m_entrance.value());
    p.setOpacity(t);
    p.translate(0, (1 - t) * 6);

    // The half-pixel inset puts the centre of the 1 px outline pen in the middle of the edge
    // pixels, so the line is sharp and is not cut off by the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, kSupportRadius, kSupportRadius);
    p.fillPath(outline, set.surface2);
    {
        // The rail, clipped to the card's inner corners.
        p.save();
        QPainterPath clip;
        // The clip starts at the inner edge of the outline stroke, with the radius reduced to
        // match. It must be undone by the restore below, since it would otherwise cut away the
        // outline drawn next.
        clip.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kSupportRadius - 1, kSupportRadius - 1);
        p.setClipPath(clip);
        const QRectF rail(0, 0, kSupportRailWidth, height());
        p.fillRect(rail, set.brandTint);
        // Hover enlarges the icon by up to 8 percent, so a 20 px edge would reach 21.6 px. The
        // rectangle is computed from the rail's centre, so the icon grows evenly in all
        // directions.
        const double side = ui::iconEdge(ui::VeskIconSize::regular) * (1 + 0.08 * m_hover.value());
        ui::paintIcon(p, QRectF(rail.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                      QStringLiteral("assets/icons/icon_link.svg"), set.brandOnSelection());
        p.restore();
    }
    p.setPen(QPen(ui::lerpColor(set.border, set.brandPrimary(), m_hover.value()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);

    const double x = kSupportRailWidth + kSupportPadding;
    // Equals the body width in heightForWidth, width - 64 - 16. If the two differed, the summary
    // could wrap into a different number of lines than the height allows for.
    const double w = width() - x - kSupportPadding;
    double y = kSupportPadding;
    // Draws one elided line at the current y and moves y down by that line's height, so the calls
    // below must run from top to bottom. It dereferences the style's colour, so a style passed
    // here must have one.
    auto line = [&](const QString &text, const ui::TextStyle &style) {
        p.setFont(style.font());
        p.setPen(*style.color);
        const QString shown = QFontMetricsF(style.font()).elidedText(text, Qt::ElideRight, w);
        p.drawText(QRectF(x, y, w, style.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += style.lineHeightPx();
    };
    line(m_article.title, supportTitleStyle(set));
    const ui::TextStyle summaryStyle = supportSummaryStyle(set);
    const QStringList summary = supportWrappedLines(m_article.summary, summaryStyle.font(), w, 2);
    if (!summary.isEmpty()) {
        y += kSupportLineGap;
        for (const QString &l : summary)
            line(l, summaryStyle);
    }
    y += kSupportLineGap;
    line(host(), supportHostStyle(set));
    // Painted last so that the ring lies on top of the card's fill, outline and text.
    paintKeyboardFocusRing(p, box, kSupportRadius);
}

// ---- PillBorder and the travelling outline --------------------------------------------

PillBorder::PillBorder(double borderRadius, std::optional<QColor> color, std::optional<QBrush> gradient, QWidget *child,
                       QWidget *parent)
    : QWidget(parent), m_radius(borderRadius), m_color(std::move(color)), m_gradient(std::move(gradient)), m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    // The 1 px margin leaves the edge uncovered by the child; that strip of the fill is the
    // visible outline.
    layout->setContentsMargins(1, 1, 1, 1);
    if (child)
        layout->addWidget(child);
    // The shadow falls outside the outline, where this widget cannot paint.
    ui::ShadowCaster *caster = ui::ShadowCaster::of(this);
    caster->setShadows({assistantLook().outlineShadow});
    caster->setRadius(m_radius);
}

// Replaces both values together, so passing std::nullopt clears the old one. When both are set,
// paintEvent uses the gradient; when neither is, it fills nothing.
void PillBorder::setFill(std::optional<QColor> color, std::optional<QBrush> gradient)
{
    m_color = std::move(color);
    m_gradient = std::move(gradient);
    update();
}

void PillBorder::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_child)
        return;
    // The child is clipped to the inner rounded box, so the fill shows as a 1 px outline.
    QPainterPath inner;
    // The inner corner runs 1 px inside the outer one, so its radius is 1 smaller, 11 for an outer
    // 12; the lower bound keeps it from going negative for radii below 1.
    const double r = std::max(0.0, m_radius - 1);
    // The path is in the child's own coordinates, which is why it starts at 0, 0. A 100 by 40
    // border gives a 98 by 38 mask.
    inner.addRoundedRect(QRectF(0, 0, width() - 2, height() - 2), r, r);
    m_child->setMask(QRegion(inner.toFillPolygon().toPolygon()));
}

void PillBorder::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    if (m_gradient)
        p.setBrush(*m_gradient);
    else if (m_color)
        p.setBrush(*m_color);
    else
        p.setBrush(Qt::NoBrush);
    // Fills the whole rounded box, not just a line; the masked child on top hides everything but
    // the edge.
    p.drawRoundedRect(box, m_radius, m_radius);
}

AiAnimatedGradientBorder::AiAnimatedGradientBorder(QWidget *child, double borderRadius, QWidget *parent,
                                                   ui::KitTime time)
    : PillBorder(borderRadius, std::nullopt, std::nullopt, child, parent)
    , m_controller(time.clock, time.timers, assistantLook().gradientPeriod)
{
    setObjectName(QStringLiteral("AiAnimatedGradientBorder"));
    connect(&m_controller, &ui::AnimationController::valueChanged, this, [this] { tick(); });
    m_controller.repeat();
    // Sets the first brush at once, because the base class was given no fill and would paint
    // nothing until the controller's first change.
    tick();
}

// Builds a gradient one widget width long, moved right by phase widths and repeated. At width 200
// and phase 0.25 it runs from 50 to 250, and the repeat fills 0 to 50 with the end of the previous
// period. First and last stop share a colour, so no seam shows between periods, and phase 1 looks
// like phase 0, so the loop does not jump. The minimum length of 1 avoids a zero-length gradient
// before the widget has a width.
QLinearGradient AiAnimatedGradientBorder::gradientFor(const ui::AppColorsExt &set, double width, double phase)
{
    const auto &stops =
        set.brightness == ui::Brightness::dark ? assistantLook().gradientDark : assistantLook().gradientLight;
    const double shift = width * phase;
    QLinearGradient gradient(QPointF(shift, 0), QPointF(shift + std::max(width, 1.0), 0));
    gradient.setSpread(QGradient::RepeatSpread);
    gradient.setColorAt(0, stops[0]);
    gradient.setColorAt(1.0 / 3, stops[1]);
    gradient.setColorAt(2.0 / 3, stops[2]);
    gradient.setColorAt(1, stops[0]);
    return gradient;
}

// Rebuilds the brush from the current theme, width and phase; setFill then requests the repaint.
void AiAnimatedGradientBorder::tick()
{
    setFill(std::nullopt, QBrush(gradientFor(ui::AppColorsContext::colors(this), width(), m_controller.value())));
}

bool AiAnimatedGradientBorder::event(QEvent *event)
{
    // The base class handles the event first, so on a resize the child's mask is already updated
    // when the new brush is set.
    const bool handled = PillBorder::event(event);
    // After an update (shown again, resized, a new theme) it runs again if it stopped.
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize || event->type() == QEvent::PaletteChange) {
        // A cycle that is still running is left alone, so a resize or theme change does not
        // disturb its phase.
        if (!m_controller.isRepeating())
            m_controller.repeat();
        // Fits the brush to the new width or theme now, without waiting for the controller's next
        // change.
        tick();
    }
    return handled;
}

} // namespace corvane
