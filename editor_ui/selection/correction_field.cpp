/*
 * Lets a user replace a short piece of transcript text. The free functions hold the rules:
 * checkCorrectionInput limits what can be typed or pasted into the field, and canSubmitCorrection
 * decides whether a text may be sent, for the toolbar's buttons and for the session alike. Field,
 * toolbar and session do not call one another; they report through callbacks in their configs, and
 * the toolbar learns of new text through refresh(). The session has to be opened with a range and
 * the original text before it accepts a submit, and it closes itself before handing the correction
 * on.
 */
#include "editor_ui/selection/correction_field.h"

#include "editor_ui/selection/correct_validation.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/views/vesk_toast.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

const QColor kCorrectionErrorFrame = QColor(0x90, 0x99, 0xE8);
constexpr double kCorrectionCaretWidth = 1.5;

// The platform caret is left out: the field draws its own in the frame's colour.
class CorrectionCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Trimming first keeps the split from yielding an empty piece at either end, so the size of the
// list is the word count. Blank text gives an empty list, not a list holding one empty string.
QStringList correctionWords(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return trimmed.split(space);
}

// Line breaks and tabs become single spaces as well: "  a \n b " comes out as "a b". The text is
// copied first because replace() changes the string it is called on.
QString collapseCorrectionSpaces(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString result = text;
    return result.replace(space, QStringLiteral(" ")).trimmed();
}

void showCorrectionToast(const QString &title, const QString &message)
{
    VeskToastOptions options;
    options.title = title;
    options.type = VeskToastType::info;
    VeskToast::show(message, options);
}

} // namespace

// Whether a refused text was pasted is judged by growth alone, since a keystroke adds one
// character. Going from "a b c " to "a b c d" adds one and counts as typing; going from "a b c" to
// "a b c d" adds two and counts as a paste.
CorrectionInputCheck checkCorrectionInput(const QString &previous, const QString &next)
{
    if (correctionWords(next).size() <= kCorrectWordLimit)
        return {true, false};
    return {false, next.size() - previous.size() >= 2};
}

// Reports the first word that is too long and looks no further. A word of exactly
// kCorrectionMaxWordLength passes, and blank text has no words and so no error.
std::optional<QString> correctionTextError(const QString &text)
{
    for (const QString &word : correctionWords(text)) {
        if (word.size() > kCorrectionMaxWordLength)
            return QStringLiteral("One word is %1 chars (max %2).").arg(word.size()).arg(kCorrectionMaxWordLength);
    }
    return std::nullopt;
}

// Both sides are compared trimmed, so a text that differs from the original only in outer spaces
// counts as unchanged. The number of words is not tested here; the field applies that limit while
// text is typed or pasted.
bool canSubmitCorrection(const QString &text, const QString &original)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty() && trimmed != original.trimmed() && !correctionTextError(text);
}

// Meant for a blocked "all" button, so the order of the cases matters. If the text itself could be
// submitted, the only thing left that blocks the button is the regenerate choice (see
// CorrectionToolbar::refresh). Otherwise an overlong word is named, and what remains is blank or
// unchanged text.
QString correctAllBlockedReason(const QString &text, const QString &original, const TranscriptMenuStrings &strings)
{
    if (canSubmitCorrection(text, original))
        return strings.correctAllRegenerateTooltip;
    if (auto error = correctionTextError(text))
        return *error;
    return strings.correctAllUnavailableTooltip;
}

QString normalizeCorrectionPaste(const QString &clipboard)
{
    return collapseCorrectionSpaces(stripInEditorCopyMarker(clipboard));
}

// Returns the selected text with the ranges of `edits` cut out. For "one two three" selected whole
// with an edit over 4 to 7, the pieces are "one " and " three"; joined and collapsed they give
// "one three". Without edits the selection is returned as it stands, its spaces not collapsed.
QString selectedTextForCorrection(const QString &paragraphText, const QList<TextEdit> &edits, TextRange selection)
{
    const int s = std::clamp(selection.start, 0, int(paragraphText.size()));
    // The end is clamped against `s` rather than 0, so a reversed range becomes an empty one
    // instead of giving mid() a negative length, which would mean "up to the end".
    const int e = std::clamp(selection.end, s, int(paragraphText.size()));
    if (edits.isEmpty())
        return paragraphText.mid(s, e - s);
    QList<TextEdit> sorted = edits;
    // The walk below moves forward only, so it needs the edits in order of their start.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TextEdit &a, const TextEdit &b) { return a.range.start < b.range.start; });
    QStringList pieces;
    int c = s;
    for (const TextEdit &edit : sorted) {
        // Ranges are half-open: an edit that merely touches the selection's start or end takes
        // nothing out of it.
        if (edit.range.end <= s || edit.range.start >= e)
            continue;
        const int upTo = std::min(std::max(edit.range.start, s), e);
        if (upTo > c)
            pieces << paragraphText.mid(c, upTo - c);
        // `c` marks how far the text has been copied or skipped. The outer max keeps it from
        // moving back when an edit lies inside an earlier one: after 2 to 10, an edit over 4 to 6
        // leaves it at 10, so 6 to 10 is not copied after all.
        c = std::max(c, std::min(std::max(edit.range.end, s), e));
    }
    if (c < e)
        pieces << paragraphText.mid(c, e - c);
    return collapseCorrectionSpaces(pieces.join(QLatin1Char(' ')));
}

// Empty text is measured as one space, so an empty field keeps some width. The 8 extra pixels
// cover the field's text margins of 2 on either side and leave some room beyond them.
double reservedCorrectionWidth(const QString &text, const TextStyle &style)
{
    const QFontMetricsF metrics(style.font());
    return metrics.horizontalAdvance(text.isEmpty() ? QStringLiteral(" ") : text) + 8;
}

// --- the field ---------------------------------------------------------------

CorrectionField::CorrectionField(CorrectionFieldConfig config, QWidget *parent)
    : QLineEdit(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("correction_field"));
    setFrame(false);
    setTextMargins(2, 0, 2, 0);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFont(m_config.textStyle.font());
    auto *caretStyle = new CorrectionCaretStyle;
    // setStyle() does not take ownership, so the style is made a child of the field to be deleted
    // with it.
    caretStyle->setParent(this);
    setStyle(caretStyle);
    m_reservedWidth = reservedCorrectionWidth(QString(), m_config.textStyle);
    m_accepted = current();
    // The history starts with the empty field as entry 0, so it is never empty and m_historyIndex
    // can point at an entry from the start. Text set by setStartingText() becomes a further entry.
    m_history = {m_accepted};
    m_historyIndex = 0;
    // textEdited comes only from the user's edits, while textChanged also follows setText(). The
    // word limit therefore judges what the user does, and the width keeps up with undo, paste and
    // starting text too.
    connect(this, &QLineEdit::textEdited, this, &CorrectionField::onEdited);
    connect(this, &QLineEdit::textChanged, this, [this] { textChangedNow(); });
    applyLook();
}

CorrectionField::Value CorrectionField::current() const
{
    return {text(), cursorPosition(), selectionStart(), int(selectedText().size())};
}

// Puts a stored state back without recording it; callers that make a new state call record()
// themselves. The text goes first because setText() moves the cursor to the end and drops the
// selection.
void CorrectionField::apply(const Value &value)
{
    m_applying = true;
    setText(value.text);
    if (value.selectionStart >= 0 && value.selectionLength > 0) {
        if (value.cursor <= value.selectionStart)
            setSelection(value.selectionStart + value.selectionLength, -value.selectionLength);
        else
            setSelection(value.selectionStart, value.selectionLength);
    } else {
        setCursorPosition(value.cursor);
    }
    m_applying = false;
    // Read back from the widget rather than copied from `value`, so it holds what the line edit
    // really took.
    m_accepted = current();
}

// A selection start of -1 stands for no selection, which empty text gets even when selecting was
// asked for. Selected starting text is replaced by the first character typed.
void CorrectionField::setStartingText(const QString &text, bool selectAllText)
{
    apply({text, int(text.size()), selectAllText && !text.isEmpty() ? 0 : -1, selectAllText ? int(text.size()) : 0});
    record(m_accepted);
}

// Drops the entries ahead of the current one before adding, so a new edit ends what could be
// redone. With four entries and index 1, two are kept, the new one is third and the index becomes
// 2.
void CorrectionField::record(const Value &value)
{
    m_history.resize(std::size_t(m_historyIndex + 1));
    m_history.push_back(value);
    m_historyIndex = int(m_history.size()) - 1;
}

void CorrectionField::onEdited(const QString &edited)
{
    if (m_applying)
        return;
    const CorrectionInputCheck check = checkCorrectionInput(m_accepted.text, edited);
    if (!check.accepted) {
        // The refused text is already in the widget, so the last accepted state is put back,
        // cursor and selection included. This happens before the callback, which thus finds the
        // old text, and no history entry is made.
        apply(m_accepted);
        if (m_config.onLimitExceeded)
            m_config.onLimitExceeded(check.pasted ? CorrectionLimitTexts::paste() : CorrectionLimitTexts::type());
        return;
    }
    m_accepted = current();
    record(m_accepted);
}

// Only the index moves; later entries stay for redoEdit() until record() cuts them off. Focus
// returns to the field even when there is nothing left to undo.
void CorrectionField::undoEdit()
{
    if (m_historyIndex > 0) {
        --m_historyIndex;
        apply(m_history[std::size_t(m_historyIndex)]);
    }
    setFocus(Qt::OtherFocusReason);
}

void CorrectionField::redoEdit()
{
    if (m_historyIndex + 1 < int(m_history.size())) {
        ++m_historyIndex;
        apply(m_history[std::size_t(m_historyIndex)]);
    }
    setFocus(Qt::OtherFocusReason);
}

void CorrectionField::pasteText(std::optional<QString> clipboard)
{
    if (!clipboard) {
        const QClipboard *board = QGuiApplication::clipboard();
        clipboard = board ? board->text() : QString();
    }
    const QString pasted = normalizeCorrectionPaste(*clipboard);
    // A clipboard that is blank after clean-up changes nothing, so a selection is not deleted by
    // it.
    if (pasted.isEmpty())
        return;
    const Value before = current();
    QString next = before.text;
    int at = int(next.size());
    // A selection is replaced, otherwise the text goes in at the cursor; appending is the fallback
    // for a cursor outside the text. `at` keeps where the pasted text begins.
    if (before.selectionStart >= 0 && before.selectionLength > 0) {
        next.replace(before.selectionStart, before.selectionLength, pasted);
        at = before.selectionStart;
    } else if (before.cursor >= 0 && before.cursor <= next.size()) {
        next.insert(before.cursor, pasted);
        at = before.cursor;
    } else {
        next += pasted;
    }
    // The whole resulting text is tested, not the pasted part alone. The message is fixed to the
    // paste one, since pasting a single character would look like typing to the growth test.
    if (!checkCorrectionInput(before.text, next).accepted) {
        if (m_config.onLimitExceeded)
            m_config.onLimitExceeded(CorrectionLimitTexts::paste());
        return;
    }
    // The cursor lands behind the pasted text: "X Y" pasted at 2 leaves it at 5. As setText() does
    // not emit textEdited, onEdited() does not run for this change and it must be recorded here.
    apply({next, at + int(pasted.size()), -1, 0});
    record(m_accepted);
    setFocus(Qt::OtherFocusReason);
}

void CorrectionField::textChangedNow()
{
    const double width = reservedCorrectionWidth(text(), m_config.textStyle);
    // The new width is compared with the last one reported, so small changes add up until they
    // pass half a pixel instead of being lost.
    if (std::abs(width - m_reservedWidth) > 0.5) {
        m_reservedWidth = width;
        updateGeometry();
        if (m_config.onWidthChanged)
            m_config.onWidthChanged(width);
    }
    update();
}

QSize CorrectionField::sizeHint() const
{
    return {int(std::ceil(m_reservedWidth)), int(std::ceil(m_config.textStyle.lineHeightPx()))};
}

QColor CorrectionField::frameColor() const
{
    return hasError() ? kCorrectionErrorFrame : AppColorsContext::colors(this).brandPrimary();
}

void CorrectionField::applyLook()
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, set.textPrimary);
    p.setColor(QPalette::Highlight, set.brandSelection);
    // Selected text keeps the normal text colour; only the background behind it changes.
    p.setColor(QPalette::HighlightedText, set.textPrimary);
    setPalette(p);
}

bool CorrectionField::event(QEvent *event)
{
    // The colours depend on where the widget sits, so they are fetched again when that may have
    // changed. setPalette() sends a PaletteChange, which is not in this list, so applyLook() does
    // not set itself off again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange
        || event->type() == QEvent::Show || event->type() == QEvent::DynamicPropertyChange)
        applyLook();
    return QLineEdit::event(event);
}

void CorrectionField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = frameColor();
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the frame sharp
    // and inside the widget.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // This stands in for the platform caret, which CorrectionCaretStyle sets to zero width. It is
    // centred on the line edit's cursor rectangle, 0.75 pixels to either side.
    if (hasFocus() && !hasSelectedText()) {
        const QRectF at = cursorRect();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(at.center().x() - kCorrectionCaretWidth / 2, at.top(), kCorrectionCaretWidth, at.height()));
    }
}

// Keys with a meaning of their own return early and never reach QLineEdit; typing, deleting and
// cutting do reach it and come back through onEdited(). Return and Escape are used up even without
// a callback, so they do not travel on to a parent.
void CorrectionField::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool command = mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    if (command && event->key() == Qt::Key_A) {
        selectAll();
        return;
    }
    if (command && event->key() == Qt::Key_V) {
        pasteText();
        return;
    }
    if (command && event->key() == Qt::Key_Z) {
        shift ? redoEdit() : undoEdit();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_config.onSubmit)
            m_config.onSubmit();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (m_config.onDismiss)
            m_config.onDismiss();
        return;
    }
    // The line edit's own undo and paste bindings stay out: the field keeps
    // its history and passes pastes through the limit.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) || event->matches(QKeySequence::Paste))
        return;
    QLineEdit::keyPressEvent(event);
}

// --- the toolbar -------------------------------------------------------------

// A control of the bar that a left click released inside it, Space, Return
// or Enter taps.
class CorrectionTapTarget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    virtual void tap() = 0;
    // QWidget would ignore the press and let it travel on to the parent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go outside the control cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            tap();
        else
            QWidget::keyPressEvent(event);
    }
    // The control's focus mark. In light it is the hover fill; in dark that
    // step from the bar's surface is too small to be seen, and the focus
    // shows as the kit's focus ring round `box`.
    static bool ringsFocus(const AppColorsExt &set) { return set.brightness == Brightness::dark; }
    bool fillsForFocus(const AppColorsExt &set) const { return hasFocus() && !ringsFocus(set); }
    void paintFocusMark(QPainter &p, const AppColorsExt &set, const QRectF &box, double radius) const
    {
        if (hasFocus() && ringsFocus(set))
            paintFocusRing(p, box, radius, set.brand);
    }
};

// A text button of the bar: primary text when enabled, disabled text
// otherwise; a tap while disabled runs `onDisabledTap`.
class CorrectionToolbarButton : public CorrectionTapTarget {
public:
    CorrectionToolbarButton(QString label, std::function<void()> onTap, std::function<void()> onDisabledTap,
                            QWidget *parent)
        : CorrectionTapTarget(parent), m_label(std::move(label)), m_onTap(std::move(onTap)),
          m_onDisabledTap(std::move(onDisabledTap))
    {
        // Focus comes by Tab only, so clicking the button does not take the keyboard from the
        // field.
        setFocusPolicy(Qt::TabFocus);
        // Repaints the button when the pointer enters or leaves, which paintEvent() needs because
        // it reads underMouse().
        setAttribute(Qt::WA_Hover);
        setFont(AppTextStyles::bodyMediumS().font());
        setAccessibleName(m_label);
    }
    // Deliberately separate from QWidget::setEnabled(): an inactive button still receives clicks
    // and keys, without which `onDisabledTap` could not run.
    void setActive(bool enabled)
    {
        m_enabled = enabled;
        update();
    }
    bool active() const { return m_enabled; }
    void setToolTipText(const QString &tip) { setToolTip(tip); }
    QSize sizeHint() const override
    {
        return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_label))) + 16, 28};
    }

protected:
    void tap() override
    {
        if (m_enabled) {
            if (m_onTap)
                m_onTap();
        } else if (m_onDisabledTap) {
            m_onDisabledTap();
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (m_enabled && (underMouse() || fillsForFocus(set))) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.hoverSurface);
            p.drawRoundedRect(box, corner::s, corner::s);
        }
        paintFocusMark(p, set, box, corner::s);
        p.setPen(m_enabled ? set.textPrimary : set.textDisabled);
        p.drawText(rect(), Qt::AlignCenter, m_label);
    }

private:
    QString m_label;
    std::function<void()> m_onTap;
    std::function<void()> m_onDisabledTap;
    bool m_enabled = false;
};

namespace {

// The 16 x 16 check box with its label; a tap anywhere on it flips it.
class CorrectionRegenerateBox : public CorrectionTapTarget {
public:
    CorrectionRegenerateBox(QString label, std::function<void()> onTap, QWidget *parent)
        : CorrectionTapTarget(parent), m_label(std::move(label)), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("correction_regenerate_audio"));
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFont(AppTextStyles::bodyRegularS().font());
        setAccessibleName(m_label);
    }
    void setChecked(bool checked)
    {
        m_checked = checked;
        update();
    }
    QSize sizeHint() const override
    {
        // Box of 16, gap of 6, the label, then 8 at the end. The label is painted from x = 22,
        // which is 16 + 6, so the two have to change together.
        return {16 + 6 + int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_label))) + 8, 28};
    }

protected:
    // The box does not flip m_checked itself. The toolbar holds the choice, flips it in `onTap`
    // and passes the result back through setChecked().
    void tap() override
    {
        if (m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With a one-pixel pen this 15 x 15 rectangle covers 16 x 16 pixels. At a height of 28 it
        // starts at 6.5, so the outline spans 6 to 22.
        const QRectF box(0.5, (height() - 16) / 2.0 + 0.5, 15, 15);
        if (m_checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.brandPrimary());
            p.drawRoundedRect(box, corner::xs, corner::xs);
            paintIcon(p, box.adjusted(2, 2, -2, -2), iconAsset(QStringLiteral("icon_check")), set.onBrand);
        } else {
            p.setPen(QPen(set.border, 1));
            p.setBrush(underMouse() || fillsForFocus(set) ? set.hoverSurface : QColor(Qt::transparent));
            p.drawRoundedRect(box, corner::xs, corner::xs);
        }
        p.setPen(set.textPrimary);
        p.drawText(QRectF(22, 0, width() - 22, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
        paintFocusMark(p, set, QRectF(rect()), corner::s);
    }

private:
    QString m_label;
    std::function<void()> m_onTap;
    bool m_checked = true;
};

class CorrectionCloseButton : public CorrectionTapTarget {
public:
    CorrectionCloseButton(std::function<void()> onTap, QWidget *parent) : CorrectionTapTarget(parent), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("correction_close"));
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFixedSize(28, 28);
    }

protected:
    void tap() override
    {
        if (m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (underMouse() || fillsForFocus(set)) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.hoverSurface);
            p.drawRoundedRect(box, corner::s, corner::s);
        }
        paintFocusMark(p, set, box, corner::s);
        // Centres the 16 x 16 icon in the fixed 28 x 28 button: (28 - 16) / 2 = 6.
        paintIcon(p, QRectF(6, 6, 16, 16), iconAsset(QStringLiteral("icon_close_small")), set.iconPrimary);
    }

private:
    std::function<void()> m_onTap;
};

class CorrectionBarDivider : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {1, 16}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColorsContext::colors(this).borderSubtle);
    }
};

} // namespace

CorrectionToolbar::CorrectionToolbar(CorrectionToolbarConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("correction_toolbar"));
    // Filled in once here, so the tap on a blocked button can call it without a check.
    if (!m_config.showToast)
        m_config.showToast = showCorrectionToast;
    // The strings have to be set before construction; they are read here and again by refresh()
    // and the blocked tap.
    const TranscriptMenuStrings &strings = *m_config.strings;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    m_main = new CorrectionToolbarButton(
        m_config.silenceOnly ? strings.addLabel : strings.correctLabel,
        [this] {
            if (m_config.onSubmit)
                m_config.onSubmit();
        },
        nullptr, this);
    m_main->setObjectName(QStringLiteral("correction_main"));
    row->addWidget(m_main);
    // With `silenceOnly` there is no "all" button, which is why refresh() and allEnabled() test
    // m_all first.
    if (!m_config.silenceOnly) {
        auto *divider = new CorrectionBarDivider(this);
        divider->setFixedSize(1, 16);
        m_divider = divider;
        row->addWidget(divider);
        m_all = new CorrectionToolbarButton(
            strings.allLabel,
            [this] {
                if (m_config.onSubmitAll)
                    m_config.onSubmitAll();
            },
            [this] {
                m_config.showToast(m_config.strings->allLabel,
                                   correctAllBlockedReason(m_text, m_original, *m_config.strings));
            },
            this);
        m_all->setObjectName(QStringLiteral("correction_all"));
        row->addWidget(m_all);
    }
    auto *box = new CorrectionRegenerateBox(
        strings.regenerateAudioLabel,
        [this] {
            m_regenerateAudio = !m_regenerateAudio;
            if (m_config.onRegenerateAudioChanged)
                m_config.onRegenerateAudioChanged(m_regenerateAudio);
            // The flag is read again after the callback, so a value the callback set through
            // refresh() stands. Passing the toolbar's own members is fine, as refresh() then
            // assigns them to themselves.
            refresh(m_text, m_original, m_regenerateAudio);
        },
        this);
    m_box = box;
    row->addSpacing(4);
    row->addWidget(box);
    m_close = new CorrectionCloseButton(
        [this] {
            if (m_config.onClose)
                m_config.onClose();
        },
        this);
    row->addWidget(m_close);
    // Comes last because refresh() uses the buttons and the box. Empty text leaves the buttons
    // inactive, and the box starts checked.
    refresh(QString(), QString(), true);
}

// Has to be called whenever the text, the original or the choice changes, as the buttons' state is
// worked out nowhere else. With "cat" corrected to "car" and regeneration on, the main button is
// active while "all" is not and explains why in its tooltip.
void CorrectionToolbar::refresh(const QString &text, const QString &original, bool regenerateAudio)
{
    m_text = text;
    m_original = original;
    m_regenerateAudio = regenerateAudio;
    const bool can = canSubmitCorrection(text, original);
    m_main->setActive(can);
    if (m_all) {
        m_all->setActive(can && !regenerateAudio);
        m_all->setToolTipText(regenerateAudio ? m_config.strings->correctAllRegenerateTooltip : QString());
    }
    // m_box is set in the constructor to a box of this very type, so the cast holds.
    static_cast<CorrectionRegenerateBox *>(m_box)->setChecked(regenerateAudio);
}

QWidget *CorrectionToolbar::mainButton() const { return m_main; }
QWidget *CorrectionToolbar::allButton() const { return m_all; }
QWidget *CorrectionToolbar::regenerateBox() const { return m_box; }
QWidget *CorrectionToolbar::closeButton() const { return m_close; }
bool CorrectionToolbar::mainEnabled() const { return m_main->active(); }
bool CorrectionToolbar::allEnabled() const { return m_all && m_all->active(); }

void CorrectionToolbar::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(set.borderSubtle, 1));
    p.setBrush(set.surface1);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), corner::l, corner::l);
}

void CorrectionToolbar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (m_config.onClose)
            m_config.onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- the session -------------------------------------------------------------

CorrectionSession::CorrectionSession(CorrectionSessionConfig config, KitTime time)
    : m_config(std::move(config)), m_time(time)
{
    if (!m_config.showToast)
        m_config.showToast = showCorrectionToast;
}

CorrectionSession::~CorrectionSession()
{
    m_alive.end();
    dropTimer(m_toastTimer);
}

// Neither open() nor close() touches m_regenerateAudio, so the choice carries over from one
// correction to the next.
void CorrectionSession::open(TextRange range, const QString &originalText)
{
    m_open = true;
    m_range = range;
    m_original = originalText;
}

void CorrectionSession::close()
{
    m_open = false;
    m_range.reset();
    m_original.clear();
}

// Returns false and stays open when nothing can be sent. An empty original is accepted here,
// unlike in submitAll(), because the range alone says where the text goes.
bool CorrectionSession::submit(const QString &text)
{
    if (!m_open || !m_range || !canSubmitCorrection(text, m_original))
        return false;
    // Range and choice are copied before closing, since close() resets the range. The callback is
    // copied into the lambda too, so it does not depend on the session while it runs.
    const TextRange range = *m_range;
    const bool regenerate = m_regenerateAudio;
    closeThenHandOn([send = m_config.onCorrect, range, corrected = text.trimmed(), regenerate] {
        if (send)
            send(range, corrected, regenerate);
    });
    return true;
}

// Identifies what to correct by the original text instead of a range, so an empty original is
// refused. The original is copied because close() clears it.
bool CorrectionSession::submitAll(const QString &text)
{
    if (!m_open || m_original.isEmpty() || !canSubmitCorrection(text, m_original))
        return false;
    const QString original = m_original;
    const bool regenerate = m_regenerateAudio;
    closeThenHandOn([send = m_config.onCorrectAll, original, corrected = text.trimmed(), regenerate] {
        if (send)
            send(original, corrected, regenerate);
    });
    return true;
}

// The text is sent trimmed: spaces around the typed words would otherwise
// reach the transcript as parts of the words. The menu closes before the
// correction is handed on, which can rebuild the paragraph that owns this
// session.
void CorrectionSession::closeThenHandOn(const std::function<void()> &handOn)
{
    // Closing first makes a submit() called from within either callback return false instead of
    // sending the correction twice.
    close();
    const LifeWatch alive = m_alive.watch();
    if (m_config.onClosed)
        m_config.onClosed();
    // onClosed may have destroyed the session. In that case the correction is not handed on, and
    // no member may be touched after this point.
    if (alive)
        handOn();
}

void CorrectionSession::showWordLimitToast(const QString &message)
{
    // Keeps a run of refused keystrokes from raising a toast each time. Calls made while the timer
    // runs are dropped without restarting it: refusals at 0, 1, 3 and 5 seconds show toasts at 0
    // and 5.
    if (m_toastTimer && m_toastTimer->isActive())
        return;
    dropTimer(m_toastTimer);
    m_toastTimer = m_time.timers.createTimer();
    m_toastTimer->start(std::chrono::seconds(4), true);
    m_config.showToast(CorrectionLimitTexts::title(), message);
}

} // namespace corvane::ui
