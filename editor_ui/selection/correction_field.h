#pragma once

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/selection/text_range.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

// One word of a correction may be at most this many UTF-16 code units long.
inline constexpr int kCorrectionMaxWordLength = 45;

// The fixed texts of the word-limit toasts.
struct CorrectionLimitTexts {
    static QString title() { return QStringLiteral("You can correct up to 3 words"); }
    static QString select() { return QStringLiteral("Select no more than three words at a time to make a correction."); }
    static QString type() { return QStringLiteral("Type no more than three words at a time to make a correction."); }
    static QString paste() { return QStringLiteral("Paste no more than three words at a time to make a correction."); }
};

// The field's input limit for one edit from `previous` to `next`: the new
// text, trimmed, may hold at most three words (an empty text always passes).
// A refused edit counts as pasted when it is at least two characters longer
// than the previous text.
struct CorrectionInputCheck {
    bool accepted = true;
    bool pasted = false;
};
CorrectionInputCheck checkCorrectionInput(const QString &previous, const QString &next);

// The error a replacement text shows, or none: a word longer than 45 code
// units. The number of words needs no check here: the field never holds more
// than three.
std::optional<QString> correctionTextError(const QString &text);

// A correction can be sent when its trimmed text is not empty, differs from
// the trimmed original and has no error.
bool canSubmitCorrection(const QString &text, const QString &original);

// Why All cannot be used: the check box when the text could be sent, else
// the text's error, else the menu's general reason.
QString correctAllBlockedReason(const QString &text, const QString &original, const TranscriptMenuStrings &strings);

// Clipboard text as the field takes it: without the in-editor copy marker,
// runs of white space as one space, trimmed.
QString normalizeCorrectionPaste(const QString &clipboard);

// The paragraph text a correction starts from for the range `selection`:
// the text as it stands, or, with pending edits, the text outside every
// edit's range, pieces joined by one space, white space runs collapsed and
// trimmed.
QString selectedTextForCorrection(const QString &paragraphText, const QList<TextEdit> &edits, TextRange selection);

// Width reserved in the paragraph for a field holding `text` (a space when
// empty): its one-line width in `style` plus 8 px (frame and padding).
double reservedCorrectionWidth(const QString &text, const TextStyle &style);

struct CorrectionFieldConfig {
    TextStyle textStyle = AppTextStyles::transcriptM();
    std::function<void()> onSubmit{};
    std::function<void()> onDismiss{};          // Escape: close, keep the selection
    std::function<void(QString)> onLimitExceeded{}; // the toast message to show
    std::function<void(double)> onWidthChanged{};   // the reserved width after a change of text
};

// The one-line field that stands in a paragraph's text in place of the
// selected words. Every edit passes the three-word limit; the field keeps
// its own undo history, apart from the editor's.
class CORVANE_UI_EXPORT CorrectionField : public QLineEdit {
    Q_OBJECT
public:
    explicit CorrectionField(CorrectionFieldConfig config, QWidget *parent = nullptr);

    // Replaces the text (not an undo step): selected whole, or the caret at
    // the end.
    void setStartingText(const QString &text, bool selectAllText);
    double reservedWidth() const { return m_reservedWidth; }
    bool hasError() const { return correctionTextError(text()).has_value(); }
    QColor frameColor() const;

    void undoEdit();
    void redoEdit();
    bool canUndoEdit() const { return m_historyIndex > 0; }
    bool canRedoEdit() const { return m_historyIndex + 1 < int(m_history.size()); }
    // Pastes `clipboard` (the system clipboard when absent) in place of the
    // selection, within the limit.
    void pasteText(std::optional<QString> clipboard = std::nullopt);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Value {
        QString text;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
    };
    Value current() const;
    void apply(const Value &value);
    void onEdited(const QString &text);
    void record(const Value &value);
    void textChangedNow();
    void applyLook();

    CorrectionFieldConfig m_config;
    std::vector<Value> m_history;
    int m_historyIndex = -1;
    Value m_accepted;
    double m_reservedWidth = 0;
    bool m_applying = false;
};

struct CorrectionToolbarConfig {
    TranscriptMenuStringsPtr strings = TranscriptMenuStrings::defaults();
    bool silenceOnly = false; // a silence-only selection adds words: "Add", no All
    std::function<void()> onSubmit{};
    std::function<void()> onSubmitAll{};
    std::function<void()> onClose{};
    std::function<void(bool)> onRegenerateAudioChanged{};
    std::function<void(QString title, QString message)> showToast{};
};

class CorrectionToolbarButton;

// The bar beside an open correction: Correct (or Add), All, the
// "Regenerate audio" check box and the close button.
class CorrectionToolbar : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionToolbar(CorrectionToolbarConfig config, QWidget *parent = nullptr);

    // Brings the buttons up to date with the field.
    void refresh(const QString &text, const QString &original, bool regenerateAudio);

    QWidget *mainButton() const;
    QWidget *allButton() const; // nullptr for a silence-only selection
    QWidget *regenerateBox() const;
    QWidget *closeButton() const;
    bool mainEnabled() const;
    bool allEnabled() const;
    bool regenerateAudio() const { return m_regenerateAudio; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // Escape on any of its controls closes it, as the close button does.
    void keyPressEvent(QKeyEvent *event) override;

private:
    CorrectionToolbarConfig m_config;
    CorrectionToolbarButton *m_main = nullptr;
    CorrectionToolbarButton *m_all = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_box = nullptr;
    QWidget *m_close = nullptr;
    QString m_text;
    QString m_original;
    bool m_regenerateAudio = true;
};

// The correction state a paragraph keeps: whether the field is open, what it
// replaces, the "Regenerate audio" choice (kept across openings), the
// word-limit toast throttle, and sending the result.
struct CorrectionSessionConfig {
    std::function<void(TextRange, QString, bool)> onCorrect{};
    std::function<void(QString, QString, bool)> onCorrectAll{};
    std::function<void()> onClosed{}; // after a send: the menu closes and the selection clears
    std::function<void(QString title, QString message)> showToast{};
};

class CorrectionSession {
public:
    explicit CorrectionSession(CorrectionSessionConfig config, KitTime time = KitTime::system());
    ~CorrectionSession();

    bool isCorrecting() const { return m_open; }
    std::optional<TextRange> range() const { return m_range; }
    const QString &originalText() const { return m_original; }
    bool regenerateAudio() const { return m_regenerateAudio; }
    void setRegenerateAudio(bool on) { m_regenerateAudio = on; }

    void open(TextRange range, const QString &originalText);
    void close();

    // Sends the trimmed text and closes; false when nothing was sent.
    bool submit(const QString &text);
    bool submitAll(const QString &text);

    // Shows a word-limit toast unless one showed in the last 4 s.
    void showWordLimitToast(const QString &message);

private:
    void closeThenHandOn(const std::function<void()> &handOn);

    CorrectionSessionConfig m_config;
    KitTime m_time;
    bool m_open = false;
    bool m_regenerateAudio = true;
    std::optional<TextRange> m_range;
    QString m_original;
    std::unique_ptr<Timer> m_toastTimer;
    // False once destroyed: a correction handed on can reload the paragraph
    // that owns this session.
    LifeToken m_alive;
};

} // namespace corvane::ui
