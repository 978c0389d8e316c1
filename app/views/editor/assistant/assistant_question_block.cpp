/*
 * Puts a question to the user as lettered rows or as chips, with an optional typed answer and, for
 * multiple choice, a confirm button. The block keeps the configuration and builds its body anew
 * from it whenever that or its own view state changes; the free-text box alone is carried over
 * between builds. Clicks on options and letter keys meet in one handler that calls the host, and
 * the block never changes the selection itself: the host passes a new one in through the
 * configuration. Host callbacks may replace the block, so they are copied before they are called
 * and nothing follows them.
 */
#include "app/views/editor/assistant/assistant_question_block.h"

#include "app/views/editor/assistant/assistant_look.h"
#include "app/views/common/markdown_text.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

namespace {

constexpr double kOptionPadH = 12;
constexpr double kOptionPadV = 10;
constexpr double kHotkeyColumn = 12;
constexpr double kHotkeyGap = 8;
constexpr double kCheckSide = 16;
constexpr double kChipPadH = 12;
constexpr double kChipPadV = 8;

// The label takes the theme's primary text colour when painted.
ui::TextStyle questionOptionStyle() { return ui::AppTextStyles::bodyRegularS(); }

// Without shared actions the label gets a default set, so callers need not test for null.
MarkdownLinkActions linkActionsOf(const std::shared_ptr<const MarkdownLinkActions> &links)
{
    return links ? *links : MarkdownLinkActions{};
}

} // namespace

// ---- AssistantQuestionOption ------------------------------------------------------

AssistantQuestionOption::AssistantQuestionOption(QString hotkey, QString label, bool selected,
                                                 std::function<void()> onTap, bool reserveHotkeyColumn,
                                                 QWidget *parent)
    : ui::ClickableSurface(parent)
    , m_hotkey(std::move(hotkey))
    , m_selected(selected)
    , m_onTap(std::move(onTap))
    , m_reserve(reserveHotkeyColumn)
    , m_label(new MarkdownText(std::move(label), questionOptionStyle(), {}, this))
{
    setObjectName(QStringLiteral("AssistantQuestionOption"));
    // The spoken label uses the plain text, without markdown marks, and puts the hotkey first, as
    // in "A: Yes" for hotkey A.
    setSurfaceLabel(m_hotkey.isEmpty() ? m_label->plainText() : m_hotkey + QStringLiteral(": ") + m_label->plainText());
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The label wraps, so the row's height depends on its width; without this flag the column
    // layout would not ask heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    syncFocusPolicy();
}

QString AssistantQuestionOption::label() const { return m_label->plainText(); }

void AssistantQuestionOption::setLinkActions(const std::shared_ptr<const MarkdownLinkActions> &links)
{
    m_label->setActions(linkActionsOf(links));
}

// Gives the label's left edge and width; the height stays 0 because callers work it out from the
// width. In a 300 wide selected row with a hotkey, the left is 12 + 12 + 8 = 32 and the right 12 +
// 16 + 8 = 36, leaving 232. A selected row has less room, so its label may wrap sooner. The floor
// of 1 keeps the width positive in a very narrow row.
QRectF AssistantQuestionOption::labelRect(double width) const
{
    double left = kOptionPadH;
    if (!m_hotkey.isEmpty() || m_reserve)
        left += kHotkeyColumn + kHotkeyGap;
    double right = kOptionPadH + (m_selected ? kCheckSide + 8 : 0);
    return QRectF(left, kOptionPadV, std::max(1.0, width - left - right), 0);
}

int AssistantQuestionOption::heightForWidth(int width) const
{
    const QRectF box = labelRect(width);
    // A label lower than 20 still counts as 20, so a row is at least 20 + 2 * 10 = 40 high.
    return int(std::ceil(std::max<double>(m_label->heightForWidth(int(box.width())), 20) + 2 * kOptionPadV));
}

QSize AssistantQuestionOption::sizeHint() const
{
    // Before the first layout the width may be tiny, which would wrap the label into a very tall
    // hint; 200 is the least width assumed.
    const int w = std::max(width(), 200);
    return {w, heightForWidth(w)};
}

void AssistantQuestionOption::resizeEvent(QResizeEvent *)
{
    const QRectF box = labelRect(width());
    // Measures with the same label width as heightForWidth(), then centres the label, since a
    // short one does not fill the row's minimum height.
    const int h = m_label->heightForWidth(int(box.width()));
    m_label->setGeometry(int(box.x()), (height() - h) / 2, int(box.width()), h);
}

void AssistantQuestionOption::onActivated()
{
    // Calls through a copy, because the member would be destroyed together with the row if the
    // host rebuilds during the call.
    const auto tap = m_onTap;
    tap(); // the host may rebuild the block: nothing touches `this` after this line
}

QColor AssistantQuestionOption::fillColor(const ui::AppColorsExt &set) const
{
    // Selection and press come before hover, so a selected row does not change its fill under the
    // pointer.
    if (m_selected || isPressed())
        return set.surface4;
    return isHovered() ? set.surface3 : set.surface2;
}

void AssistantQuestionOption::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QColor accent = assistantLook().questionAccent;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of the 1 pixel border on pixel centres, so the line
    // stays sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr double radius = ui::corner::l;
    p.setPen(QPen(m_selected ? accent : set.border, 1));
    p.setBrush(fillColor(set));
    p.drawRoundedRect(box, radius, radius);
    // A row that merely reserves the column draws nothing here; its label is still shifted by
    // labelRect().
    if (!m_hotkey.isEmpty()) {
        const ui::TextStyle style = ui::AppTextStyles::bodyMediumS(set.textSecondary);
        p.setFont(style.font());
        p.setPen(*style.color);
        p.drawText(QRectF(kOptionPadH, 0, kHotkeyColumn, height()), Qt::AlignCenter, m_hotkey);
    }
    if (m_selected)
        ui::paintIcon(p, QRectF(width() - kOptionPadH - kCheckSide, (height() - kCheckSide) / 2, kCheckSide, kCheckSide),
                      QStringLiteral("assets/icons/icon_check.svg"), accent);
    paintKeyboardFocusRing(p, box, radius);
}

// ---- AssistantSuggestionChip -----------------------------------------------------

AssistantSuggestionChip::AssistantSuggestionChip(QString label, bool selected, std::function<void()> onTap,
                                                 QWidget *parent)
    : ui::ClickableSurface(parent)
    , m_selected(selected)
    , m_onTap(std::move(onTap))
    , m_label(new MarkdownText(std::move(label), questionOptionStyle(), {}, this))
{
    setObjectName(QStringLiteral("AssistantSuggestionChip"));
    setSurfaceLabel(m_label->plainText());
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    syncFocusPolicy();
}

QString AssistantSuggestionChip::label() const { return m_label->plainText(); }

void AssistantSuggestionChip::setLinkActions(const std::shared_ptr<const MarkdownLinkActions> &links)
{
    m_label->setActions(linkActionsOf(links));
}

int AssistantSuggestionChip::heightForWidth(int width) const
{
    // Works like the row's height with the chip's own measures: the label counts for at least 18,
    // so the lowest chip is 18 + 2 * 8 = 34.
    return int(std::ceil(std::max<double>(m_label->heightForWidth(int(std::max(1.0, width - 2 * kChipPadH))), 18)
                         + 2 * kChipPadV));
}

QSize AssistantSuggestionChip::sizeHint() const
{
    const int w = std::max(width(), 200);
    return {w, heightForWidth(w)};
}

void AssistantSuggestionChip::resizeEvent(QResizeEvent *)
{
    const int w = int(std::max(1.0, width() - 2 * kChipPadH));
    // The width here must match the one heightForWidth() measured with, or the label could wrap
    // differently and no longer fit.
    const int h = m_label->heightForWidth(w);
    m_label->setGeometry(int(kChipPadH), (height() - h) / 2, w, h);
}

void AssistantSuggestionChip::onActivated()
{
    const auto tap = m_onTap;
    tap(); // may rebuild or close the chip's host
}

QColor AssistantSuggestionChip::fillColor(const ui::AppColorsExt &set) const
{
    // The fill is the one sign of selection on a chip, as its border and label stay the same, so
    // it outranks press and hover.
    if (m_selected)
        return set.surface4;
    if (isPressed())
        return set.assistantControlFillPressed();
    return isHovered() ? set.assistantControlFillHover() : set.assistantControlFill();
}

void AssistantSuggestionChip::paintEvent(QPaintEvent *)
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr double radius = ui::corner::m;
    p.setPen(QPen(set.assistantStroke(), 1));
    p.setBrush(fillColor(set));
    p.drawRoundedRect(box, radius, radius);
    paintKeyboardFocusRing(p, box, radius);
}

// ---- AssistantQuestionBlock ----------------------------------------------------------

namespace {

// The rounded box with the accent border around the typed answer.
class QuestionFreeTextBox final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(assistantLook().questionAccent, 1));
        p.setBrush(set.surface1);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::corner::l, ui::corner::l);
    }
};

} // namespace

// Builds the parts that outlive a rebuild, namely the fade, the column and the free-text box with
// its send button, and then makes the first body. The block starts fully transparent and fades in.
AssistantQuestionBlock::AssistantQuestionBlock(AssistantQuestionBlockConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time), m_fade(time.clock, time.timers, assistantLook().fadeIn)
{
    setObjectName(QStringLiteral("AssistantQuestionBlock"));
    setAccessibleName(QStringLiteral("AssistantQuestionBlock"));
    setFocusPolicy(Qt::StrongFocus);
    m_opacity = new QGraphicsOpacityEffect(this);
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    connect(&m_fade, &ui::AnimationController::valueChanged, this, [this] {
        if (m_opacity)
            m_opacity->setOpacity(ui::transformCurve(ui::Curve::easeIn, m_fade.value()));
    });
    // Faded in, the block drops its effect: an effect keeps the box it drew
    // in, and options laid out anew after a resize would be cut off by it.
    connect(&m_fade, &ui::AnimationController::statusChanged, this, [this](ui::AnimationStatus status) {
        // Code that uses m_opacity tests it first and relies on it being null once the effect has
        // been deleted here; setConfig() then makes a new effect for the next question.
        if (status == ui::AnimationStatus::completed && m_opacity)
            setGraphicsEffect(nullptr); // deletes the effect
    });

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // The typed answer lives as long as the block, so its text survives rebuilds.
    m_freeTextBox = new QuestionFreeTextBox;
    auto *boxRow = new QHBoxLayout(m_freeTextBox);
    boxRow->setContentsMargins(10, 6, 6, 6);
    boxRow->setSpacing(6);
    m_freeTextField = new QPlainTextEdit;
    m_freeTextField->setObjectName(QStringLiteral("AssistantQuestionFreeText"));
    m_freeTextField->setAccessibleName(QStringLiteral("AssistantQuestionFreeText"));
    m_freeTextField->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of typing a tab character, so the keyboard user is
    // not caught in the field.
    m_freeTextField->setTabChangesFocus(true);
    m_freeTextField->setFont(ui::AppTextStyles::bodyRegularS().font());
    m_freeTextField->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_freeTextField->viewport()->setAutoFillBackground(false);
    m_freeTextField->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // The editor would take Enter as a new line, so the block looks at its key presses first, in
    // eventFilter().
    m_freeTextField->installEventFilter(this);
    connect(m_freeTextField, &QPlainTextEdit::textChanged, this, [this] {
        syncSend();
        fitFreeText();
    });
    boxRow->addWidget(m_freeTextField, 1);
    ui::VeskButtonConfig send;
    send.icon = QStringLiteral("assets/podcast_details/assistant/arrow_up.svg");
    send.variant = ui::ButtonVariant::ghost;
    send.size = ui::ButtonSize::small;
    send.tooltip = QStringLiteral("Send your answer");
    send.foregroundColor = assistantLook().questionAccent;
    m_send = new ui::VeskButton(std::move(send), nullptr, time);
    m_send->setObjectName(QStringLiteral("AssistantQuestionSend"));
    boxRow->addWidget(m_send, 0, Qt::AlignBottom);
    // Until free text is opened the box belongs to no layout; as a hidden child of the block it is
    // still owned and deleted with it.
    m_freeTextBox->setParent(this);
    m_freeTextBox->hide();

    m_fade.forward();
    rebuild();
    // No text has changed yet, so the button state and the field height are set once by hand.
    syncSend();
    fitFreeText();
}

AssistantQuestionBlock::~AssistantQuestionBlock() = default;

// Takes over new data. With the same question id, the opened overflow, the open field and the
// typed text stay, so a changed selection does not disturb the user; a new id resets all three and
// fades in again.
void AssistantQuestionBlock::setConfig(AssistantQuestionBlockConfig config)
{
    // Must be compared before the move, which overwrites the old id.
    const bool newQuestion = config.question.id != m_config.question.id;
    m_config = std::move(config);
    if (newQuestion) {
        m_showAllOptions = false;
        m_freeTextOpen = false;
        m_freeTextField->clear();
        m_fade.setValue(0);
        // The effect is missing if the last fade ran to its end, but still there if the new
        // question came in during the fade.
        if (!m_opacity) {
            m_opacity = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(m_opacity);
        }
        m_opacity->setOpacity(0);
        m_fade.forward();
    }
    rebuild();
    syncSend();
}

// rebuild() and keyPressEvent() both index this list, so a letter key picks the option drawn
// beside that letter. A catalog question shows its full list at once.
QList<AskUserOption> AssistantQuestionBlock::visibleOptions() const
{
    if (m_config.question.surface == AskUserSurface::catalog || m_showAllOptions)
        return m_config.question.options;
    return m_config.question.effectiveOptions();
}

// Needs the question's permission and a host callback; without the callback a typed answer would
// have nowhere to go.
bool AssistantQuestionBlock::offersFreeText() const
{
    return m_config.question.allowFreeText && bool(m_config.onSubmitFreeText);
}

bool AssistantQuestionBlock::showsOverflowEntry() const
{
    return m_config.question.surface != AskUserSurface::catalog && !m_showAllOptions
           && !m_config.question.overflowOptions().isEmpty();
}

// Counts the options held back, so three of them give "More (3)".
QString AssistantQuestionBlock::overflowLabel() const
{
    return QStringLiteral("More (") + QString::number(m_config.question.overflowOptions().size()) + QStringLiteral(")");
}

QString AssistantQuestionBlock::freeTextLabel() const
{
    // A missing label and an empty one are treated alike, so the entry is never blank.
    const QString label = m_config.question.freeTextLabel.value_or(QString());
    return label.isEmpty() ? QStringLiteral("Other") : label;
}

QString AssistantQuestionBlock::freeTextPlaceholder() const
{
    const QString hint = m_config.question.freeTextPlaceholder.value_or(QString());
    return hint.isEmpty() ? QStringLiteral("Type your answer") : hint;
}

// Without a minimum one selection is needed, and without a maximum there is no upper limit. With
// minimum 2 and maximum 3, one selection fails, two and three pass, four fails. A minimum of 0
// lets an empty selection through.
bool AssistantQuestionBlock::confirmEnabled() const
{
    const int k = int(m_config.selectedOptionIds.size());
    const int min = m_config.question.minSelections.value_or(1);
    if (k < min)
        return false;
    return !m_config.question.maxSelections || k <= *m_config.question.maxSelections;
}

// A finished fade has dropped the effect, which means fully opaque.
double AssistantQuestionBlock::opacity() const { return m_opacity ? m_opacity->opacity() : 1.0; }

QList<AssistantQuestionOption *> AssistantQuestionBlock::optionRows() const
{
    QList<AssistantQuestionOption *> rows;
    if (m_body)
        for (auto *row : m_body->findChildren<AssistantQuestionOption *>())
            if (row != m_overflow && row != m_freeTextEntry)
                rows << row;
    return rows;
}

QList<AssistantSuggestionChip *> AssistantQuestionBlock::optionChips() const
{
    QList<AssistantSuggestionChip *> chips;
    if (m_body)
        for (auto *chip : m_body->findChildren<AssistantSuggestionChip *>())
            if (chip != m_overflow && chip != m_freeTextEntry)
                chips << chip;
    return chips;
}

// Shared end of clicks and letter keys. A multiple-choice question reports a toggle, any other a
// final pick; an unset callback is skipped.
void AssistantQuestionBlock::handleTap(const QString &optionId)
{
    const auto callback = m_config.question.multiSelect ? m_config.onToggleOption : m_config.onSelectOption;
    if (callback)
        callback(optionId); // the host may rebuild or drop the block
}

// Goes one way: the list stays open until a question with another id comes in.
void AssistantQuestionBlock::showAllOptions()
{
    if (m_showAllOptions)
        return;
    m_showAllOptions = true;
    rebuild();
}

void AssistantQuestionBlock::openFreeText()
{
    if (!offersFreeText())
        return;
    m_freeTextOpen = true;
    rebuild();
    // Has to follow the rebuild, since the field sits in a hidden box until rebuild() places and
    // shows it.
    m_freeTextField->setFocus(Qt::OtherFocusReason);
}

// Reached from Enter and from the send button. Text is trimmed and a blank answer is dropped, so
// the host never gets an empty string from here.
void AssistantQuestionBlock::submitFreeText()
{
    const QString text = m_freeTextField->toPlainText().trimmed();
    if (text.isEmpty() || !m_config.onSubmitFreeText)
        return;
    const auto submit = m_config.onSubmitFreeText;
    submit(text); // the typed text stays in the field
}

// Gives the send button an action only while the trimmed text is not empty; spaces and line breaks
// alone do not count.
void AssistantQuestionBlock::syncSend()
{
    ui::VeskButtonConfig send = m_send->config();
    if (m_freeTextField->toPlainText().trimmed().isEmpty())
        send.onPressed = nullptr;
    else
        send.onPressed = [this] { submitFreeText(); };
    m_send->setConfig(std::move(send));
}

void AssistantQuestionBlock::fitFreeText()
{
    // One to three lines.
    const QFontMetricsF fm(m_freeTextField->font());
    // A plain text document reports its height in lines, not pixels. Five lines are clamped to 3,
    // and at a line spacing of 17.5 the field becomes 53 + 8 = 61 high.
    const int lines = std::clamp(int(m_freeTextField->document()->size().height()), 1, 3);
    m_freeTextField->setFixedHeight(int(std::ceil(lines * fm.lineSpacing())) + 8);
}

// Replaces the whole body from the configuration and the view state. The order matters: note the
// focused option, take out the free-text box, retire the old body, then build the new one.
void AssistantQuestionBlock::rebuild()
{
    // The option that holds the keyboard focus gets it back in the new build.
    QString focusedId;
    bool focusFromKeyboard = false;
    if (QWidget *focus = QApplication::focusWidget(); focus && m_body && m_body->isAncestorOf(focus)) {
        // The overflow entry, the free-text entry and the confirm button carry no optionId, so the
        // focus is not restored to them.
        focusedId = focus->property("optionId").toString();
        if (auto *surface = qobject_cast<ui::ClickableSurface *>(focus))
            focusFromKeyboard = surface->hasKeyboardFocus();
    }
    // The free-text box is kept; everything else is built anew.
    m_freeTextBox->setParent(this);
    m_freeTextBox->hide();
    // A rebuild can start from a tap inside the old body, as the overflow entry does, so that
    // row's handler may still be running; a plain delete here would destroy it during its own
    // call.
    if (m_body) {
        m_column->removeWidget(m_body);
        ui::retireWidget(m_body);
    }
    // These point into the old body, and optionRows() and optionChips() compare against them, so
    // they must not outlive it.
    m_overflow = nullptr;
    m_freeTextEntry = nullptr;
    m_confirm = nullptr;
    m_body = new QWidget;
    m_column->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const AskUserQuestion &q = m_config.question;
    if (q.prompt && !q.prompt->isEmpty()) {
        column->addWidget(new ui::KitText(
            *q.prompt, [](const ui::AppColorsExt &s) { return ui::AppTextStyles::bodyMediumS(s.textPrimary); },
            ui::KitText::Mode::wrapped));
        column->addSpacing(12);
    }

    const QList<AskUserOption> options = visibleOptions();
    const bool list = m_config.presentation == AssistantQuestionPresentation::listRow;
    // The block's own stop is for the letter keys of its rows; chips take
    // none, so Tab goes straight to the first chip.
    setFocusPolicy(list ? Qt::StrongFocus : Qt::NoFocus);
    const QString letters = QString::fromLatin1(hotkeys);
    const int gap = list ? 8 : 4;
    for (int i = 0; i < options.size(); ++i) {
        const AskUserOption &o = options[i];
        const bool selected = m_config.selectedOptionIds.contains(o.id);
        // The lambda outlives this function and its list of options, so it holds its own copy of
        // the id.
        const QString id = o.id;
        auto tap = [this, id] { handleTap(id); };
        if (i > 0)
            column->addSpacing(gap);
        QWidget *view = nullptr;
        if (list) {
            // Options beyond the last hotkey letter get an empty hotkey and can still be clicked.
            auto *row = new AssistantQuestionOption(i < letters.size() ? QString(letters[i]) : QString(), o.label,
                                                    selected, tap);
            row->setLinkActions(m_config.links);
            view = row;
        } else {
            auto *chip = new AssistantSuggestionChip(o.label, selected, tap);
            chip->setLinkActions(m_config.links);
            view = chip;
        }
        // Lets the next rebuild recognise which option had the focus.
        view->setProperty("optionId", o.id);
        column->addWidget(view);
        // A focus that came from the keyboard is given back with the Tab reason, so the row can
        // tell it from a focus set by mouse.
        if (!focusedId.isEmpty() && focusedId == o.id)
            view->setFocus(focusFromKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    if (showsOverflowEntry()) {
        if (!options.isEmpty())
            column->addSpacing(gap);
        auto more = [this] { showAllOptions(); };
        if (list)
            m_overflow = new AssistantQuestionOption(QString(), overflowLabel(), false, more);
        else
            m_overflow = new AssistantSuggestionChip(overflowLabel(), false, more);
        m_overflow->setObjectName(QStringLiteral("AssistantQuestionOverflow"));
        column->addWidget(m_overflow);
    }
    if (offersFreeText()) {
        m_freeTextField->setPlaceholderText(freeTextPlaceholder());
        if (!m_freeTextOpen) {
            auto open = [this] { openFreeText(); };
            if (list) {
                column->addSpacing(8);
                // The last argument reserves the hotkey column, so this label lines up with the
                // lettered rows above although it has no letter.
                m_freeTextEntry = new AssistantQuestionOption(QString(), freeTextLabel(), false, open, true);
            } else {
                column->addSpacing(gap);
                m_freeTextEntry = new AssistantSuggestionChip(freeTextLabel(), false, open);
            }
            m_freeTextEntry->setObjectName(QStringLiteral("AssistantQuestionFreeTextEntry"));
            column->addWidget(m_freeTextEntry);
        } else {
            column->addSpacing(8);
            // The layout moves the box into the body, which is why the next rebuild has to take it
            // out before it retires that body.
            column->addWidget(m_freeTextBox);
            m_freeTextBox->show();
        }
    }
    if (q.multiSelect) {
        column->addSpacing(12);
        ui::VeskButtonConfig confirm;
        confirm.label = QStringLiteral("Confirm");
        confirm.size = ui::ButtonSize::small;
        confirm.variant = ui::ButtonVariant::primary;
        // The button's state is fixed at build time; a changed selection arrives through
        // setConfig(), which rebuilds it.
        if (confirmEnabled())
            confirm.onPressed = [this] {
                const auto onConfirm = m_config.onConfirm;
                // Checked again at the press, as the configuration is read then and not when the
                // button was made.
                if (onConfirm && confirmEnabled())
                    onConfirm();
            };
        m_confirm = new ui::VeskButton(std::move(confirm), nullptr, m_time);
        m_confirm->setObjectName(QStringLiteral("AssistantQuestionConfirm"));
        column->addWidget(m_confirm, 0, Qt::AlignRight);
    }
    updateGeometry();
}

// Letter keys pick options in the row presentation while the typed answer is closed. Auto-repeat
// is passed on, or holding a key would toggle an option again and again.
void AssistantQuestionBlock::keyPressEvent(QKeyEvent *event)
{
    if (m_config.presentation != AssistantQuestionPresentation::listRow || m_freeTextOpen || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QString text = event->text().toUpper();
    // The length test matters: keys such as Shift give empty text, and indexOf() finds an empty
    // string at 0, which would pick the first option. Upper-casing lets small letters match too.
    const int position = text.size() == 1 ? QString::fromLatin1(hotkeys).indexOf(text) : -1;
    const QList<AskUserOption> options = visibleOptions();
    // With three options showing, the third letter picks options[2] and the fourth is passed on.
    // Ctrl and Alt combinations are left to shortcuts.
    if (position < 0 || position >= options.size() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    handleTap(options[position].id);
}

bool AssistantQuestionBlock::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_freeTextField && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submitFreeText(); // Enter sends; Shift+Enter starts a new line
            // Stops the editor from adding a line break, also when the text was blank and nothing
            // was sent.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AssistantQuestionBlock::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Focus is considered at the first show alone, so hiding and showing the block again does not
    // move it.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Does not take the focus from a widget that already has it, for example a field the user is
    // typing in.
    if (m_config.autofocus && !QApplication::focusWidget())
        setFocus(Qt::OtherFocusReason);
}

} // namespace corvane
