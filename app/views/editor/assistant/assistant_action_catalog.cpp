/*
 * Sorts the options of an assistant request into titled sections, shows them as chips in a panel
 * above an anchor rectangle, and sends the chosen one back. buildSections() yields plain values;
 * the popup builds the catalogue from them, or a short text when there are none. A choice travels
 * from chip to section view to catalogue to submitOption(), which fades the panel out before it
 * submits the answer and calls onDismiss. m_closing admits a single outcome, choice or dismissal,
 * and m_afterFade holds the work that waits for the fade. The caption line at the end is
 * independent of the popup.
 */
#include "app/views/editor/assistant/assistant_action_catalog.h"

#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/editor/assistant/assistant_look.h"
#include "app/views/editor/assistant/assistant_question_block.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace corvane {

namespace {

// The texts are compared whole and case-sensitively with an option's label or id, so a reworded
// option falls out of its category. title and icon point at string literals, which live as long as
// the program.
struct ActionCategory {
    const char *title;
    const char *icon;
    QStringList texts;
};

// editingCleanup, speechEnhancement, contentCreation, in that order.
const std::array<ActionCategory, 3> &actionCategories()
{
    // Built once, on first use. iconForPrompt() picks entries by position and buildSections()
    // emits sections in this order, so moving an entry changes both the icons and the order on
    // screen.
    static const std::array<ActionCategory, 3> categories{{
        {"Editing & Cleanup", "assets/icons/icon_cut.svg",
         {QStringLiteral("Trim the beginning and end"), QStringLiteral("Remove filler words"),
          QStringLiteral("Remove false starts"), QStringLiteral("Remove retakes"),
          QStringLiteral("Remove bad or offensive words"), QStringLiteral("Remove off-topic parts"),
          QStringLiteral("Remove repeated explanations"), QStringLiteral("Make sentences clearer and shorter")}},
        {"Speech Enhancement", "assets/icons/icon_speech_enhancement.svg",
         {QStringLiteral("Smooth out speech mistakes")}},
        {"Content Creation", "assets/icons/icon_content_creation.svg",
         {QStringLiteral("Create a short highlight"), QStringLiteral("Create a short highlight clip")}},
    }};
    return categories;
}

// Stands for whatever fits no category: a blank or unmatched prompt, and the leftover options of a
// single question.
const char *const kMagicWand = "assets/icons/icon_magic_wand.svg";

// A section's icon and title over its chips.
class CatalogSectionView final : public QWidget {
public:
    CatalogSectionView(const AssistantActionCatalogSection &section, std::function<void(const QString &)> onSelect)
    {
        setObjectName(QStringLiteral("AssistantActionCatalogSection"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The gaps are added by hand because they differ: 8 under the heading, 4 between chips,
        // none before the first chip.
        column->setSpacing(0);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        auto *icon = new ui::VeskIcon(section.iconAsset, ui::VeskIconSize::small);
        icon->setObjectName(QStringLiteral("AssistantActionCatalogIcon"));
        head->addWidget(icon, 0, Qt::AlignVCenter);
        m_iconView = icon;
        auto *title = new ui::KitText(
            section.title, [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyMediumS(s.textPrimary); });
        title->setObjectName(QStringLiteral("AssistantActionCatalogTitle"));
        head->addWidget(title, 1, Qt::AlignVCenter);
        column->addLayout(head);
        column->addSpacing(8);
        for (int i = 0; i < section.options.size(); ++i) {
            if (i > 0)
                column->addSpacing(4);
            // The id is copied because `section` refers to the caller's object, while the chip's
            // callback runs long after this constructor has returned.
            const QString id = section.options[i].id;
            column->addWidget(new AssistantSuggestionChip(section.options[i].label, false, [onSelect, id] {
                onSelect(id);
            }));
        }
    }

protected:
    bool event(QEvent *event) override
    {
        // The icon takes the primary text colour of the current theme. The
        // section is polished inside its scroll view before the popup reaches
        // the window, so it looks again when shown there.
        const QEvent::Type type = event->type();
        if (type == QEvent::Polish || type == QEvent::Show || type == QEvent::PaletteChange
            || type == ui::ThemeChangeEvent::type())
            m_iconView->setColor(ui::AppColorsContext::colors(this).textPrimary);
        // The event is only observed above; the base class still has to handle it.
        return QWidget::event(event);
    }

private:
    // Becomes a child of this section through the layout, so Qt deletes it. event() uses it
    // without a null check, so it must be set before the section can be polished or shown.
    ui::VeskIcon *m_iconView;
};

// Paints the rounded surface and border behind the catalogue. The scroll view and the catalogue
// turn their own background fill off so that this shows between the chips.
class CatalogPanel final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards puts the 1-pixel pen on pixel centres: a panel 300 wide is stroked
        // from 0.5 to 299.5, so the border is neither blurred nor cut at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(set.border, 1));
        p.setBrush(set.surface1);
        p.drawRoundedRect(box, ui::corner::xl, ui::corner::xl);
    }
};

} // namespace

// ---- Sections ------------------------------------------------------------------

QString AssistantActionCatalogLayout::iconForPrompt(const std::optional<QString> &prompt)
{
    // Keywords are tested on the trimmed, lower-cased prompt and the first hit wins: "Edit my
    // speech" gets the speech icon, because speech is tested before edit. A missing prompt counts
    // as a blank one.
    const QString text = prompt.value_or(QString()).trimmed().toLower();
    if (text.isEmpty())
        return QString::fromLatin1(kMagicWand);
    if (text.contains(QLatin1String("speech")))
        return QString::fromLatin1(actionCategories()[1].icon);
    if (text.contains(QLatin1String("content")) || text.contains(QLatin1String("creation")))
        return QString::fromLatin1(actionCategories()[2].icon);
    if (text.contains(QLatin1String("edit")) || text.contains(QLatin1String("cleanup")))
        return QString::fromLatin1(actionCategories()[0].icon);
    return QString::fromLatin1(kMagicWand);
}

// Questions and options keep their given order within a section, and a section without options is
// never emitted. An empty result is therefore the popup's sign to show its empty text. Each
// section carries its question's id, which the answer needs later.
QList<AssistantActionCatalogSection>
AssistantActionCatalogLayout::buildSections(const std::optional<AskUserRequest> &request)
{
    QList<AssistantActionCatalogSection> sections;
    if (!request)
        return sections;
    // The count includes questions without options, so two questions of which one is empty still
    // take this path and give one section under the other's prompt, without the fixed categories.
    if (request->questions.size() > 1) {
        for (const AskUserQuestion &q : request->questions) {
            if (q.options.isEmpty())
                continue;
            // A prompt of spaces only becomes "Actions" here and gets the magic wand too, since
            // iconForPrompt() trims as well.
            const QString prompt = q.prompt.value_or(QString()).trimmed();
            sections << AssistantActionCatalogSection{prompt.isEmpty() ? QStringLiteral("Actions") : prompt,
                                                      iconForPrompt(q.prompt), q.id, q.options};
        }
        return sections;
    }
    const AskUserQuestion *q = request->firstQuestion();
    if (!q || q->options.isEmpty())
        return sections;
    const auto &categories = actionCategories();
    // One bucket per category, under the same index as the table, so the sections follow the table
    // and not the order in which the options arrive.
    std::array<QList<AskUserOption>, 3> placed;
    QList<AskUserOption> rest;
    for (const AskUserOption &o : q->options) {
        // The first matching category takes the option, so it is placed once. Options "Translate",
        // "Smooth out speech mistakes" and "Remove retakes" end up as Editing & Cleanup, Speech
        // Enhancement and Actions, with one chip each.
        bool done = false;
        for (size_t c = 0; c < categories.size() && !done; ++c)
            if (categories[c].texts.contains(o.label) || categories[c].texts.contains(o.id)) {
                placed[c] << o;
                done = true;
            }
        if (!done)
            rest << o;
    }
    for (size_t c = 0; c < categories.size(); ++c)
        if (!placed[c].isEmpty())
            sections << AssistantActionCatalogSection{QString::fromLatin1(categories[c].title),
                                                      QString::fromLatin1(categories[c].icon), q->id, placed[c]};
    // Unmatched options are kept, not dropped; when nothing matches, this is the only section.
    if (!rest.isEmpty())
        sections << AssistantActionCatalogSection{QStringLiteral("Actions"), QString::fromLatin1(kMagicWand), q->id, rest};
    return sections;
}

// ---- The catalogue view --------------------------------------------------------------

AssistantActionsCatalogView::AssistantActionsCatalogView(QList<AssistantActionCatalogSection> sections,
                                                         OnSelect onSelect, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AssistantActionsCatalogView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // A chip reports only an option id, while the receiver also needs the question id and the
    // option values. Each callback therefore holds its own copy of its section, which outlives the
    // list passed in.
    for (const AssistantActionCatalogSection &section : sections)
        column->addWidget(new CatalogSectionView(section, [onSelect, section](const QString &id) {
            if (onSelect)
                onSelect(section, id);
        }));
}

QList<AssistantSuggestionChip *> AssistantActionsCatalogView::chips() const
{
    // The search goes through the whole subtree, so it reaches the chips inside the section views.
    // They come in the order they were added, top to bottom, and moveCurrent() counts on that.
    return findChildren<AssistantSuggestionChip *>();
}

// True means the key was a list key, not that the focus moved. With no chip to go to it still
// returns true, so the caller accepts the key and the scroll view does not scroll by it.
bool AssistantActionsCatalogView::moveCurrent(int key, const QWidget *from)
{
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End)
        return false;
    QList<AssistantSuggestionChip *> rows;
    // Only chips that Tab could reach take part. Visibility is asked relative to the catalogue, so
    // a popup that is not on screen yet does not empty the list.
    for (AssistantSuggestionChip *chip : chips())
        if ((chip->focusPolicy() & Qt::TabFocus) && chip->isEnabled() && chip->isVisibleTo(this))
            rows << chip;
    if (rows.isEmpty())
        return true;
    const int last = int(rows.size()) - 1;
    // The action that holds the keys, or holds the control that has them (a
    // link in its label).
    int at = -1;
    for (int i = 0; i < rows.size() && at < 0; ++i)
        if (from && (rows[i] == from || rows[i]->isAncestorOf(from)))
            at = i;
    // With five chips, Down on index 4 stays at 4 and Up on 0 stays at 0; with no current chip Up
    // gives 4 and Down 0. Home matches no branch and keeps this 0.
    int next = 0;
    if (key == Qt::Key_End || (key == Qt::Key_Up && at < 0))
        next = last;
    else if (key == Qt::Key_Down)
        next = at < 0 ? 0 : std::min(at + 1, last);
    else if (key == Qt::Key_Up)
        next = std::max(at - 1, 0);
    AssistantSuggestionChip *to = rows[next];
    to->setFocus(Qt::TabFocusReason);
    // Only the nearest enclosing scroll area is moved. Without one the focus still changes and
    // nothing scrolls.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            // The first action of a section brings its heading into sight too.
            QWidget *section = to->parentWidget();
            // findChild() returns the section's first chip, so this holds when the target heads
            // its section. The heading is brought into view first and the chip last, so the chip
            // wins when both do not fit.
            if (section && section != this && section->findChild<AssistantSuggestionChip *>() == to) {
                const QPoint top = section->mapTo(this, QPoint(0, 0));
                area->ensureVisible(top.x(), top.y(), 0, 0);
            }
            area->ensureWidgetVisible(to, 0, 0);
            break;
        }
    return true;
}

// A key that the focused chip leaves unhandled bubbles up to here, so the focus widget is the chip
// or something inside it. The keypad modifier is not in the mask, so keypad arrows count as plain
// ones.
void AssistantActionsCatalogView::keyPressEvent(QKeyEvent *event)
{
    // Taken here, before the scroll view around the catalogue would scroll
    // by the same keys.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier))
        && moveCurrent(event->key(), QApplication::focusWidget())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QStringList AssistantActionsCatalogView::sectionTitles() const
{
    QStringList titles;
    // The headings are found by the object name that CatalogSectionView gives them; renaming it
    // there would leave this list empty.
    for (auto *title : findChildren<ui::KitText *>(QStringLiteral("AssistantActionCatalogTitle")))
        titles << title->text();
    return titles;
}

// ---- The popup --------------------------------------------------------------------

AssistantActionsPopup::AssistantActionsPopup(AssistantActionsPopupConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time), m_fade(time.clock, time.timers, assistantLook().popupFade)
{
    setObjectName(QStringLiteral("AssistantActionsPopup"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new CatalogPanel;
    // The panel is a child without a layout around it; placePanel() alone decides its position and
    // size.
    m_panel->setParent(this);
    m_panel->setObjectName(QStringLiteral("AssistantActionsPanel"));
    auto *panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(16, 16, 16, 16);
    const QList<AssistantActionCatalogSection> sections = AssistantActionCatalogLayout::buildSections(m_config.request);
    // Without sections m_catalog stays null, which placePanel(), keyPressEvent() and
    // showsEmptyText() all read as "no catalogue".
    if (sections.isEmpty()) {
        panelColumn->addWidget(new ui::KitText(
            QStringLiteral("No actions available yet."),
            [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.textSecondary); },
            ui::KitText::Mode::wrapped));
    } else {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("AssistantActionsScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from action to action
        m_catalog = new AssistantActionsCatalogView(
            sections, [this](const AssistantActionCatalogSection &section, const QString &id) { submitOption(section, id); });
        for (AssistantSuggestionChip *chip : m_catalog->chips())
            chip->setLinkActions(m_config.links);
        // setWidget() takes ownership and switches the widget's autoFillBackground on, so the next
        // line has to come after it.
        scroll->setWidget(m_catalog);
        m_catalog->setAutoFillBackground(false); // the panel's surface shows through
        panelColumn->addWidget(scroll);
    }
    m_opacity = new QGraphicsOpacityEffect(m_panel);
    m_opacity->setOpacity(0);
    m_panel->setGraphicsEffect(m_opacity);
    // The controller's value is eased here on its way to the effect. The effect covers only the
    // panel, so update() is needed for the shadow, which the popup paints itself.
    connect(&m_fade, &ui::AnimationController::valueChanged, this, [this] {
        m_opacity->setOpacity(ui::transformCurve(ui::Curve::easeIn, m_fade.value()));
        update();
    });
    connect(&m_fade, &ui::AnimationController::statusChanged, this, [this](ui::AnimationStatus status) {
        // Opening the popup ends in another status, so only a finished reverse run with work
        // waiting gets past this. The function moves to a local first, because it may destroy the
        // popup and its members while running.
        if (status != ui::AnimationStatus::dismissed || !m_afterFade)
            return;
        const auto next = std::move(m_afterFade);
        m_afterFade = nullptr;
        next(); // may remove the popup
    });
    m_fade.forward();
}

AssistantActionsPopup::~AssistantActionsPopup() = default;

double AssistantActionsPopup::opacity() const { return m_opacity->opacity(); }

QRect AssistantActionsPopup::panelGeometry() const { return m_panel->geometry(); }

// Returns null without a context or an overlay host for its window; no popup is made then, and
// onDismiss is not called.
ui::OverlayEntry *AssistantActionsPopup::show(QWidget *context, AssistantActionsPopupConfig config, ui::KitTime time)
{
    QWidget *window = context ? context->window() : nullptr;
    ui::OverlayHost *host = window ? ui::OverlayHost::install(window) : nullptr;
    if (!host)
        return nullptr;
    auto *popup = new AssistantActionsPopup(std::move(config), nullptr, time);
    ui::OverlayEntry *entry = host->insert(popup, ui::OverlayLayer::popover, true);
    ui::ThemeManager::adoptWindowChild(popup);
    // Qualified because the static show() of this class hides QWidget::show().
    popup->QWidget::show();
    // Comes after the insertion, since mapping the global anchor needs the popup's real place in
    // the window.
    popup->placePanel();
    // The popup holds the keys while open (Escape closes it, Tab walks its
    // actions) and hands them back to where they were when it goes.
    entry->setModal(ui::OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::PopupFocusReason);
    return entry;
}

void AssistantActionsPopup::placePanel()
{
    QRect anchor = m_config.anchorRect;
    anchor.moveTopLeft(mapFromGlobal(anchor.topLeft()));
    const int width = std::max(0, anchor.width());
    m_panel->setFixedWidth(width);
    // A widget whose height does not depend on its width reports no positive value here, and its
    // size hint is used instead.
    const int natural = m_panel->heightForWidth(width) > 0 ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    int contentHeight = natural;
    if (m_catalog) {
        // The catalogue's own height plus the panel's margins; beyond the cap it scrolls.
        const int inner = width - 32;
        const int catalogHeight =
            m_catalog->hasHeightForWidth() ? m_catalog->heightForWidth(inner) : m_catalog->sizeHint().height();
        contentHeight = catalogHeight + 32;
    }
    // The panel grows upwards from a fixed bottom edge 8 above the input. With the anchor's top at
    // 700, a catalogue 300 high gives 332 with margins and spans y 360 to 692; one 600 high would
    // need 632, is cut to 460 and scrolls.
    const int height = std::min(contentHeight, maxHeight);
    const int bottom = anchor.top() - gapAbove;
    m_panel->setGeometry(anchor.left(), bottom - height, width, height);
}

void AssistantActionsPopup::resizeEvent(QResizeEvent *) { placePanel(); }

void AssistantActionsPopup::paintEvent(QPaintEvent *)
{
    // The panel's soft shadow, fading with it.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Taken from the effect and not from the controller, so the shadow has the same eased opacity
    // as the panel.
    p.setOpacity(m_opacity->opacity());
    ui::ShadowPainter::paint(p, QRectF(m_panel->geometry()), 12, ui::AppColorsContext::colors(this).elevationShadow());
}

void AssistantActionsPopup::fadeOutThen(std::function<void()> next)
{
    // Stored before the reversal starts, because the status handler in the constructor picks it up
    // from this member.
    m_afterFade = std::move(next);
    // At zero there is nothing to fade back, so the work runs at once. It may remove the popup,
    // hence the return without touching a member again.
    if (m_fade.value() <= 0) {
        const auto run = std::move(m_afterFade);
        m_afterFade = nullptr;
        run();
        return;
    }
    m_fade.reverse();
}

void AssistantActionsPopup::submitOption(const AssistantActionCatalogSection &section, const QString &optionId)
{
    if (m_closing)
        return; // a second choice during the fade is ignored
    m_closing = true;
    // An option without a value adds nothing, so the list may be empty while the id is still
    // submitted.
    QList<QJsonObject> values;
    for (const AskUserOption &o : section.options)
        if (o.id == optionId && o.value)
            values << *o.value;
    const QString requestId = m_config.request ? m_config.request->id : QString();
    const QString questionId = section.questionId;
    fadeOutThen([this, questionId, optionId, values, requestId] {
        // Submitting can lead to the popup's removal, so the guard is asked before m_config is
        // read again. If the assistant went away during the fade, no answer is sent, but the popup
        // is still dismissed.
        const LiveGuard guard(this);
        if (m_config.assistant)
            m_config.assistant->submitAskUserAnswer(questionId, {optionId}, values, requestId);
        if (!guard)
            return;
        // Called through a local copy, because the call may delete the popup and the stored
        // function with it.
        const auto dismiss = m_config.onDismiss;
        if (dismiss)
            dismiss();
    });
}

void AssistantActionsPopup::handleDismiss()
{
    // Once a choice is fading out, Escape or a press outside changes nothing and the choice still
    // goes through.
    if (m_closing)
        return;
    m_closing = true;
    fadeOutThen([this] {
        const auto dismiss = m_config.onDismiss;
        if (dismiss)
            dismiss();
    });
}

void AssistantActionsPopup::mousePressEvent(QMouseEvent *event)
{
    // Accepted wherever it lands, so the press does not travel on to a parent; inside the panel it
    // has no further effect.
    event->accept();
    if (!m_panel->geometry().contains(event->position().toPoint()))
        handleDismiss();
}

void AssistantActionsPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        handleDismiss();
        return;
    }
    // The popup itself holds the keys until an action has them: the arrows
    // start at the first or the last.
    if (m_catalog && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier))
        && m_catalog->moveCurrent(event->key(), nullptr)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- The caption line -----------------------------------------------------------------

SuggestedActionsDivider::SuggestedActionsDivider(std::optional<QString> title, QWidget *parent)
    : QWidget(parent), m_caption(title && !title->isEmpty() ? *title : QStringLiteral("Suggested actions"))
{
    setObjectName(QStringLiteral("SuggestedActionsDivider"));
    // The divider stretches to the width it is offered, while its height stays at the one text
    // line from sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SuggestedActionsDivider::sizeHint() const
{
    return {200, int(std::ceil(ui::AppTextStyles::bodyRegularXS().lineHeightPx()))};
}

void SuggestedActionsDivider::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    ui::TextStyle style = ui::AppTextStyles::bodyRegularXS(set.textSecondary);
    style.size = 12;
    const QFont font = style.font();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(m_caption);
    // Each line gets half of what the caption and two gaps of 8 leave. At width 300 and a caption
    // of 100, that is 92: the text runs from 100 to 200 and the right line starts at 208. A
    // caption too wide gives 0, and the lines vanish.
    const double line = std::max(0.0, (width() - textWidth - 16) / 2);
    // Rounded down so the 1-pixel line fills a single pixel row: height 17 gives y 8, not 8.5.
    const double y = std::floor(height() / 2.0);
    p.fillRect(QRectF(0, y, line, 1), set.border);
    p.fillRect(QRectF(width() - line, y, line, 1), set.border);
    p.setFont(font);
    p.setPen(set.textSecondary);
    p.drawText(QRectF(line + 8, 0, textWidth + 1, height()), Qt::AlignCenter, m_caption);
}

} // namespace corvane
