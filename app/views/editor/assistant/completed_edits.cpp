/*
 * Turns the finished tool runs of an assistant turn into numbered, categorised edit rows, and lets
 * the user apply or discard pending edits. CompletedEditsExtraction filters the runs, words each
 * one and groups them. The inline section shows the first rows in an expandable card, and its
 * popup shows the whole list. Both number rows through the same grouping step, but the section
 * cuts its list before grouping. Section and trigger share one expand controller, so it has to
 * outlive the widgets that hold a reference to it. The edit bar is separate: it reads its
 * callbacks from a config that the host can replace while the bar is in use.
 */
#include "app/views/editor/assistant/completed_edits.h"

#include "app/state/assistant/editor_text_utils.h"
#include "app/views/editor/assistant/assistant_look.h"
#include "app/views/editor/assistant/assistant_modal.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

namespace {

// Strings pass unchanged, and numbers and booleans are written out. Null, arrays and objects give
// an empty string, which callers treat as no text.
QString completedEditValueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers lose the floating-point form: 3.0 gives "3" and 2.5 gives "2.5". The bound
        // keeps the cast inside qint64 and sends infinities and values from 1e15 up to the double
        // formatting.
        return d == std::floor(d) && std::abs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// The text of an argument or result entry; absent or null give none.
std::optional<QString> completedEditEntry(const QJsonObject &object, const char *key)
{
    // A missing key reads as Undefined, which is distinct from a stored null. Both become nullopt
    // here, so value_or in the callers can move on to the next key. An empty string is still a
    // present entry.
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return completedEditValueText(v);
}

} // namespace

// ---- Extraction ----------------------------------------------------------------

QString CompletedEditsExtraction::categoryForTool(const QString &name)
{
    // The first match wins, so the order of the tests matters. A tool named "remove_filler_words"
    // matches both this test and the next one, and it has to land under filler words.
    if (name.contains(QLatin1String("filler")))
        return QStringLiteral("Filler Word Removal");
    if (name.contains(QLatin1String("delete")) || name.contains(QLatin1String("remove")))
        return QStringLiteral("Content Removal");
    if (name.contains(QLatin1String("replace")))
        return QStringLiteral("Text Replacement");
    if (name.contains(QLatin1String("speaker")))
        return QStringLiteral("Speaker Changes");
    if (name.contains(QLatin1String("trim")) || name.contains(QLatin1String("top_and_tail")))
        return QStringLiteral("Top and Tail");
    // This fallback is also a signal: build() drops runs in this category, so a tool whose name
    // matches none of the tests above gets no row.
    return QStringLiteral("Edits");
}

// Tries the sources from most to least specific: the result's own description, a sentence made
// from the arguments, then the general result summary. An empty return makes build() leave the run
// out.
QString CompletedEditsExtraction::description(const ToolExecution &execution)
{
    const QJsonObject result = execution.result.value_or(QJsonObject());
    const QJsonObject &args = execution.arguments;
    const QString &name = execution.toolName;
    // Presence alone decides. A description that is null or an object yields empty text and still
    // ends the search here.
    if (result.contains(QLatin1String("description")))
        return completedEditValueText(result.value(QLatin1String("description")));
    if (name.contains(QLatin1String("delete")) || name.contains(QLatin1String("remove"))) {
        // The snippet is used only when target_text is absent or null. A target_text that is
        // present but empty leaves the target empty, and the code goes on to the later sources.
        const QString target = completedEditEntry(args, "target_text")
                                   .value_or(completedEditEntry(args, "target_snippet").value_or(QString()));
        if (!target.isEmpty()) {
            // The count stays text, so the singular test below compares with "1". A deleted_count
            // of 3 and the target "um" give: Removed "um" (3 occurrences). With neither count in
            // the result, one occurrence is assumed.
            const QString count = completedEditEntry(result, "deleted_count")
                                      .value_or(completedEditEntry(result, "occurrences_found").value_or(QStringLiteral("1")));
            return QStringLiteral("Removed \"") + target + QStringLiteral("\" (") + count
                   + (count == QLatin1String("1") ? QStringLiteral(" occurrence)") : QStringLiteral(" occurrences)"));
        }
    }
    if (name.contains(QLatin1String("replace"))) {
        const QString target = completedEditEntry(args, "target_text").value_or(QString());
        // A missing replacement reads as an empty one, so the row ends in: with "".
        if (!target.isEmpty())
            return QStringLiteral("Replaced \"") + target + QStringLiteral("\" with \"")
                   + completedEditEntry(args, "replacement_text").value_or(QString()) + QStringLiteral("\"");
    }
    return EditorTextUtils::getToolResultSummary(result);
}

// Keeps the order of the executions. A run needs a result that carries a group, a known category
// and a non-empty text to become an edit.
QList<CompletedEdit> CompletedEditsExtraction::build(const QList<ToolExecution> &executions)
{
    QList<CompletedEdit> edits;
    for (const ToolExecution &e : executions) {
        // Running and failed runs have nothing to list. The last test also guarantees that
        // e.result can be dereferenced below.
        if (e.isRunning() || e.error || !e.result)
            continue;
        // Either form marks the run as having produced grouped edits: a single id that is not
        // null, or an array of ids with at least one element. An empty array does not count.
        const QJsonValue groupId = e.result->value(QLatin1String("group_id"));
        const QJsonValue groupIds = e.result->value(QLatin1String("group_ids"));
        const bool staged = (!groupId.isUndefined() && !groupId.isNull())
                            || (groupIds.isArray() && !groupIds.toArray().isEmpty());
        if (!staged)
            continue;
        const QString category = categoryForTool(e.toolName);
        if (category == QLatin1String("Edits"))
            continue;
        const QString text = description(e);
        if (text.isEmpty())
            continue;
        edits << CompletedEdit{category, text};
    }
    return edits;
}

// Categories keep the order in which they first appear, and edits keep their order within a
// category. Edits of categories A, B, A become A with rows 1 and 2, then B with row 3.
QList<CompletedEditGroupRows> CompletedEditsExtraction::group(const QList<CompletedEdit> &edits)
{
    QList<CompletedEditGroupRows> groups;
    for (const CompletedEdit &edit : edits) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const CompletedEditGroupRows &g) { return g.category == edit.category; });
        // Appending may invalidate the iterator, so it is used only in the branch that appends
        // nothing to groups.
        if (it == groups.end())
            groups << CompletedEditGroupRows{edit.category, {edit}, 1};
        else
            it->edits << edit;
    }
    // Numbering needs a second pass, because a group's start depends on the final sizes of the
    // groups before it.
    int start = 1;
    for (CompletedEditGroupRows &g : groups) {
        g.startIndex = start;
        start += int(g.edits.size());
    }
    return groups;
}

// ---- Rows and groups -----------------------------------------------------------

CompletedEditItem::CompletedEditItem(int number, QString description, std::optional<QColor> numberColor,
                                     std::optional<QColor> textColor, QWidget *parent)
    : QWidget(parent), m_number(number), m_description(std::move(description))
{
    setObjectName(QStringLiteral("CompletedEditItem"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Returns a style function rather than a finished style, so the default colour is taken from
    // whichever colour set the text is given. The optional colour is captured by value because the
    // function outlives this constructor.
    auto styleFor = [](std::optional<QColor> colour) {
        return [colour](const ui::AppColorsExt &s) {
            return ui::AppTextStyles::bodyRegularS(colour.value_or(s.textSecondary));
        };
    };
    auto *number_ = new ui::KitText(QString::number(number) + QLatin1Char('.'), styleFor(numberColor));
    number_->setFixedWidth(24);
    row->addWidget(number_, 0, Qt::AlignTop);
    row->addWidget(new ui::KitText(m_description, styleFor(textColor), ui::KitText::Mode::wrapped), 1);
}

// The caller supplies the first number, which lets numbering run on from one group to the next.
CompletedEditGroup::CompletedEditGroup(QList<CompletedEdit> edits, int startIndex, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CompletedEditGroup"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (int i = 0; i < edits.size(); ++i)
        column->addWidget(new CompletedEditItem(startIndex + i, edits[i].description));
}

// ---- The full list ----------------------------------------------------------------

CompletedEditsPopup::CompletedEditsPopup(QList<CompletedEdit> edits, std::function<void()> onClose, QWidget *parent,
                                         ui::KitTime time)
    : QWidget(parent), m_edits(std::move(edits)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("CompletedEditsPopup"));
    // Escape reaches keyPressEvent only while the popup or a child that ignores the key has focus,
    // so the popup must be able to take focus itself. show() gives it focus after presenting.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);
    auto *header = new QHBoxLayout;
    header->addWidget(new ui::KitText(
                          headerText(), [](const ui::AppColorsExt &s) { return ui::AppTextStyles::headerS(s.textPrimary); }),
                      1, Qt::AlignVCenter);
    ui::VeskButtonConfig close;
    close.icon = ui::iconAsset(QStringLiteral("icon_close"));
    close.variant = ui::ButtonVariant::ghost;
    close.size = ui::ButtonSize::small;
    close.tooltip = QStringLiteral("Close");
    close.onPressed = [this] {
        // Closing may destroy the popup and m_onClose with it. The local copy keeps the running
        // function alive until it returns.
        const auto onClose = m_onClose;
        if (onClose)
            onClose();
    };
    m_close = new ui::VeskButton(std::move(close), nullptr, time);
    m_close->setObjectName(QStringLiteral("CompletedEditsClose"));
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The rows come from the full edit list, so a number here can differ from the inline section,
    // which groups only the rows it shows.
    for (const CompletedEditGroupRows &g : CompletedEditsExtraction::group(m_edits)) {
        auto *heading = new ui::KitText(
            g.category, [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodySemiBoldS(s.textPrimary); });
        heading->setObjectName(QStringLiteral("CompletedEditsHeading"));
        list->addWidget(heading);
        list->addSpacing(12);
        auto *rows = new QWidget;
        auto *rowColumn = new QVBoxLayout(rows);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(8);
        for (int i = 0; i < g.edits.size(); ++i) {
            auto *item = new CompletedEditItem(g.startIndex + i, g.edits[i].description);
            // Number and description in the primary text colour.
            for (auto *text : item->findChildren<ui::KitText *>())
                text->setStyle([](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyRegularS(s.textPrimary); });
            rowColumn->addWidget(item);
        }
        list->addWidget(rows);
        list->addSpacing(16);
    }
    // The list widget is stretched to the viewport, so the spare height of a short list is
    // collected below the rows instead of between them.
    list->addStretch(1);
    scroll->setWidget(m_list);
    // Must follow setWidget(), because QScrollArea turns background filling on for the widget it
    // is given.
    m_list->setAutoFillBackground(false); // the card's surface shows through
    column->addWidget(scroll, 1);
}

QString CompletedEditsPopup::headerText() const
{
    return QStringLiteral("Edits (") + QString::number(m_edits.size()) + QStringLiteral(")");
}

// Reads the headings back from the built widgets by object name, so the name set in the
// constructor and the one here must match.
QStringList CompletedEditsPopup::categories() const
{
    QStringList out;
    for (auto *heading : m_list->findChildren<ui::KitText *>(QStringLiteral("CompletedEditsHeading")))
        out << heading->text();
    return out;
}

QList<CompletedEditItem *> CompletedEditsPopup::rows() const { return m_list->findChildren<CompletedEditItem *>(); }

void CompletedEditsPopup::paintEvent(QPaintEvent *)
{
    paintAssistantDialogCard(this);
}

// Without a close callback Escape is handled like other keys and goes to the base class, which
// lets the parent see it.
void CompletedEditsPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_onClose) {
        const auto onClose = m_onClose;
        onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Presents the popup and completes when its overlay entry has closed. If no entry could be made it
// completes at once.
QCoro::Task<void> CompletedEditsPopup::show(QWidget *context, QList<CompletedEdit> edits, ui::KitTime time)
{
    // The popup needs its close callback before the overlay entry exists, so both share a pointer
    // that is filled in after presenting. Until then, and again once the entry is destroyed, it is
    // null and closing does nothing.
    auto entryRef = std::make_shared<QPointer<ui::OverlayEntry>>();
    auto *popup = new CompletedEditsPopup(
        std::move(edits),
        [entryRef] {
            if (*entryRef)
                (*entryRef)->close();
        },
        nullptr, time);
    ui::OverlayEntry *entry = AssistantModal::present(context, popup, {width, height, 24});
    if (!entry)
        co_return;
    *entryRef = entry;
    popup->setFocus(Qt::OtherFocusReason);
    QCoro::Task<void> closing = AssistantModal::closed(entry);
    co_await std::move(closing);
}

// ---- The section -------------------------------------------------------------

namespace {

// "Edits" and a chevron that turns a quarter while expanded; the text is the
// primary colour while hovered (150 ms).
class CompletedEditsTrigger final : public ui::ClickableSurface {
public:
    // Holds the expand controller by reference, so the trigger has to be destroyed before the
    // controller. The tap callback is called without a test and must not be empty.
    CompletedEditsTrigger(std::function<void()> onTap, ui::AnimationController &expand, ui::KitTime time)
        : m_onTap(std::move(onTap)), m_expand(expand), m_hover(time.clock, time.timers, 0.0)
    {
        setObjectName(QStringLiteral("CompletedEditsTrigger"));
        setSurfaceLabel(QStringLiteral("Edits"));
        setAttribute(Qt::WA_Hover);
        syncFocusPolicy();
        connect(&m_hover, &ui::AnimatedValue::valueChanged, this, [this] { update(); });
        connect(&m_expand, &ui::AnimationController::valueChanged, this, [this] { update(); });
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(ui::AppTextStyles::bodyMediumS().font());
        // Text width, a 4 px gap, the 16 px chevron and 4 px to spare. paintEvent places the
        // chevron by the same figures, so the two must change together.
        return {int(std::ceil(fm.horizontalAdvance(QStringLiteral("Edits")))) + 4 + 16 + 4, 24};
    }

protected:
    bool isInteractive() const override { return true; }
    void onActivated() override
    {
        const auto tap = m_onTap;
        tap();
    }
    void stateChanged() override
    {
        const double target = isHovered() ? 1.0 : 0.0;
        // State changes other than hover arrive here too. Comparing targets keeps them from
        // restarting a fade that is already heading the right way.
        if (m_hover.target() != target)
            m_hover.animateTo(target, assistantLook().triggerFade, ui::Curve::easeOut);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = ui::lerpColor(set.textSecondary, set.textPrimary, m_hover.value());
        const ui::TextStyle style = ui::AppTextStyles::bodyMediumS(colour);
        p.setFont(style.font());
        p.setPen(colour);
        const double textWidth = QFontMetricsF(style.font()).horizontalAdvance(QStringLiteral("Edits"));
        p.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Edits"));
        // The angle follows the shared controller, so the chevron turns together with the card: 0
        // degrees when collapsed and 90 when fully expanded.
        const double turn = 90 * ui::transformCurve(ui::Curve::easeOutCubic, m_expand.value());
        const QPointF centre(textWidth + 4 + 8, height() / 2.0);
        // The origin moves to the icon's centre before rotating, and the icon is drawn from -8 to
        // 8 around it. It therefore turns in place instead of swinging around the widget's corner.
        p.translate(centre);
        p.rotate(turn);
        ui::paintIcon(p, QRectF(-8, -8, 16, 16), QStringLiteral("assets/icons/icon_chevron_right.svg"), colour);
        // The focus ring is given in widget coordinates, so the icon's translation and rotation
        // have to be undone first.
        p.resetTransform();
        paintKeyboardFocusRing(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4);
    }

private:
    std::function<void()> m_onTap;
    ui::AnimationController &m_expand;
    ui::AnimatedValue m_hover;
};

// The card's box: surface fill and outline.
class CompletedEditsCard final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(set.border, 1));
        p.setBrush(set.surface1);
        // The half-pixel inset puts the centre line of the 1 px outline on pixel centres, so it
        // stays sharp and is not cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::corner::xl, ui::corner::xl);
    }
};

class CompletedEditsDivider final : public QWidget {
public:
    CompletedEditsDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ui::AppColorsContext::colors(this).border);
    }
};

// Shows the card's top part while it grows: height follows the expand value.
class CompletedEditsClip final : public QWidget {
public:
    // The card becomes a plain child with no layout of its own to place it, since a layout would
    // squeeze it to the clip's height. The fixed vertical policy with height-for-width makes the
    // outer layout ask heightForWidth() for the current height.
    CompletedEditsClip(QWidget *card, ui::AnimationController &expand) : m_card(card), m_expand(expand)
    {
        card->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // A card 200 px tall with a curved value of 0.25 gives the clip 50 px. At 0 the section takes
    // up no card height at all.
    int heightForWidth(int w) const override { return int(std::round(cardHeight(w) * curved())); }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
    // To be called after the expand value or the card's content has changed. The outer layout is
    // told to ask for the height again, and the card is placed at once even if the clip's size
    // stays the same.
    void follow()
    {
        updateGeometry();
        placeCard();
    }

protected:
    void resizeEvent(QResizeEvent *) override { placeCard(); }

private:
    double curved() const
    {
        // The direction picks the curve, so closing is not simply opening played backwards. The
        // completed state counts as opening.
        const bool opening = m_expand.status() == ui::AnimationStatus::forward
                             || m_expand.status() == ui::AnimationStatus::completed;
        return ui::transformCurve(opening ? ui::Curve::easeOutCubic : ui::Curve::easeInCubic, m_expand.value());
    }
    int cardHeight(int w) const
    {
        // Wrapped descriptions make the height depend on the width, so the size hint serves only
        // when the card has no height-for-width.
        return m_card->hasHeightForWidth() ? m_card->heightForWidth(w) : m_card->sizeHint().height();
    }
    void placeCard()
    {
        // The card keeps its full height while the clip is shorter. Its rows therefore do not
        // reflow during the animation, and Qt cuts the child off at the clip's edge.
        m_card->setGeometry(0, 0, width(), cardHeight(width()));
        // Hidden when fully collapsed, so the button inside cannot take keyboard focus while it
        // has no visible area.
        m_card->setVisible(m_expand.value() > 0);
    }
    QWidget *m_card;
    ui::AnimationController &m_expand;
};

} // namespace

// Builds the widgets first and fills them through rebuild(), which needs the header, the group
// column and the clip to exist. The controllers are members, so their signals can be connected
// before the fade starts.
AssistantCompletedEdits::AssistantCompletedEdits(QList<ToolExecution> toolExecutions, bool animate, QWidget *parent,
                                                 ui::KitTime time)
    : QWidget(parent)
    , m_executions(std::move(toolExecutions))
    , m_animate(animate)
    , m_time(time)
    , m_fade(time.clock, time.timers, assistantLook().fadeIn)
    , m_expand(time.clock, time.timers, assistantLook().expand)
{
    setObjectName(QStringLiteral("AssistantCompletedEdits"));
    m_edits = CompletedEditsExtraction::build(m_executions);
    // An animated section starts with no rows and gains them from the reveal timers. Otherwise the
    // full inline allowance is available at once.
    m_revealed = animate ? 0 : inlineRows;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget;
    outer->addWidget(m_content);
    m_opacity = new QGraphicsOpacityEffect(m_content);
    m_opacity->setOpacity(0);
    m_content->setGraphicsEffect(m_opacity);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_triggerWidget = new CompletedEditsTrigger([this] { toggleExpanded(); }, m_expand, time);
    column->addWidget(m_triggerWidget, 0, Qt::AlignLeft);

    m_card = new CompletedEditsCard;
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(12, 8, 8, 8);
    cardColumn->setSpacing(8);
    auto *header = new QHBoxLayout;
    m_header = new ui::KitText(QString(), [](const ui::AppColorsExt &s) {
        return ui::AppTextStyles::bodyMediumS(s.textPrimary);
    });
    header->addWidget(m_header, 1, Qt::AlignVCenter);
    ui::VeskButtonConfig expandConfig;
    expandConfig.icon = ui::iconAsset(QStringLiteral("icon_open_in_full"));
    expandConfig.variant = ui::ButtonVariant::ghost;
    expandConfig.size = ui::ButtonSize::small;
    expandConfig.tooltip = QStringLiteral("Show all edits");
    expandConfig.onPressed = [this] { openFullList(); };
    m_expandButton = new ui::VeskButton(std::move(expandConfig), nullptr, time);
    m_expandButton->setObjectName(QStringLiteral("CompletedEditsOpenFull"));
    header->addWidget(m_expandButton, 0, Qt::AlignVCenter);
    cardColumn->addLayout(header);
    cardColumn->addWidget(new CompletedEditsDivider);
    auto *groups = new QWidget;
    m_groups = new QVBoxLayout(groups);
    m_groups->setContentsMargins(0, 0, 4, 0);
    m_groups->setSpacing(8);
    cardColumn->addWidget(groups);
    m_cardClip = new CompletedEditsClip(m_card, m_expand);
    column->addWidget(m_cardClip);

    connect(&m_fade, &ui::AnimationController::valueChanged, this,
            [this] { m_opacity->setOpacity(ui::transformCurve(ui::Curve::easeIn, m_fade.value())); });
    connect(&m_expand, &ui::AnimationController::valueChanged, this, [this] { syncExpand(); });
    m_fade.forward(); // the section fades in once
    rebuild();
    if (m_animate)
        startStaggeredReveal();
}

// Members are destroyed before the QWidget base deletes its children. Left to that, m_content
// would still hold references to a controller that is already gone. The timers go first because
// their callbacks use this object.
AssistantCompletedEdits::~AssistantCompletedEdits()
{
    // The trigger and the card's clip follow m_expand: they go before it does.
    m_revealWait.reset();
    m_revealTicker.reset();
    delete m_content;
}

void AssistantCompletedEdits::setToolExecutions(QList<ToolExecution> toolExecutions)
{
    m_executions = std::move(toolExecutions);
    const QList<CompletedEdit> edits = CompletedEditsExtraction::build(m_executions);
    // Inputs can change without changing the edits, for example when a run is still in progress.
    // Leaving early then spares the rows from being replaced.
    if (edits == m_edits)
        return;
    m_edits = edits;
    rebuild();
}

// Works in two stages: one wait, then a periodic tick that shows one more row each time until the
// limit is reached. Each timer is dropped from its own callback.
void AssistantCompletedEdits::startStaggeredReveal()
{
    m_revealWait = m_time.timers.singleShot(revealWait, [this] {
        ui::dropTimer(m_revealWait);
        const int n = std::min<int>(inlineRows, int(m_edits.size()));
        if (n <= 0)
            return;
        m_revealTicker = m_time.timers.periodic(revealPeriod, [this, n] {
            // With n = 2 the first tick shows one row. The second shows both and drops the ticker
            // before the last rebuild.
            m_revealed = std::min(m_revealed + 1, n);
            if (m_revealed >= n)
                ui::dropTimer(m_revealTicker);
            rebuild();
        });
    });
}

// False also while an animated section has no row revealed yet, so the trigger does not appear
// above an empty card.
bool AssistantCompletedEdits::showsContent() const
{
    if (m_edits.isEmpty())
        return false;
    return !(m_animate && m_revealed == 0);
}

// Counts all the edits, including those beyond the inline rows.
QString AssistantCompletedEdits::headerText() const
{
    return QStringLiteral("Edits (") + QString::number(m_edits.size()) + QStringLiteral(")");
}

QWidget *AssistantCompletedEdits::trigger() const { return m_triggerWidget; }

QStringList AssistantCompletedEdits::inlineRowTexts() const
{
    QStringList rows;
    if (!showsContent())
        return rows;
    // Searches the widget tree, so a collapsed card still reports its rows. Rows replaced by
    // rebuild() may remain in the tree for a while, and the property keeps them out.
    for (auto *item : m_card->findChildren<CompletedEditItem *>())
        if (!item->property("retired").toBool())
            rows << QString::number(item->number()) + QStringLiteral(". ") + item->description();
    return rows;
}

// Replaces all inline rows from m_edits and m_revealed. To be called after either of them changes.
void AssistantCompletedEdits::rebuild()
{
    m_content->setVisible(showsContent());
    m_header->setText(headerText());
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. The rows are marked before their group is retired, so that inlineRowTexts()
    // skips them from then on.
    while (QLayoutItem *item = m_groups->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            for (auto *row : w->findChildren<CompletedEditItem *>())
                row->setProperty("retired", true);
            ui::retireWidget(w);
        }
        delete item;
    }
    const int shown = m_animate ? std::clamp(m_revealed, 0, inlineRows) : inlineRows;
    const QList<CompletedEdit> visible = m_edits.mid(0, shown);
    // The list is cut before grouping, so the visible numbers have no gaps. For categories A, B, A
    // with two rows visible, B is row 2 here but row 3 in the popup.
    for (const CompletedEditGroupRows &g : CompletedEditsExtraction::group(visible))
        m_groups->addWidget(new CompletedEditGroup(g.edits, g.startIndex));
    // The cast relies on the constructor, which creates m_cardClip as this type. New rows change
    // the card's height, so the clip has to measure it again.
    static_cast<CompletedEditsClip *>(m_cardClip)->follow();
    updateGeometry();
}

void AssistantCompletedEdits::toggleExpanded()
{
    m_expanded = !m_expanded;
    if (m_expanded)
        m_expand.forward();
    else
        m_expand.reverse();
}

void AssistantCompletedEdits::syncExpand()
{
    static_cast<CompletedEditsClip *>(m_cardClip)->follow();
    updateGeometry();
}

void AssistantCompletedEdits::openFullList()
{
    // The edits are passed by value, so an open popup keeps the list it was opened with even if
    // setToolExecutions() brings new ones.
    QCoro::Task<void> shown = CompletedEditsPopup::show(this, m_edits, m_time);
    // Starts the wait without holding up the caller. The task is a parameter, not a capture,
    // because parameters live in the coroutine's frame while this temporary lambda is gone after
    // the statement.
    [](QCoro::Task<void> task) -> QCoro::Task<void> { co_await std::move(task); }(std::move(shown));
}

// ---- The edit bar -------------------------------------------------------------------

AssistantApplyAllButton::AssistantApplyAllButton(QString label, std::function<void()> onTap, QWidget *parent,
                                                 ui::KitTime time)
    : ui::ClickableSurface(parent)
    , m_label(std::move(label))
    , m_onTap(std::move(onTap))
    , m_hover(time.clock, time.timers, 0.0)
    , m_press(time.clock, time.timers, 0.0)
{
    setObjectName(QStringLiteral("AssistantApplyAll"));
    setSurfaceLabel(m_label);
    setAttribute(Qt::WA_Hover);
    syncFocusPolicy();
    connect(&m_hover, &ui::AnimatedValue::valueChanged, this, [this] { update(); });
    connect(&m_press, &ui::AnimatedValue::valueChanged, this, [this] { update(); });
}

QSize AssistantApplyAllButton::sizeHint() const
{
    const QFontMetricsF fm(ui::AppTextStyles::bodyMediumS().font());
    // Label, 16 px icon, 6 px gap and 12 px of padding on each side: a label 60 px wide asks for
    // 106 px.
    return {int(std::ceil(fm.horizontalAdvance(m_label))) + 16 + 6 + 24, 32};
}

void AssistantApplyAllButton::onActivated()
{
    // The callback may replace or destroy the button, so a copy is run. It is called without a
    // test and must not be empty.
    const auto tap = m_onTap;
    tap();
}

// Hover and press fade independently, and each starts only when its own target changes.
void AssistantApplyAllButton::stateChanged()
{
    const double hover = isHovered() ? 1.0 : 0.0;
    const double press = isPressed() ? 1.0 : 0.0;
    if (m_hover.target() != hover)
        m_hover.animateTo(hover, assistantLook().hoverFade, ui::Curve::easeOut);
    if (m_press.target() != press)
        m_press.animateTo(press, assistantLook().hoverFade, ui::Curve::easeOut);
    update();
}

QColor AssistantApplyAllButton::fillColor() const
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QColor hovered = ui::lerpColor(set.success, set.successHover, m_hover.value());
    // Press is blended over the hover result, so a full press gives the pressed colour whatever
    // the hover value is.
    return ui::lerpColor(hovered, set.successPressed, m_press.value());
}

void AssistantApplyAllButton::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double radius = box.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(box, radius, radius);
    const ui::TextStyle style = ui::AppTextStyles::bodyMediumS(set.onColoredFill);
    const double textWidth = QFontMetricsF(style.font()).horizontalAdvance(m_label);
    const double contentWidth = 16 + 6 + textWidth;
    // Centres icon, gap and text as one block. At 106 px wide with a 60 px label the block is 82
    // px, so the icon starts at 12 and the text at 34.
    const double x = (width() - contentWidth) / 2;
    ui::paintIcon(p, QRectF(x, (height() - 16) / 2.0, 16, 16), QStringLiteral("assets/icons/icon_check.svg"),
                  set.onColoredFill);
    p.setFont(style.font());
    p.setPen(set.onColoredFill);
    // The 22 is the icon plus its gap. The extra pixel of width leaves room for rounding in the
    // measured text.
    p.drawText(QRectF(x + 22, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    paintKeyboardFocusRing(p, box, radius);
}

AssistantEditBar::AssistantEditBar(AssistantEditBarConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time), m_fade(time.clock, time.timers, assistantLook().editBarFade)
{
    setObjectName(QStringLiteral("AssistantEditBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(0);
    // Created empty. The setConfig() call at the end of the constructor fills it, so first use and
    // later updates take the same path.
    m_navigator = new ui::IndexNavigator({}, nullptr, time);
    row->addWidget(m_navigator, 0, Qt::AlignVCenter);
    row->addStretch(1);
    ui::VeskButtonConfig discard;
    discard.label = QStringLiteral("Discard All");
    discard.icon = ui::iconAsset(QStringLiteral("icon_close"));
    discard.variant = ui::ButtonVariant::ghost;
    discard.size = ui::ButtonSize::small;
    discard.onPressed = [this] { confirmDiscardAll(); };
    m_discard = new ui::VeskButton(std::move(discard), nullptr, time);
    m_discard->setObjectName(QStringLiteral("EditBarDiscardAll"));
    row->addWidget(m_discard, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    m_apply = new AssistantApplyAllButton(
        QStringLiteral("Apply all"),
        [this] {
            // Read at tap time, so a callback replaced through setConfig() takes effect without
            // rebuilding the button. The copy stays valid if applying replaces the config or
            // removes the bar.
            const auto apply = m_config.onApplyAll;
            if (apply)
                apply();
        },
        nullptr, time);
    row->addWidget(m_apply, 0, Qt::AlignVCenter);

    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    connect(&m_fade, &ui::AnimationController::valueChanged, this,
            [this] { m_opacity->setOpacity(ui::transformCurve(ui::Curve::easeIn, m_fade.value())); });
    // The argument is a copy, so moving it back into m_config does not move the member into
    // itself.
    setConfig(m_config);
}

// Only the navigator needs the new values pushed to it. The apply and discard handlers look them
// up in m_config when they are used.
void AssistantEditBar::setConfig(AssistantEditBarConfig config)
{
    m_config = std::move(config);
    ui::IndexNavigatorConfig nav;
    nav.currentIndex = m_config.currentIndex;
    nav.count = m_config.totalCount;
    nav.onPrevious = m_config.onPrevious;
    nav.onNext = m_config.onNext;
    nav.separator = QStringLiteral(" / ");
    nav.wrapAround = false;
    m_navigator->setConfig(std::move(nav));
}

double AssistantEditBar::opacity() const { return m_opacity->opacity(); }

void AssistantEditBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Fades in each time the host shows it.
    m_fade.setValue(0);
    // Set directly so that the bar starts invisible without relying on a change signal from the
    // controller.
    m_opacity->setOpacity(0);
    m_fade.forward();
}

void AssistantEditBar::confirmDiscardAll()
{
    // The flag stays set while the question is open, so further presses do not stack a second
    // sheet.
    if (m_confirming)
        return;
    m_confirming = true;
    // The guard is passed as a parameter so that it lives in the coroutine's frame. A captured
    // pointer would be lost with the temporary lambda at the first suspension.
    [](LiveGuard<AssistantEditBar> self) -> QCoro::Task<void> {
        // Taken before the wait, so the text states the number of edits pending when the question
        // was asked.
        const int count = self->m_config.totalCount;
        ui::ConfirmSheetOptions options;
        options.cancelText = QStringLiteral("Cancel");
        options.isDestructive = true;
        const QString description =
            count == 1 ? QStringLiteral("The pending edit will be discarded.")
                       : QStringLiteral("All ") + QString::number(count) + QStringLiteral(" pending edits will be discarded.");
        QCoro::Task<std::optional<bool>> asking = ui::UIHelpers::showConfirmBottomSheet(
            self.get(), QStringLiteral("Discard all edits?"), description, QStringLiteral("Discard All"), std::move(options));
        const std::optional<bool> confirmed = co_await std::move(asking);
        // The bar may have been destroyed while the sheet was open, so this test has to come
        // before any use of its members.
        if (!self)
            co_return;
        self->m_confirming = false;
        // Read after the wait, so the answer goes to the handler that is current by then. The copy
        // survives if discarding removes the bar.
        const auto discard = self->m_config.onDiscardAll;
        // The answer has three states. Both an explicit no and a sheet closed without an answer
        // leave the edits alone.
        if (confirmed == true && discard)
            discard();
    }(LiveGuard(this));
}

void AssistantEditBar::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(set.border, 1));
    p.setBrush(set.surface1);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::corner::xl, ui::corner::xl);
}

} // namespace corvane
