/*
 * Lets the user type or dictate a message to the assistant, in a field that grows with its text,
 * above a button that switches between send, stop and dictation. A change of text, configuration,
 * focus or dictation ends in sync(), which derives the button, the placeholder and the outline
 * afresh from the current state. Dictation sets up the recogniser on first use, remembers the text
 * already there and writes that text plus the recognised words into the field; m_isListening marks
 * the session, and an edit by the user ends it. Spell checks and dictation are coroutines, so code
 * that touches the input after an await first checks that it still exists.
 */
#include "app/views/editor/assistant/assistant_chat_input.h"

#include "app/services/speech/speech_recognizer.h"
#include "corvane/live_guard.h"
#include "spell_check/vesk_spell_check_service.h"
#include "app/views/editor/assistant/assistant_header.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QLocale>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

const AssistantChatInputLook &assistantChatInputLook()
{
    static const AssistantChatInputLook look;
    return look;
}

namespace {

// One flag for the whole process, so the permission toast appears once per run however many inputs
// are created.
bool &permissionToastShown()
{
    static bool shown = false;
    return shown;
}

// The field takes both its font and the line height in sizeHint() from here; the two must stay the
// same style or the height no longer fits the text.
ui::TextStyle chatFieldStyle() { return ui::AppTextStyles::bodyRegularS(); }

// Shared by the box and, in the light theme, by the unfocused outline, which thereby blends into
// the box.
QColor chatBoxColour(const ui::AppColorsExt &set)
{
    return set.brightness == ui::Brightness::light ? set.surface0 : set.surface2;
}

// The field and its buttons on the box colour, inside the outline.
class ChatInputBox final : public QWidget {
public:
    ChatInputBox() = default;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One less than the outline's radius, so the filled corners follow the inside of its
        // curve.
        const double r = assistantChatInputLook().radius - 1;
        p.setPen(Qt::NoPen);
        p.setBrush(chatBoxColour(ui::AppColorsContext::colors(this)));
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

// Started without being awaited, so a failure has to be swallowed here: no caller is left to catch
// it.
QCoro::Task<void> launchSpeechSettings()
{
    const QString address =
        QString::fromLatin1("x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition");
    QVariantMap arguments;
    arguments.insert(QString::fromLatin1("url"), address);
    try {
        auto launching = platform::ChannelRegistry::instance().invoke(platform::channels::urlLauncher,
                                                                      QString::fromLatin1("launch"), arguments);
        co_await std::move(launching);
    } catch (const std::exception &) {
        // No settings pane to open here.
    }
}

} // namespace

// ---- the field -------------------------------------------------------------------------

AssistantChatField::AssistantChatField(QWidget *parent, ui::KitTime time) : QPlainTextEdit(parent), m_time(time)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves the focus on to the next widget instead of entering a tab character.
    setTabChangesFocus(true);
    setFont(chatFieldStyle().font());
    // The field draws its own cursor: the text edit's would take the text colour.
    setCursorWidth(0);
    // Without a margin the text uses the whole viewport width, which is the width sizeHint()
    // divides by.
    document()->setDocumentMargin(0);
    // The Fixed height makes the layout follow sizeHint(), so each change of the text has to
    // announce a new hint through updateGeometry() below.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            restartBlink();
    });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        if (dy != 0)
            updateCaret(); // scrolled: the caret moved with the text
    });
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    syncColours();
}

AssistantChatField::~AssistantChatField() = default;

QRect AssistantChatField::caretRect() const
{
    // Position and height come from the text edit's own cursor; the width is ours, since the
    // built-in cursor is set to zero width.
    const QRect line = cursorRect();
    return {line.x(), line.y(), int(assistantChatInputLook().caretWidth), line.height()};
}

bool AssistantChatField::caretShown() const { return m_caretOn && hasFocus() && !isReadOnly(); }

// Shows the caret at once and starts the blink from the beginning, so it stays visible while the
// user types or moves it.
void AssistantChatField::restartBlink()
{
    m_caretOn = true;
    updateCaret();
    const int flash = QApplication::cursorFlashTime();
    // A flash time of zero or less is the platform's setting for a cursor that doesn't blink.
    if (flash <= 0 || ui::MotionPreference::reduceMotion()) {
        m_blink.reset(); // a steady caret
        return;
    }
    // Half the flash time on, half off; a move starts a new full "on" phase.
    m_blink = m_time.timers.periodic(std::chrono::milliseconds(flash / 2), [this] {
        m_caretOn = !m_caretOn;
        updateCaret();
    });
}

void AssistantChatField::stopBlink()
{
    m_blink.reset();
    m_caretOn = false;
    updateCaret();
}

// Repaints two places, because a moved caret would otherwise leave its old image behind. The extra
// pixel on each side covers the edges.
void AssistantChatField::updateCaret()
{
    // Where it was painted and where it goes now.
    viewport()->update(m_paintedCaret.adjusted(-1, -1, 1, 1));
    viewport()->update(caretRect().adjusted(-1, -1, 1, 1));
}

void AssistantChatField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    restartBlink();
}

void AssistantChatField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    stopBlink();
}

void AssistantChatField::paintEvent(QPaintEvent *event)
{
    // The text goes first, so that the caret lies on top of it.
    QPlainTextEdit::paintEvent(event);
    // Cleared before the early return: a hidden caret must not leave an old place for
    // updateCaret() to repaint.
    m_paintedCaret = QRect();
    if (!caretShown())
        return;
    m_paintedCaret = caretRect();
    QPainter p(viewport());
    p.fillRect(m_paintedCaret, ui::AppColorsContext::colors(this).brandPrimary());
}

void AssistantChatField::setPlaceholder(const QString &text) { setPlaceholderText(text); }

// Estimates the wrapped height from the text width, block by block. In a viewport 200 px wide, a
// block of 450 px counts as ceil(2.25) = 3 lines and an empty block as 1, giving 4; with a line
// height of 20 px that is 4 * 20 + 4 = 84 px, provided 4 lies within the line limits. Beyond the
// upper limit the field scrolls.
QSize AssistantChatField::sizeHint() const
{
    const AssistantChatInputLook &look = assistantChatInputLook();
    const double line = chatFieldStyle().lineHeightPx();
    int lines = 0;
    // At least 1, because the viewport may have no width before the first layout and is a divisor
    // below.
    const int width = std::max(1, viewport()->width());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QFontMetricsF fm(font());
        const double advance = fm.horizontalAdvance(block.text());
        lines += std::max(1, int(std::ceil(advance / width)));
    }
    lines = std::clamp(lines, look.minLines, look.maxLines);
    return {160, int(std::ceil(lines * line)) + 4};
}

void AssistantChatField::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter submit whatever modifiers are held, so neither adds a line; line breaks can
    // still arrive by pasting or setText().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // A copy is called, so a handler that replaces onSubmit does not destroy the function it
        // is running in.
        const auto submit = onSubmit;
        if (submit)
            submit();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool AssistantChatField::event(QEvent *event)
{
    // Polish covers the first showing, when the colours of the final surroundings apply; the theme
    // event covers later switches.
    if (event->type() == ui::ThemeChangeEvent::type() || event->type() == QEvent::Polish)
        syncColours();
    return QPlainTextEdit::event(event);
}

void AssistantChatField::syncColours()
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, set.textPrimary);
    palette.setColor(QPalette::PlaceholderText, set.textSecondary);
    // Transparent, so that the rounded box behind the field shows through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, set.brandSelection);
    setPalette(palette);
}

// ---- the input -----------------------------------------------------------------------

AssistantChatInput::AssistantChatInput(AssistantChatInputConfig config, QWidget *parent, ui::KitTime time,
                                       SpeechRecognizer *speech, const VeskSpellCheck *spellCheck)
    : QWidget(parent), m_config(std::move(config)), m_time(time),
      m_speech(speech ? *speech : SpeechRecognizer::instance()),
      m_gradient(std::make_unique<ui::AnimationController>(time.clock, time.timers,
                                                           assistantChatInputLook().gradientCycle)),
      m_spellCheck(std::make_shared<VeskSpellCheckService>(spellCheck ? *spellCheck : VeskSpellCheck::instance()))
{
    // The children are built before any signal or filter is connected, since
    // handleControllerChange(), eventFilter() and sync() use the field, the notice, the border and
    // both buttons without null checks.
    const int pad = int(assistantChatInputLook().padding);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_box = new ChatInputBox;
    m_border = new PillBorder(assistantChatInputLook().radius, std::nullopt, std::nullopt, m_box, this);
    outer->addWidget(m_border);
    auto *column = new QVBoxLayout(m_box);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(8);

    m_notice = new QLabel(m_box);
    m_notice->setWordWrap(true);
    m_notice->setFont(ui::AppTextStyles::bodyRegularXS().font());
    m_notice->hide();
    column->addWidget(m_notice);

    m_field = new AssistantChatField(m_box, time);
    m_field->setPlaceholder(QString::fromUtf8(placeholderText));
    m_field->onSubmit = [this] { submit(); };
    column->addWidget(m_field);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    ui::VeskButtonConfig actions;
    actions.icon = QStringLiteral("assets/icons/icon_magic_wand.svg");
    actions.label = QStringLiteral("Actions");
    actions.size = ui::ButtonSize::small;
    actions.variant = ui::ButtonVariant::ghost;
    actions.tooltipPosition = ui::VeskTooltipPosition::bottom;
    m_actions = new ui::VeskButton(actions, m_box, time);
    m_main = new ui::VeskButton(ui::VeskButtonConfig{}, m_box, time);
    row->addWidget(m_actions, 0, Qt::AlignLeft | Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(m_main, 0, Qt::AlignRight | Qt::AlignBottom);
    column->addLayout(row);

    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { handleControllerChange(); });
    // The filter on the field reports its focus changes; the one on the application sees mouse
    // presses anywhere, which is how a press outside the input can take the focus away.
    m_field->installEventFilter(this);
    qApp->installEventFilter(this);
    connect(m_gradient.get(), &ui::AnimationController::valueChanged, this, [this] { syncOutline(); });
    sync();
}

AssistantChatInput::~AssistantChatInput()
{
    // Application-wide events must not arrive while the input is being taken apart.
    qApp->removeEventFilter(this);
    // The recogniser lives on after this input, so a session still running is ended here.
    if (m_isListening)
        m_speech.cancel();
}

void AssistantChatInput::setConfig(AssistantChatInputConfig config)
{
    // Compared before the old configuration is overwritten. Only the change from idle to busy
    // counts; further updates during the same turn give false.
    const bool becameBusy = config.isProcessing && !m_config.isProcessing;
    m_config = std::move(config);
    if (becameBusy && m_isListening)
        stopListening();
    sync();
}

QString AssistantChatInput::text() const { return m_field->toPlainText(); }

void AssistantChatInput::setText(const QString &text)
{
    // Setting equal text would move the cursor and run the whole change handling for nothing.
    // Different text set during dictation counts as an edit and ends the session.
    if (text == m_field->toPlainText())
        return;
    m_field->setPlainText(text);
    // setPlainText() leaves the cursor at the start.
    m_field->moveCursor(QTextCursor::End);
}

void AssistantChatInput::clear() { m_field->clear(); }

bool AssistantChatInput::fieldHasFocus() const { return m_field->hasFocus(); }

void AssistantChatInput::focusField() { m_field->setFocus(Qt::OtherFocusReason); }

// An empty text hides the notice. The colour is read anew on each call, and the next change of the
// field's text clears the notice again.
void AssistantChatInput::setNotice(const QString &notice)
{
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QPalette palette = m_notice->palette();
    palette.setColor(QPalette::WindowText, set.destructive);
    m_notice->setPalette(palette);
}

// isVisible() also depends on the parents, so a notice set while the panel is hidden reads as
// empty until the panel is shown.
QString AssistantChatInput::notice() const { return m_notice->isVisible() ? m_notice->text() : QString(); }

// The order of precedence is a running turn, then dictation, then the microphone for an empty
// field, then send. Dictation therefore keeps its stop button although recognised words fill the
// field.
AssistantMainButtonRole AssistantChatInput::mainButtonRole() const
{
    const bool hasText = !text().isEmpty();
    const bool listening = m_isListening && !m_config.isProcessing;
    // Until the recogniser has been set up it counts as available, so that the first press can set
    // it up. If that fails, an empty field shows send instead.
    const bool showMic = !m_config.isProcessing && !listening && !hasText &&
                         (m_speechInitialized ? m_speechAvailable : true);
    if (m_config.isProcessing)
        return AssistantMainButtonRole::stop;
    if (listening)
        return AssistantMainButtonRole::stopDictation;
    if (showMic)
        return AssistantMainButtonRole::startDictation;
    return AssistantMainButtonRole::send;
}

// May be called at any time and as often as needed: it reads the state and changes none of the
// text or dictation flags.
void AssistantChatInput::sync()
{
    // The button keeps its handlers, so they hold this guard rather than a bare pointer to the
    // input.
    const LiveGuard guard(this);
    ui::VeskButtonConfig main;
    main.size = ui::ButtonSize::small;
    main.variant = ui::ButtonVariant::primary;
    main.tooltipPosition = ui::VeskTooltipPosition::bottom;
    switch (mainButtonRole()) {
    case AssistantMainButtonRole::stop:
        main.icon = QStringLiteral("assets/icons/icon_stop.svg");
        main.tooltip = QStringLiteral("Stop");
        main.variant = ui::ButtonVariant::secondary;
        main.onPressed = m_config.onCancel;
        break;
    case AssistantMainButtonRole::stopDictation:
        main.icon = QStringLiteral("assets/icons/icon_stop.svg");
        main.tooltip = QStringLiteral("Stop dictation");
        main.onPressed = [guard] {
            if (guard)
                guard->stopListening();
        };
        break;
    case AssistantMainButtonRole::startDictation:
        main.icon = QStringLiteral("assets/icons/icon_microphone.svg");
        main.tooltip = QStringLiteral("Start dictation");
        main.onPressed = [guard] {
            if (guard)
                guard->startListening();
        };
        break;
    case AssistantMainButtonRole::send:
        main.icon = QStringLiteral("assets/icons/icon_arrow.svg");
        // With an empty field the button gets no handler.
        if (!text().isEmpty() && !m_config.isProcessing)
            main.onPressed = m_config.onSend;
        break;
    }
    m_main->setConfig(main);

    // Starts from the button's present configuration to keep its icon, label and size; the main
    // button's is built from scratch, so nothing of its previous role remains.
    ui::VeskButtonConfig actions = m_actions->config();
    actions.onPressed = m_config.onActions;
    actions.enabled = !m_config.isProcessing;
    m_actions->setConfig(actions);

    m_field->setPlaceholder(QString::fromUtf8(m_isListening ? listeningText : placeholderText));

    const bool focused = m_field->hasFocus();
    // The check for a running cycle matters because sync() runs on every keystroke, and the
    // gradient should go on from where it is. With reduced motion it stands still.
    if (focused && !m_gradient->isRepeating() && !ui::MotionPreference::reduceMotion())
        m_gradient->repeat();
    if (!focused && m_gradient->isAnimating())
        m_gradient->stop();
    // Called directly as well, because without a running animation no valueChanged signal would
    // redraw the outline.
    syncOutline();
}

// Passes either a brush or a plain colour, with nullopt for the other. The gradient spans the
// border's width, so a resize has to come through here too.
void AssistantChatInput::syncOutline()
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    if (m_field->hasFocus()) {
        m_border->setFill(std::nullopt, QBrush(AiAnimatedGradientBorder::gradientFor(set, m_border->width(),
                                                                                     m_gradient->value())));
    } else {
        const bool light = set.brightness == ui::Brightness::light;
        m_border->setFill(light ? chatBoxColour(set) : set.border, std::nullopt);
    }
}

void AssistantChatInput::submit()
{
    // The Return key arrives here without passing the button, so the busy state is checked again.
    if (m_config.isProcessing)
        return;
    const auto send = m_config.onSend;
    if (send)
        send();
}

// Runs for edits by the user and for text set by code. The spelling marks it leads to are extra
// selections, which don't alter the text and so don't call it again.
void AssistantChatInput::handleControllerChange()
{
    checkSpelling();
    if (!m_notice->text().isEmpty())
        setNotice(QString());
    // Tells an edit from dictated text. With the base "Note" and the words "hello" the field holds
    // "Note hello"; typing "!" makes it differ, and dictation stops so that the next result can't
    // overwrite the edit. m_settingText excludes the changes onSpeechResult() makes itself.
    if (m_isListening && !m_settingText && text() != composedText(m_baseText, m_recognizedText))
        stopListening();
    sync();
    const auto changed = m_config.onChanged;
    if (changed)
        changed();
}

QCoro::Task<void> AssistantChatInput::checkSpelling()
{
    // Numbers the checks so that only the newest one marks the text. If checks 5 and 6 are both
    // running, the answer to 5 finds the counter at 6 and is dropped; its positions belong to
    // older text.
    const quint64 generation = ++m_spellGeneration;
    const QString text = this->text();
    const LiveGuard guard(this);
    // This reference keeps the service alive during the await, even if the input is destroyed
    // meanwhile.
    const std::shared_ptr<VeskSpellCheckService> service = m_spellCheck;
    std::optional<QList<SuggestionSpan>> spans;
    try {
        auto checking = service->fetchSpellCheckSuggestions(QLocale::system(), text);
        spans = co_await std::move(checking);
    } catch (const std::exception &) {
        // Without the service the text is shown unmarked.
    }
    if (!guard || generation != m_spellGeneration)
        co_return;
    QList<QTextEdit::ExtraSelection> marks;
    if (spans) {
        QTextCharFormat wavy;
        wavy.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        wavy.setUnderlineColor(assistantChatInputLook().misspelling);
        for (const SuggestionSpan &span : *spans) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(m_field->document());
            mark.cursor.setPosition(span.start);
            // The end is limited to the text's length, as a cursor can't be placed beyond the
            // document.
            mark.cursor.setPosition(std::min<int>(span.end, int(text.size())), QTextCursor::KeepAnchor);
            mark.format = wavy;
            marks << mark;
        }
    }
    // Also reached with an empty list, which removes the earlier marks when nothing is misspelt or
    // the check failed.
    m_field->setExtraSelections(marks);
}

// Read from the marks in the field, whose cursors move along with edits, and not from the last
// answer. Each pair is start and end, the end lying just after the word.
QList<std::pair<int, int>> AssistantChatInput::misspeltRanges() const
{
    QList<std::pair<int, int>> ranges;
    for (const QTextEdit::ExtraSelection &mark : m_field->extraSelections())
        ranges << std::pair{mark.cursor.selectionStart(), mark.cursor.selectionEnd()};
    return ranges;
}

// Puts one space between the parts unless the base already ends in one: "Note" and "hi" give "Note
// hi", as do "Note " and "hi". An empty part adds no space. A line break is not a space here, so
// words after one begin with a space.
QString AssistantChatInput::composedText(const QString &base, const QString &recognized)
{
    if (recognized.isEmpty())
        return base;
    if (base.isEmpty())
        return recognized;
    if (base.endsWith(QLatin1Char(' ')))
        return base + recognized;
    return base + QLatin1Char(' ') + recognized;
}

// Goes by the wording, ignoring case, since errors arrive as plain text. The shortened last word
// matches both "Not authorized" and "authorization".
bool AssistantChatInput::isPermissionError(const QString &text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("denied")) ||
           lower.contains(QLatin1String("authoriz"));
}

void AssistantChatInput::resetPermissionToastForTesting() { permissionToastShown() = false; }

QCoro::Task<void> AssistantChatInput::startListening()
{
    if (m_isListening)
        co_return;
    const LiveGuard guard(this);
    if (!m_speechInitialized) {
        auto initialising = initSpeech();
        co_await std::move(initialising);
        if (!guard)
            co_return;
    }
    if (!m_speechAvailable)
        co_return;
    // Taken after the set-up, so that text typed while it was under way belongs to the base.
    m_baseText = text();
    m_recognizedText.clear();
    // Set before listen(), so that a status or an error arriving during the start already finds a
    // session to end, and the button changes at once.
    m_isListening = true;
    sync();
    try {
        SpeechRecognizer::ResultHandler onResult = [guard](const SpeechRecognitionResult &result) {
            if (guard)
                guard->onSpeechResult(result);
        };
        auto listening = m_speech.listen(std::move(onResult));
        co_await std::move(listening);
    } catch (const std::exception &e) {
        if (guard)
            guard->stopListeningWithError(QString::fromUtf8(e.what()));
    }
}

// Sets up the recogniser for this input. The handlers given here stay in use for later sessions,
// so each one checks that the input still exists.
QCoro::Task<void> AssistantChatInput::initSpeech()
{
    const LiveGuard guard(this);
    // Taken before the await, so that the code needs no access to the input until the guard has
    // been checked.
    SpeechRecognizer &speech = m_speech;
    bool available = false;
    bool failed = false;
    try {
        SpeechRecognizer::ErrorHandler onError = [guard](const QString &message) {
            if (guard)
                guard->handleSpeechError(message);
        };
        SpeechRecognizer::StatusHandler onStatus = [guard](const QString &status) {
            if (guard)
                guard->handleSpeechStatus(status);
        };
        auto initialising = speech.initialize(std::move(onError), std::move(onStatus));
        available = co_await std::move(initialising);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!guard)
        co_return;
    m_speechAvailable = !failed && available;
    // Set after a failure too, so startListening() does not try again and m_speechAvailable
    // decides from then on.
    m_speechInitialized = true;
    sync();
    if (!failed && !available && isPermissionError(speech.lastErrorMessage()))
        maybeShowPermissionDeniedToast();
}

// Each result replaces the words of the one before: with the base "Note", the results "hel" and
// then "hello" leave "Note hello". m_recognizedText must be updated before the field, because
// handleControllerChange() compares against it.
void AssistantChatInput::onSpeechResult(const SpeechRecognitionResult &result)
{
    m_recognizedText = result.recognizedWords;
    const QString composed = composedText(m_baseText, m_recognizedText);
    if (text() != composed) {
        m_settingText = true;
        m_field->setPlainText(composed);
        m_field->moveCursor(QTextCursor::End);
        m_settingText = false;
    }
    sync();
    const auto changed = m_config.onChanged;
    if (changed)
        changed();
}

void AssistantChatInput::handleSpeechStatus(const QString &status)
{
    // The recogniser ended the session by itself, so there is nothing to stop. After
    // stopListening() the flag is already false and the same status has no effect.
    if ((status == QLatin1String("notListening") || status == QLatin1String("done")) && m_isListening) {
        m_isListening = false;
        sync();
    }
}

// A refused permission makes dictation unavailable for the rest of this input's life, since the
// set-up is not repeated; other errors end only the current session.
void AssistantChatInput::handleSpeechError(const QString &message)
{
    if (isPermissionError(message)) {
        if (m_isListening)
            m_speech.cancel();
        m_isListening = false;
        m_speechAvailable = false;
        sync();
        maybeShowPermissionDeniedToast();
        return;
    }
    stopListeningWithError(message);
}

void AssistantChatInput::stopListeningWithError(const QString &message)
{
    if (m_isListening) {
        m_speech.cancel();
        m_isListening = false;
        sync();
    }
    // Shown even when no session was running; an empty message ends dictation silently.
    if (!message.isEmpty())
        ui::VeskToast::show(message, {.type = ui::VeskToastType::error});
}

QCoro::Task<void> AssistantChatInput::stopListening()
{
    if (!m_isListening)
        co_return;
    // Cleared before the await, so the button changes immediately and a second call returns at the
    // top.
    m_isListening = false;
    sync();
    SpeechRecognizer &speech = m_speech;
    try {
        auto stopping = speech.stop();
        co_await std::move(stopping);
    } catch (const std::exception &) {
        // Words already placed in the field stay.
    }
}

void AssistantChatInput::maybeShowPermissionDeniedToast()
{
    if (permissionToastShown())
        return;
    // Set before the toast is queued, so two errors in quick succession still queue only one.
    permissionToastShown() = true;
    const LiveGuard guard(this);
    // Queued so that the toast appears after the current handler has finished.
    QMetaObject::invokeMethod(
        this,
        [guard] {
            if (!guard)
                return;
            ui::VeskToast::show(QString::fromUtf8(permissionText),
                                {.type = ui::VeskToastType::error,
                                 .actionLabel = QString::fromUtf8(openSettingsText),
                                 .onAction = [] { openSpeechRecognitionSettings(); }});
        },
        Qt::QueuedConnection);
}

void AssistantChatInput::openSpeechRecognitionSettings()
{
    // The system settings' speech-recognition privacy pane, where the
    // platform has one; elsewhere the launcher declines and nothing opens.
    launchSpeechSettings();
}

bool AssistantChatInput::eventFilter(QObject *watched, QEvent *event)
{
    // Qt has already moved the focus when these events arrive, so sync() reads the new state
    // although the field has yet to handle the event.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        sync();
    if (event->type() == QEvent::MouseButtonPress && m_field->hasFocus()) {
        auto *target = qobject_cast<QWidget *>(watched);
        // Presses within the input, such as on its buttons, keep the focus in the field, and so
        // does a press on a top-level window itself. The press is passed on in either case.
        if (target && target->isWindow() == false && !isAncestorOf(target) && target != this)
            m_field->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

QSize AssistantChatInput::sizeHint() const { return QWidget::sizeHint(); }

bool AssistantChatInput::event(QEvent *event)
{
    if (event->type() == ui::ThemeChangeEvent::type() || event->type() == QEvent::Resize)
        syncOutline();
    return QWidget::event(event);
}

} // namespace corvane
