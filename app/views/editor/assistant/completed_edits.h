#pragma once

// What the assistant changed: the completed-edits section under an assistant
// message (numbered sentences grouped by kind, with the full list in a
// dialog), and the bar above the chat input that steps through staged edits.

#include "app/app_export.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace corvane {

namespace ui {
class IndexNavigator;
class KitText;
class VeskButton;
} // namespace ui

// One group of edits of a kind and the number of its first row.
struct CompletedEditGroupRows {
    QString category;
    QList<CompletedEdit> edits;
    int startIndex = 1;
    bool operator==(const CompletedEditGroupRows &) const = default;
};

// Turning tool executions into completed edits.
class CORVANE_APP_EXPORT CompletedEditsExtraction {
public:
    CompletedEditsExtraction() = delete;
    // "Filler Word Removal", "Content Removal", "Text Replacement", "Speaker
    // Changes", "Top and Tail", else "Edits" (not listed).
    static QString categoryForTool(const QString &toolName);
    static QString description(const ToolExecution &execution);
    // The edits the executions staged, in their order.
    static QList<CompletedEdit> build(const QList<ToolExecution> &executions);
    // Groups in order of first appearance; rows numbered on across groups.
    static QList<CompletedEditGroupRows> group(const QList<CompletedEdit> &edits);
};

// One numbered row: "n." in a 24 px column, then the description, wrapping.
class CompletedEditItem final : public QWidget {
    Q_OBJECT
public:
    CompletedEditItem(int number, QString description, std::optional<QColor> numberColor = std::nullopt,
                      std::optional<QColor> textColor = std::nullopt, QWidget *parent = nullptr);
    int number() const { return m_number; }
    const QString &description() const { return m_description; }

private:
    int m_number;
    QString m_description;
};

// The rows of one group, 8 px apart.
class CompletedEditGroup final : public QWidget {
    Q_OBJECT
public:
    CompletedEditGroup(QList<CompletedEdit> edits, int startIndex, QWidget *parent = nullptr);
};

// The full list of a message's completed edits, grouped under headings.
class CORVANE_APP_EXPORT CompletedEditsPopup final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 670;
    static constexpr int height = 540;
    CompletedEditsPopup(QList<CompletedEdit> edits, std::function<void()> onClose, QWidget *parent = nullptr,
                        ui::KitTime time = ui::KitTime::system());
    // Shows the list over the window of `context` until it is closed.
    static QCoro::Task<void> show(QWidget *context, QList<CompletedEdit> edits,
                                  ui::KitTime time = ui::KitTime::system());
    QString headerText() const;
    QStringList categories() const;
    QList<CompletedEditItem *> rows() const;
    ui::VeskButton *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QList<CompletedEdit> m_edits;
    std::function<void()> m_onClose;
    ui::VeskButton *m_close = nullptr;
    QWidget *m_list = nullptr;
};

// The "Edits" trigger and its card under an assistant message.
class CORVANE_APP_EXPORT AssistantCompletedEdits final : public QWidget {
    Q_OBJECT
public:
    static constexpr int inlineRows = 5;
    static constexpr std::chrono::milliseconds revealWait{200};
    static constexpr std::chrono::milliseconds revealPeriod{150};

    AssistantCompletedEdits(QList<ToolExecution> toolExecutions, bool animate, QWidget *parent = nullptr,
                            ui::KitTime time = ui::KitTime::system());
    ~AssistantCompletedEdits() override;

    // The message's executions changed (more calls ended).
    void setToolExecutions(QList<ToolExecution> toolExecutions);

    const QList<CompletedEdit> &completedEdits() const { return m_edits; }
    int revealedCount() const { return m_revealed; }
    bool isRevealTimerRunning() const { return bool(m_revealTicker) || bool(m_revealWait); }
    bool isExpanded() const { return m_expanded; }
    // Whether anything shows (the trigger and its card).
    bool showsContent() const;
    QString headerText() const;
    // The inline rows as "n. description".
    QStringList inlineRowTexts() const;
    ui::VeskButton *expandButton() const { return m_expandButton; }
    QWidget *trigger() const;

    void toggleExpanded();
    void openFullList();

private:
    void rebuild();
    void startStaggeredReveal();
    void syncExpand();

    QList<ToolExecution> m_executions;
    QList<CompletedEdit> m_edits;
    bool m_animate;
    ui::KitTime m_time;
    int m_revealed = 0;
    bool m_expanded = false;
    std::unique_ptr<Timer> m_revealWait;
    std::unique_ptr<Timer> m_revealTicker;
    ui::AnimationController m_fade;
    ui::AnimationController m_expand;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_triggerWidget = nullptr;
    QWidget *m_cardClip = nullptr;
    QWidget *m_card = nullptr;
    ui::KitText *m_header = nullptr;
    QVBoxLayout *m_groups = nullptr;
    ui::VeskButton *m_expandButton = nullptr;
};

// The "Apply all" pill: white check and label on green.
class CORVANE_APP_EXPORT AssistantApplyAllButton final : public ui::ClickableSurface {
    Q_OBJECT
public:
    AssistantApplyAllButton(QString label, std::function<void()> onTap, QWidget *parent = nullptr,
                            ui::KitTime time = ui::KitTime::system());
    QColor fillColor() const;
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return bool(m_onTap); }
    void onActivated() override;
    void stateChanged() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
    ui::AnimatedValue m_hover;
    ui::AnimatedValue m_press;
};

struct AssistantEditBarConfig {
    int currentIndex = 0; // from 0
    int totalCount = 0;
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    std::function<void()> onDiscardAll; // runs only after the user confirms
    std::function<void()> onApplyAll;
};

// The strip above the chat input while staged edits wait for review.
class CORVANE_APP_EXPORT AssistantEditBar final : public QWidget {
    Q_OBJECT
public:
    explicit AssistantEditBar(AssistantEditBarConfig config, QWidget *parent = nullptr,
                              ui::KitTime time = ui::KitTime::system());
    void setConfig(AssistantEditBarConfig config);
    const AssistantEditBarConfig &config() const { return m_config; }
    ui::IndexNavigator *navigator() const { return m_navigator; }
    ui::VeskButton *discardButton() const { return m_discard; }
    AssistantApplyAllButton *applyButton() const { return m_apply; }
    double opacity() const;
    // "Discard All": asks first; the edits go only when the user confirms.
    void confirmDiscardAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AssistantEditBarConfig m_config;
    ui::KitTime m_time;
    ui::IndexNavigator *m_navigator;
    ui::VeskButton *m_discard;
    AssistantApplyAllButton *m_apply;
    ui::AnimationController m_fade;
    QGraphicsOpacityEffect *m_opacity;
    bool m_confirming = false;
};

} // namespace corvane
