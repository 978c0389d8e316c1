/*
 * Wraps Qt's line edit and plain text edit into a search field with match navigation, text that is
 * edited in place, and a labelled form field with validation. These three swap Qt's caret for a
 * painted overlay and take their colours from the widget tree, again on each theme change, polish
 * and show. Settings go in through setConfig(), and the callbacks among them carry typed text,
 * submissions and match steps back to the owner. Such a callback may replace the configuration or
 * delete the control, so callbacks are copied before the call and a live guard protects steps that
 * follow one.
 */
#include "editor_ui/views/text_inputs.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBlock>

namespace corvane::ui {

namespace {

// Shared by the search field's focus fill and the inline text's backdrop.
constexpr std::chrono::milliseconds kFillChange{120};

// Lets an input draw no caret of its own (Qt draws it in the text colour).
class NoCaretStyle : public QProxyStyle {
public:
    // QLineEdit takes its caret width from the style, so 0 hides the caret; every other metric
    // passes through. A plain text edit has its own setCursorWidth() and needs no such style.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The kit's caret: 1 px in the brand primary colour, drawn by a child laid
// over the input where the input reports its cursor, while it has the focus.
class BrandCaret : public QWidget {
public:
    // The caret is a child of the input, so Qt deletes the two together. It covers the whole input
    // and follows its size through the event filter, which leaves paintEvent() to work out only
    // where the line goes.
    explicit BrandCaret(QWidget *input) : QWidget(input), m_input(input)
    {
        setObjectName(QStringLiteral("brand-caret"));
        // Without this the overlay would take the clicks meant to place the cursor or select text.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        input->installEventFilter(this);
        setGeometry(input->rect());
        raise();
        show();
    }

    static void install(QLineEdit *input)
    {
        auto *style = new NoCaretStyle;
        // setStyle() does not take ownership of a style, so the input is made its parent and frees
        // it.
        style->setParent(input);
        input->setStyle(style);
        auto *caret = new BrandCaret(input);
        connect(input, &QLineEdit::cursorPositionChanged, caret, [caret] { caret->update(); });
        connect(input, &QLineEdit::textChanged, caret, [caret] { caret->update(); });
        connect(input, &QLineEdit::selectionChanged, caret, [caret] { caret->update(); });
    }
    static void install(QPlainTextEdit *input)
    {
        input->setCursorWidth(0);
        auto *caret = new BrandCaret(input);
        connect(input, &QPlainTextEdit::cursorPositionChanged, caret, [caret] { caret->update(); });
        connect(input, &QPlainTextEdit::textChanged, caret, [caret] { caret->update(); });
        // Covers scrolling too, which moves the caret on screen without changing its position in
        // the text.
        connect(input, &QPlainTextEdit::updateRequest, caret, [caret] { caret->update(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize: setGeometry(m_input->rect()); break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Show: update(); break;
        default: break;
        }
        // Only watches: returning false lets the input handle each event as usual.
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_input->hasFocus() || !m_input->isEnabled())
            return;
        if (auto *line = qobject_cast<QLineEdit *>(m_input); line && line->isReadOnly())
            return;
        QRect cursor = m_input->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (cursor.isNull())
            return;
        // A text edit reports its cursor in its viewport, which sits inside
        // the edit's margins; the caret is laid over the whole edit.
        if (auto *edit = qobject_cast<QPlainTextEdit *>(m_input))
            cursor.translate(edit->viewport()->pos());
        // A line edit reports a box 10 px wider than its caret, centred on it.
        const int x = qobject_cast<QLineEdit *>(m_input) ? cursor.center().x() : cursor.left();
        QPainter p(this);
        // No timer toggles the line, so the caret stays steady instead of blinking for as long as
        // the input has the focus.
        p.fillRect(QRect(x, cursor.top(), 1, cursor.height()), AppColorsContext::colors(m_input).brandPrimary());
    }

private:
    QWidget *m_input;
};

// Makes a line edit draw only its text: no frame, no fill.
void makeBare(QLineEdit *input, const TextStyle &style, const AppColorsExt &set)
{
    input->setFrame(false);
    input->setFont(style.font());
    input->setTextMargins(0, 0, 0, 0);
    QPalette palette = input->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, set.textPrimary);
    palette.setColor(QPalette::PlaceholderText, set.textSecondary);
    palette.setColor(QPalette::Highlight, set.brandSelection);
    palette.setColor(QPalette::HighlightedText, set.textPrimary);
    input->setPalette(palette);
    input->setAttribute(Qt::WA_TranslucentBackground);
    input->setAutoFillBackground(false);
}

VeskButtonConfig ghostIconButton(const QString &icon, std::function<void()> onPressed)
{
    VeskButtonConfig config;
    config.icon = iconAsset(icon);
    config.size = ButtonSize::small;
    config.variant = ButtonVariant::ghost;
    config.onPressed = std::move(onPressed);
    return config;
}

// Compares with the target rather than the current value, so a repeated call during a running
// animation leaves it alone instead of starting it again. With reduced motion the value takes its
// end state at once.
void animateOrJump(AnimatedValue &value, double target)
{
    if (value.target() == target)
        return;
    if (MotionPreference::reduceMotion())
        value.jumpTo(target);
    else
        value.animateTo(target, kFillChange, Curve::easeOut);
}

} // namespace

// ---- IndexNavigator --------------------------------------------------------

IndexNavigator::IndexNavigator(IndexNavigatorConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("IndexNavigator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Created without a parent; adding them to the layout makes this widget their parent and
    // owner.
    m_previous = new VeskButton(ghostIconButton(QStringLiteral("icon_chevron_up"), nullptr), nullptr, time);
    m_next = new VeskButton(ghostIconButton(QStringLiteral("icon_chevron_down"), nullptr), nullptr, time);
    m_label = new KitText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); });
    row->addWidget(m_previous, 0, Qt::AlignVCenter);
    row->addWidget(m_next, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    sync();
}

void IndexNavigator::setConfig(IndexNavigatorConfig config)
{
    m_config = std::move(config);
    sync();
}

// Turns the zero-based index into a one-based one: index 2, count 7 and separator " of " give "3
// of 7". A count of zero or less gives "No Results" whatever the index is.
QString IndexNavigator::labelText(int currentIndex, int count, const QString &separator)
{
    if (count <= 0)
        return QStringLiteral("No Results");
    return QString::number(currentIndex + 1) + separator + QString::number(count);
}

QString IndexNavigator::label() const { return m_label->text(); }

// Brings buttons and label in line with m_config. Below two matches there is nowhere to step, so
// both buttons are hidden and the label stands alone.
void IndexNavigator::sync()
{
    const bool buttons = m_config.count >= 2;
    m_previous->setVisible(buttons);
    m_next->setVisible(buttons);
    // A direction that previousEnabled() or nextEnabled() refuses gets a null callback, so a press
    // there cannot reach the owner.
    m_previous->setConfig(ghostIconButton(QStringLiteral("icon_chevron_up"),
                                          previousEnabled(m_config) ? m_config.onPrevious : nullptr));
    m_next->setConfig(
        ghostIconButton(QStringLiteral("icon_chevron_down"), nextEnabled(m_config) ? m_config.onNext : nullptr));
    m_label->setText(labelText(m_config.currentIndex, m_config.count, m_config.separator));
    // Hidden buttons and a longer or shorter label change the width this widget asks for.
    updateGeometry();
}

// ---- SearchField -----------------------------------------------------------

SearchField::SearchField(SearchFieldConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_focusFill(std::make_unique<AnimatedValue>(time.clock, time.timers, 0.0))
{
    setObjectName(QStringLiteral("SearchField"));
    const AppColorsExt set = AppColorsContext::colors(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    m_glyph = new VeskIcon(iconAsset(QStringLiteral("icon_search")), m_config.iconSize, set.textSecondary);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("search-input"));
    makeBare(m_input, AppTextStyles::bodyRegularM(), set);
    BrandCaret::install(m_input);
    // The filter lets the field see Enter and Escape before the line edit does, and tells it when
    // the focus comes and goes.
    m_input->installEventFilter(this);
    m_navigator = new IndexNavigator({}, nullptr, time);
    m_clear = new VeskButton(ghostIconButton(QStringLiteral("icon_close"), nullptr), nullptr, time);
    m_clear->setObjectName(QStringLiteral("search-clear"));
    row->addWidget(m_glyph, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(m_input, 1, Qt::AlignVCenter);
    row->addWidget(m_navigator, 0, Qt::AlignVCenter);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    // The clear button and the navigator are synced before onChanged runs, so the owner finds the
    // field already matching the new text. The callback comes last because it may replace m_config
    // or delete the field.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        sync();
        if (m_config.onChanged) {
            const auto onChanged = m_config.onChanged;
            onChanged(text);
        }
    });
    connect(m_focusFill.get(), &AnimatedValue::valueChanged, this, [this] { update(); });
    sync();
}

SearchField::~SearchField() = default;

void SearchField::setConfig(SearchFieldConfig config)
{
    m_config = std::move(config);
    m_glyph->setIconSize(m_config.iconSize);
    sync();
}

// Runs after every change of text or configuration. The clear button needs text to be there; the
// navigator needs find mode as well.
void SearchField::sync()
{
    const bool filled = !m_input->text().isEmpty();
    m_input->setPlaceholderText(m_config.hintText);
    m_navigator->setVisible(m_config.findMode() && filled);
    if (m_config.findMode()) {
        // Dereferencing matchCount counts on findMode() being true only when it is set. A missing
        // current index is taken as 0, so five matches then read "1 of 5".
        m_navigator->setConfig({m_config.currentMatchIndex.value_or(0), *m_config.matchCount, m_config.onPrevious,
                                m_config.onNext, QStringLiteral(" of "), true});
    }
    m_clear->setVisible(filled);
    VeskButtonConfig clear = m_clear->config();
    // The mode is read when the button is pressed, not when the callback is set: in find mode it
    // closes the search, otherwise it only empties the field.
    clear.onPressed = [this] {
        if (m_config.findMode())
            closeFind();
        else
            clearText();
    };
    m_clear->setConfig(std::move(clear));
    if (m_config.width)
        setFixedWidth(*m_config.width);
    setFixedHeight(36);
    update();
}

void SearchField::clearText()
{
    m_input->clear();
    if (m_config.onChanged) {
        const auto onChanged = m_config.onChanged;
        onChanged(QString());
    }
}

void SearchField::closeFind()
{
    // clearText() calls onChanged, and the owner may delete this field in it. The guard stops the
    // method before it touches the input or m_config again.
    const LiveGuard guard(this);
    clearText();
    if (!guard)
        return;
    m_input->clearFocus();
    if (m_config.onClose) {
        const auto onClose = m_config.onClose;
        onClose();
    }
}

// Focus changes the fill only in a dark theme, where surface2 wins even over a configured
// backgroundColor. In a light theme both states give the same colour, so the focus animation shows
// no change.
QColor SearchField::targetFill(bool focused) const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (focused && set.brightness == Brightness::dark)
        return set.surface2;
    return m_config.backgroundColor.value_or(set.surface1);
}

// Both end colours are looked up at each call and only the mix between them is animated, so a
// theme change takes effect even in the middle of a fade.
QColor SearchField::currentFill() const
{
    return lerpColor(targetFill(false), targetFill(true), m_focusFill->value());
}

QSize SearchField::sizeHint() const { return QSize(m_config.width.value_or(240), 36); }

void SearchField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 18 px is half of the fixed 36 px height, which makes the ends of the pill full half circles.
    const double radius = m_config.pillShape ? 18 : 12;
    p.setPen(Qt::NoPen);
    p.setBrush(currentFill());
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

bool SearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            animateOrJump(*m_focusFill, event->type() == QEvent::FocusIn ? 1.0 : 0.0);
        if (event->type() == QEvent::KeyPress && m_config.findMode()) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter) {
                // Shift reverses the direction. The command is copied because the owner may
                // replace m_config while it runs, and the method returns without touching the
                // field again.
                const auto command = (key->modifiers() & Qt::ShiftModifier) ? m_config.onPrevious : m_config.onNext;
                if (command)
                    command();
                // Enter is consumed in find mode even when there is no command, so the line edit
                // does not handle it as well.
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                closeFind();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool SearchField::event(QEvent *event)
{
    // The colours come from the tree the field is in, known once it is shown
    // (a field measured before it was placed was polished outside any theme).
    const QEvent::Type type = event->type();
    if (type == ThemeChangeEvent::type() || type == QEvent::Polish || type == QEvent::Show) {
        const AppColorsExt set = AppColorsContext::colors(this);
        makeBare(m_input, AppTextStyles::bodyRegularM(), set);
        m_glyph->setColor(set.textSecondary);
    }
    return QWidget::event(event);
}

void SearchField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_config.autofocus && !m_autofocusDone) {
        // Set before the callback is queued, so hiding and showing the field again does not take
        // the focus a second time.
        m_autofocusDone = true;
        // The input may be gone or hidden by the time the frame callback runs, hence the weak
        // pointer and the visibility test.
        QPointer<QLineEdit> input(m_input);
        FrameScheduler::instance().addPostFrameCallback(
            [input] {
                if (input && input->isVisible() && !input->hasFocus())
                    input->setFocus(Qt::OtherFocusReason);
            },
            this);
    }
}

// ---- InlineEditableText ----------------------------------------------------

InlineSubmit resolveInlineSubmit(const QString &typed, const QString &stored, bool allowEmpty)
{
    // Both sides are trimmed before comparing, so adding or removing outer spaces counts as no
    // change.
    const QString next = typed.trimmed();
    const QString old = stored.trimmed();
    if (next == old)
        return InlineSubmit::nothing;
    // With "Intro" stored, typing "Outro" is reported, while an emptied field is put back to
    // "Intro" unless allowEmpty is set; then the empty text is reported.
    if (allowEmpty || !next.isEmpty() || old.isEmpty())
        return InlineSubmit::report;
    return InlineSubmit::putBack;
}

// The edit has no scrolling of its own: scroll bars are off and fitHeight() makes the widget as
// tall as its wrapped text. Contents, width and style changes each lead back to fitHeight().
InlineEditableText::InlineEditableText(InlineEditableTextConfig config, QWidget *parent, KitTime time)
    : QPlainTextEdit(parent), m_config(std::move(config)), m_time(time),
      m_backdrop(std::make_unique<AnimatedValue>(time.clock, time.timers, 0.0))
{
    setObjectName(QStringLiteral("InlineEditableText"));
    setFrameShape(QFrame::NoFrame);
    BrandCaret::install(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_Hover);
    // Without a document margin, the 4 px viewport margins above and below are all the height
    // added to the text; fitHeight() counts them as 8.
    document()->setDocumentMargin(0);
    // Room for the backdrop around the text.
    setViewportMargins(8, 4, 8, 4);
    setPlainText(m_config.text);
    applyStyle();
    connect(m_backdrop.get(), &AnimatedValue::valueChanged, this, [this] { viewport()->update(); update(); });
    connect(document(), &QTextDocument::contentsChanged, this, &InlineEditableText::fitHeight);
    fitHeight();
}

InlineEditableText::~InlineEditableText() = default;

void InlineEditableText::setConfig(InlineEditableTextConfig config)
{
    // Kept before m_config is overwritten: a field that still holds the old stored text has not
    // been edited, so it may be replaced even while it has the focus.
    const QString previous = m_config.text;
    m_config = std::move(config);
    // A new stored text replaces the field's text, unless the user is in the
    // middle of typing something of their own.
    if (m_config.text != previous && (toPlainText() == previous || !hasFocus()))
        setPlainText(m_config.text);
    applyStyle();
}

void InlineEditableText::applyStyle()
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const TextStyle style = m_config.style ? m_config.style(set) : AppTextStyles::bodyRegularM(set.textPrimary);
    setFont(style.font());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    const QColor text = style.color.value_or(set.textPrimary);
    palette.setColor(QPalette::Text, text);
    // A style with its own colour gets a placeholder at half its alpha, for example 0.8 becomes
    // 0.4. Without one the placeholder uses the plain primary text colour.
    QColor placeholder = text;
    if (style.color)
        placeholder.setAlphaF(placeholder.alphaF() * 0.5);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    palette.setColor(QPalette::Highlight, set.brandSelection);
    palette.setColor(QPalette::HighlightedText, text);
    setPalette(palette);
    // hintText wins over placeholder, and with neither the field shows no prompt.
    setPlaceholderText(m_config.hintText.value_or(m_config.placeholder.value_or(QString())));
    // Starts from the document's current option, so wrapping and the other settings survive and
    // only the alignment changes.
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(m_config.textAlign);
    document()->setDefaultTextOption(option);
    // A new font changes the line height and may wrap the text differently.
    fitHeight();
}

// A plain text document gives its height in lines, not pixels, so it is multiplied by the line
// spacing. Three lines at 20.4 px make 61.2, rounded up to 62, plus 8 for the margins: 70 px.
// Empty text still gets one line, or minLines if that is more.
void InlineEditableText::fitHeight()
{
    const QFontMetricsF metrics(font());
    const int lines = std::max(m_config.minLines.value_or(1), std::max(1, int(document()->size().height())));
    const int height = int(std::ceil(lines * metrics.lineSpacing())) + 8;
    // setFixedHeight() leads to a resize, and resizeEvent() calls this method again; the
    // comparison ends that round.
    if (height != this->height())
        setFixedHeight(height);
    updateGeometry();
}

QSize InlineEditableText::sizeHint() const { return QSize(QPlainTextEdit::sizeHint().width(), height()); }

// Runs on Enter and on loss of focus. Reporting does not change m_config.text, so until the owner
// passes the accepted text back through setConfig(), the same text counts as changed and is
// reported again.
void InlineEditableText::handleSubmit()
{
    switch (resolveInlineSubmit(toPlainText(), m_config.text, m_config.allowEmpty)) {
    case InlineSubmit::nothing: return;
    case InlineSubmit::putBack: setPlainText(m_config.text); return;
    case InlineSubmit::report:
        if (m_config.onSubmitted) {
            const auto onSubmitted = m_config.onSubmitted;
            onSubmitted(toPlainText().trimmed());
        }
        return;
    }
}

void InlineEditableText::keyPressEvent(QKeyEvent *event)
{
    // The focus stays in the field. Since the text equals the stored one again, leaving the field
    // afterwards reports nothing.
    if (event->key() == Qt::Key_Escape) {
        // Escape gives up the edit: the stored text comes back.
        setPlainText(m_config.text);
        event->accept();
        return;
    }
    // Shift with Enter falls through to the base class, which inserts a line break instead of
    // submitting.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        // onSubmitted may delete this edit, so the focus is taken back only if it still exists.
        // The event belongs to the caller and can be accepted either way.
        const LiveGuard guard(this);
        handleSubmit();
        if (guard)
            setFocus(Qt::OtherFocusReason);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void InlineEditableText::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    updateBackdrop();
    // Comes last because the owner's callback may delete this edit; nothing here touches it
    // afterwards.
    handleSubmit();
}

void InlineEditableText::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    updateBackdrop();
    QPlainTextEdit::enterEvent(event);
}

void InlineEditableText::leaveEvent(QEvent *event)
{
    m_hovered = false;
    updateBackdrop();
    QPlainTextEdit::leaveEvent(event);
}

void InlineEditableText::resizeEvent(QResizeEvent *event)
{
    // A new width wraps the text onto more or fewer lines.
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

bool InlineEditableText::event(QEvent *event)
{
    // Queued with this edit as context, so the backdrop is updated after the event has been
    // handled, and not at all if the edit is deleted first.
    if (event->type() == QEvent::FocusIn)
        QMetaObject::invokeMethod(this, [this] { updateBackdrop(); }, Qt::QueuedConnection);
    // The colours come from the tree the text is shown in: one measured before
    // it was placed (a scroll area shows what it is given) was polished outside
    // any theme.
    const QEvent::Type type = event->type();
    if (type == ThemeChangeEvent::type() || type == QEvent::Polish || type == QEvent::Show)
        applyStyle();
    return QPlainTextEdit::event(event);
}

// Hover and focus each hold the backdrop, so moving the mouse away while typing does not fade it.
void InlineEditableText::updateBackdrop() { animateOrJump(*m_backdrop, (m_hovered || hasFocus()) ? 1.0 : 0.0); }

double InlineEditableText::backdropOpacity() const { return m_backdrop->value(); }

void InlineEditableText::paintEvent(QPaintEvent *event)
{
    const double opacity = m_backdrop->value();
    // The backdrop goes under the text, so it is painted first. The block also ends this painter
    // before the base class opens its own on the same viewport, as a widget can have only one
    // active painter at a time.
    if (opacity > 0) {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = AppColorsContext::colors(this);
        QColor backdrop = set.hoverElevation(m_config.surfaceColor.isValid() ? m_config.surfaceColor : set.surface0);
        // Focus raises the colour a second time, which sets an edited text apart from one that is
        // merely hovered.
        if (hasFocus())
            backdrop = set.hoverElevation(backdrop);
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(backdrop);
        // The viewport sits inside the 8 px / 4 px margins; paint under them too.
        p.drawRoundedRect(QRectF(viewport()->rect()), corner::m, corner::m);
    }
    QPlainTextEdit::paintEvent(event);
}

// ---- VeskTextField ---------------------------------------------------------

namespace {
constexpr double kFieldPadding = 12;
constexpr double kFieldRadius = corner::xl;
constexpr double kLabelRoom = 8; // above the outline, for the floating label
} // namespace

VeskTextField::VeskTextField(VeskTextFieldConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_input(new QLineEdit(this))
{
    setObjectName(QStringLiteral("VeskTextField"));
    m_input->setObjectName(QStringLiteral("text-field-input"));
    makeBare(m_input, AppTextStyles::bodyRegularM(), AppColorsContext::colors(this));
    BrandCaret::install(m_input);
    m_input->installEventFilter(this);
    // Repaints because the resting label is drawn only while the input is empty.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        update();
        if (m_config.onChanged) {
            const auto onChanged = m_config.onChanged;
            onChanged(text);
        }
    });
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        if (m_config.onFieldSubmitted) {
            const auto onSubmitted = m_config.onFieldSubmitted;
            onSubmitted(m_input->text());
        }
    });
    // Focus given to the field as a whole goes on to the line edit inside it.
    setFocusProxy(m_input);
    // Sends a copy of the stored configuration through setConfig(), so the echo mode is applied in
    // one place for the first and for later configurations.
    setConfig(m_config);
    // Queued because the field is not on screen yet while it is being constructed. If it is still
    // hidden when the callback runs, it does not take the focus.
    if (m_config.autofocus) {
        QPointer<QLineEdit> input(m_input);
        FrameScheduler::instance().addPostFrameCallback(
            [input] {
                if (input && input->isVisible())
                    input->setFocus(Qt::OtherFocusReason);
            },
            this);
    }
}

void VeskTextField::setConfig(VeskTextFieldConfig config)
{
    m_config = std::move(config);
    m_input->setEchoMode(m_config.echoMode);
    update();
}

// Without a validator any text passes. The message stays until the next call, as typing does not
// clear it, and it changes the height the field asks for, so geometry and input are laid out
// again.
bool VeskTextField::validate()
{
    m_error = m_config.validator ? m_config.validator(m_input->text()) : std::nullopt;
    updateGeometry();
    layoutInput();
    update();
    return !m_error;
}

// An error outranks focus, so a failed field keeps the destructive colour while it is being
// corrected.
QColor VeskTextField::outlineColor(const AppColorsExt &set) const
{
    if (m_error)
        return set.destructive;
    if (m_input->hasFocus())
        return set.textDisabled;
    return set.border;
}

// Height of the outlined box alone, without label room or error: a font height of 19.2 gives 20 +
// 24 + 4 = 48 px. Layout, painting and size hint all use it, so they stay in step.
double VeskTextField::fieldHeight() const
{
    return std::ceil(QFontMetricsF(AppTextStyles::bodyRegularM().font()).height()) + 2 * kFieldPadding + 4;
}

QSize VeskTextField::sizeHint() const
{
    int height = int(kLabelRoom + fieldHeight());
    // An error reserves a 4 px gap and two text lines: at a font height of 19.2 that is 4 + 39,
    // which takes a 56 px field to 99.
    if (m_error)
        height += 4 + int(std::ceil(QFontMetricsF(AppTextStyles::bodyRegularM().font()).height() * 2));
    return QSize(280, height);
}

void VeskTextField::resizeEvent(QResizeEvent *) { layoutInput(); }

void VeskTextField::layoutInput()
{
    const double h = fieldHeight();
    const int lineHeight = int(std::ceil(QFontMetricsF(m_input->font()).height()));
    // Centres one text line in the box, below the label room: a 48 px box and a 20 px line put it
    // at 8 + 14 = 22. A 280 px field leaves it 256 px of width.
    m_input->setGeometry(int(kFieldPadding), int(kLabelRoom + (h - lineHeight) / 2), width() - int(2 * kFieldPadding),
                         lineHeight);
}

bool VeskTextField::event(QEvent *event)
{
    // Like the inline text above: a field polished before its form reached the
    // window (the person dialog builds its form inside a scroll area) would
    // otherwise keep the fallback dark-theme text colour.
    const QEvent::Type type = event->type();
    if (type == ThemeChangeEvent::type() || type == QEvent::Polish || type == QEvent::Show)
        makeBare(m_input, AppTextStyles::bodyRegularM(), AppColorsContext::colors(this));
    return QWidget::event(event);
}

bool VeskTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // Without focus an empty field shows its label where the hint would be, so the hint is
            // blanked to keep the two from overlapping. With no label to collide with, it is kept.
            m_input->setPlaceholderText(event->type() == QEvent::FocusIn || !m_config.label
                                            ? m_config.hint.value_or(QString())
                                            : QString());
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VeskTextField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    // The half pixel offset puts the 1 px outline on whole pixels, so antialiasing does not blur
    // its straight edges.
    const QRectF box(0.5, kLabelRoom + 0.5, width() - 1.0, fieldHeight() - 1.0);
    const bool floating = labelFloats() && m_config.label;
    p.setPen(QPen(outlineColor(set), 1));
    p.setBrush(Qt::NoBrush);
    if (floating) {
        const QFont small = AppTextStyles::bodyRegularS().font();
        const double labelWidth = QFontMetricsF(small).horizontalAdvance(*m_config.label);
        p.save();
        QRegion clip(rect());
        // Opens a gap in the top edge for the label, 4 px wider than it on each side. A 40 px
        // label clears x 8 to 56 and y 6 to 10, around the line at y 8.
        clip -= QRect(int(kFieldPadding - 4), int(kLabelRoom) - 2, int(labelWidth + 8), 4);
        p.setClipRegion(clip);
        p.drawRoundedRect(box, kFieldRadius, kFieldRadius);
        // The label is drawn after the clip is lifted, or the gap would cut it as well.
        p.restore();
        p.setFont(small);
        p.setPen(set.textSecondary);
        const QFontMetricsF fm(small);
        // Centred on the top edge of the box: a 16 px high label runs from y 0 to 16 around the
        // line at 8.
        p.drawText(QRectF(kFieldPadding, kLabelRoom - fm.height() / 2, labelWidth + 1, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, *m_config.label);
    } else {
        p.drawRoundedRect(box, kFieldRadius, kFieldRadius);
        // At rest the label stands in for a placeholder, in the same size as the typed text and
        // only while there is none.
        if (m_config.label && m_input->text().isEmpty()) {
            p.setFont(AppTextStyles::bodyRegularM().font());
            p.setPen(set.textSecondary);
            p.drawText(QRectF(kFieldPadding, kLabelRoom, width() - 2 * kFieldPadding, fieldHeight()),
                       Qt::AlignVCenter | Qt::AlignLeft, *m_config.label);
        }
    }
    if (m_error) {
        p.setFont(AppTextStyles::bodyRegularM().font());
        p.setPen(set.destructive);
        // Starts below the same 4 px gap that sizeHint() reserves and wraps within whatever height
        // is left.
        p.drawText(QRectF(kFieldPadding, kLabelRoom + fieldHeight() + 4, width() - 2 * kFieldPadding,
                          height() - fieldHeight() - kLabelRoom - 4),
                   Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, *m_error);
    }
}

} // namespace corvane::ui
