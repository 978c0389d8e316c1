#pragma once

// The message field at the bottom of the assistant panel: a text field of one
// to five lines, an "Actions" button that opens the action catalogue, and one
// round main button whose role follows the situation: send, start
// dictation, stop dictation, or stop the assistant's running turn. The input
// sends nothing itself; it calls the panel's callbacks.

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QPointer>
#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace corvane {

namespace ui {
class AnimationController;
class VeskButton;
} // namespace ui

class PillBorder;
class SpeechRecognizer;
class VeskSpellCheck;
class VeskSpellCheckService;
struct SpeechRecognitionResult;

struct AssistantChatInputLook {
    double padding = 12;
    double radius = ui::corner::xl;
    int minLines = 1;
    int maxLines = 5;
    std::chrono::milliseconds gradientCycle{4000};
    QColor misspelling = QColor(0xE5, 0x42, 0x48); // the wavy underline of a misspelt word
    double caretWidth = 1; // the text cursor, in the brand colour
};
const AssistantChatInputLook &assistantChatInputLook();

struct AssistantChatInputConfig {
    bool isProcessing = false;
    std::function<void()> onSend{};
    std::function<void()> onCancel{};
    std::function<void()> onChanged{}; // after every change of the text and every dictation result
    std::function<void()> onActions{};
};

enum class AssistantMainButtonRole { stop, stopDictation, startDictation, send };

// The field: grows from one to five lines; Return sends. Its text cursor is
// its own, 1 px in the brand colour, blinking on the given timers.
class CORVANE_APP_EXPORT AssistantChatField final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit AssistantChatField(QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~AssistantChatField() override;
    void setPlaceholder(const QString &text);
    std::function<void()> onSubmit;

    // The text cursor's box in the viewport, and whether it shows now.
    QRect caretRect() const;
    bool caretShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void syncColours();
    // Shows the caret and starts its blink again (focus came, the cursor moved).
    void restartBlink();
    void stopBlink();
    void updateCaret();

    ui::KitTime m_time;
    std::unique_ptr<Timer> m_blink;
    bool m_caretOn = false;
    QRect m_paintedCaret;
};

class CORVANE_APP_EXPORT AssistantChatInput : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *placeholderText = "Describe your edit";
    static constexpr const char *listeningText = "Listening…";
    static constexpr const char *permissionText = "Dictation needs Microphone and Speech Recognition access.";
    static constexpr const char *openSettingsText = "Open Settings";

    // `speech` and `spellCheck` none: the process-wide recogniser and spell-check client.
    explicit AssistantChatInput(AssistantChatInputConfig config, QWidget *parent = nullptr,
                                ui::KitTime time = ui::KitTime::system(), SpeechRecognizer *speech = nullptr,
                                const VeskSpellCheck *spellCheck = nullptr);
    ~AssistantChatInput() override;

    const AssistantChatInputConfig &config() const { return m_config; }
    void setConfig(AssistantChatInputConfig config);

    QString text() const;
    void setText(const QString &text);
    void clear();
    AssistantChatField *field() const { return m_field; }
    bool fieldHasFocus() const;
    void focusField();

    // A line over the field (a message that was not sent); empty hides it.
    // It goes when the text changes.
    void setNotice(const QString &notice);
    QString notice() const;

    AssistantMainButtonRole mainButtonRole() const;
    ui::VeskButton *mainButton() const { return m_main; }
    ui::VeskButton *actionsButton() const { return m_actions; }
    bool isListening() const { return m_isListening; }
    bool speechAvailable() const { return m_speechAvailable; }
    bool speechInitialized() const { return m_speechInitialized; }
    // The misspelt ranges underlined now (UTF-16 start and end).
    QList<std::pair<int, int>> misspeltRanges() const;

    // Joins typed text and recognised words.
    static QString composedText(const QString &base, const QString &recognized);
    static bool isPermissionError(const QString &text);
    // The permission toast shows once per run; tests start a new run.
    static void resetPermissionToastForTesting();

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void syncOutline();
    void handleControllerChange();
    QCoro::Task<void> startListening();
    QCoro::Task<void> initSpeech();
    void onSpeechResult(const SpeechRecognitionResult &result);
    void handleSpeechStatus(const QString &status);
    void handleSpeechError(const QString &message);
    void stopListeningWithError(const QString &message);
    QCoro::Task<void> stopListening();
    void maybeShowPermissionDeniedToast();
    static void openSpeechRecognitionSettings();
    void submit();
    QCoro::Task<void> checkSpelling();

    AssistantChatInputConfig m_config;
    ui::KitTime m_time;
    SpeechRecognizer &m_speech;
    QWidget *m_box;
    PillBorder *m_border;
    AssistantChatField *m_field;
    QLabel *m_notice;
    ui::VeskButton *m_actions;
    ui::VeskButton *m_main;
    std::unique_ptr<ui::AnimationController> m_gradient;
    std::shared_ptr<VeskSpellCheckService> m_spellCheck; // shared with the checks in flight
    quint64 m_spellGeneration = 0;
    bool m_speechAvailable = false;
    bool m_speechInitialized = false;
    bool m_isListening = false;
    QString m_baseText;
    QString m_recognizedText;
    bool m_settingText = false;
};

} // namespace corvane
