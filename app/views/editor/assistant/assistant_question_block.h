#pragma once

// One question of the assistant (its ask_user tool) with its options: lettered
// rows (keys A to J pick them) or chips, an overflow entry past five options,
// an optional typed answer and, for multi-select, "Confirm". The block holds
// no answer: it reports every choice to its host.

#include "app/app_export.h"
#include "app/state/assistant/ask_user.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QPlainTextEdit;
class QVBoxLayout;

namespace corvane {

namespace ui {
class VeskButton;
struct AppColorsExt;
}

class MarkdownText;
struct MarkdownLinkActions;

enum class AssistantQuestionPresentation { listRow, chip };

// A lettered row of the list form.
class CORVANE_APP_EXPORT AssistantQuestionOption final : public ui::ClickableSurface {
    Q_OBJECT
public:
    AssistantQuestionOption(QString hotkey, QString label, bool selected, std::function<void()> onTap,
                            bool reserveHotkeyColumn = false, QWidget *parent = nullptr);
    const QString &hotkey() const { return m_hotkey; }
    QString label() const;
    bool isSelected() const { return m_selected; }
    QColor fillColor(const ui::AppColorsExt &set) const;
    // What a speaker link in the label opens; none: links stay inert.
    void setLinkActions(const std::shared_ptr<const MarkdownLinkActions> &links);
    MarkdownText *labelView() const { return m_label; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return bool(m_onTap); }
    void onActivated() override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF labelRect(double width) const;
    QString m_hotkey;
    bool m_selected;
    std::function<void()> m_onTap;
    bool m_reserve;
    MarkdownText *m_label;
};

// A full-width chip of the chip form (and of the action catalogue).
class CORVANE_APP_EXPORT AssistantSuggestionChip final : public ui::ClickableSurface {
    Q_OBJECT
public:
    AssistantSuggestionChip(QString label, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);
    QString label() const;
    bool isSelected() const { return m_selected; }
    QColor fillColor(const ui::AppColorsExt &set) const;
    // What a speaker link in the label opens; none: links stay inert.
    void setLinkActions(const std::shared_ptr<const MarkdownLinkActions> &links);
    MarkdownText *labelView() const { return m_label; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return bool(m_onTap); }
    void onActivated() override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected;
    std::function<void()> m_onTap;
    MarkdownText *m_label;
};

struct AssistantQuestionBlockConfig {
    AskUserQuestion question;
    QSet<QString> selectedOptionIds;
    std::function<void(const QString &optionId)> onToggleOption; // multi-select
    std::function<void(const QString &optionId)> onSelectOption; // single choice
    std::function<void()> onConfirm;
    std::function<void(const QString &text)> onSubmitFreeText; // absent: no typed answer
    bool autofocus = false;
    AssistantQuestionPresentation presentation = AssistantQuestionPresentation::listRow;
    // What a speaker link in an option's label opens; none: links stay inert.
    std::shared_ptr<const MarkdownLinkActions> links;
};

class CORVANE_APP_EXPORT AssistantQuestionBlock final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *hotkeys = "ABCDEFGHIJ";

    explicit AssistantQuestionBlock(AssistantQuestionBlockConfig config, QWidget *parent = nullptr,
                                    ui::KitTime time = ui::KitTime::system());
    ~AssistantQuestionBlock() override;

    // A question with another id closes the overflow and the typed answer and
    // fades in again; the same id keeps them.
    void setConfig(AssistantQuestionBlockConfig config);
    const AssistantQuestionBlockConfig &config() const { return m_config; }

    QList<AskUserOption> visibleOptions() const;
    bool showsAllOptions() const { return m_showAllOptions; }
    bool isFreeTextOpen() const { return m_freeTextOpen; }
    bool offersFreeText() const;
    bool confirmEnabled() const;
    // Whether the n (overflow) entry shows.
    bool showsOverflowEntry() const;
    QString overflowLabel() const;
    QString freeTextLabel() const;
    QString freeTextPlaceholder() const;
    double opacity() const;

    QList<AssistantQuestionOption *> optionRows() const;
    QList<AssistantSuggestionChip *> optionChips() const;
    QWidget *overflowEntry() const { return m_overflow; }
    QWidget *freeTextEntry() const { return m_freeTextEntry; }
    QPlainTextEdit *freeTextField() const { return m_freeTextField; }
    ui::VeskButton *freeTextSendButton() const { return m_send; }
    ui::VeskButton *confirmButton() const { return m_confirm; }

    void openFreeText();
    void submitFreeText();
    void showAllOptions();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void handleTap(const QString &optionId);
    void syncSend();
    void fitFreeText();

    AssistantQuestionBlockConfig m_config;
    ui::KitTime m_time;
    bool m_showAllOptions = false;
    bool m_freeTextOpen = false;
    bool m_shownOnce = false;
    ui::AnimationController m_fade;
    QPointer<QGraphicsOpacityEffect> m_opacity; // only while fading in
    QVBoxLayout *m_column;
    QWidget *m_body = nullptr;
    QWidget *m_overflow = nullptr;
    QWidget *m_freeTextEntry = nullptr;
    QWidget *m_freeTextBox = nullptr;
    QPlainTextEdit *m_freeTextField = nullptr;
    ui::VeskButton *m_send = nullptr;
    ui::VeskButton *m_confirm = nullptr;
};

} // namespace corvane
