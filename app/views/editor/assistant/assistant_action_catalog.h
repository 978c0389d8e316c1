#pragma once

// The assistant's action catalogue, sorted into sections, shown in a popup
// above the chat input; and the caption line over suggestions in the chat.

#include "app/app_export.h"
#include "app/state/assistant/ask_user.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;

namespace corvane {

namespace ui {
class OverlayEntry;
}

class AssistantSuggestionChip;
class EditorAssistantCubit;
struct MarkdownLinkActions;

struct AssistantActionCatalogSection {
    QString title;
    QString iconAsset;
    QString questionId;
    QList<AskUserOption> options;
    bool operator==(const AssistantActionCatalogSection &) const = default;
};

class CORVANE_APP_EXPORT AssistantActionCatalogLayout {
public:
    AssistantActionCatalogLayout() = delete;
    // One section per question with options when there are several
    // questions; otherwise the first question's options sorted into the
    // fixed categories, then "Actions" for the rest.
    static QList<AssistantActionCatalogSection> buildSections(const std::optional<AskUserRequest> &request);
    // The icon a section prompt gets.
    static QString iconForPrompt(const std::optional<QString> &prompt);
};

// The sections one below another, each an icon and a title over its chips.
class AssistantActionsCatalogView final : public QWidget {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const AssistantActionCatalogSection &, const QString &optionId)>;
    AssistantActionsCatalogView(QList<AssistantActionCatalogSection> sections, OnSelect onSelect,
                                QWidget *parent = nullptr);
    CORVANE_APP_EXPORT QList<AssistantSuggestionChip *> chips() const;
    CORVANE_APP_EXPORT QStringList sectionTitles() const;
    // Up, Down, Home and End as a list takes them: the keys go to the action
    // above, below, first or last (from `from`, none of them: Down and Home
    // take the first, Up and End the last), staying put at either end, and it
    // is scrolled into sight. False for any other key.
    bool moveCurrent(int key, const QWidget *from);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

struct AssistantActionsPopupConfig {
    QRect anchorRect; // the chat input's box, in global coordinates
    std::optional<AskUserRequest> request;
    std::function<void()> onDismiss; // removes the popup (the host's)
    QPointer<EditorAssistantCubit> assistant;
    // What a speaker link in an action's label opens; none: links stay inert.
    std::shared_ptr<const MarkdownLinkActions> links;
};

// A window-wide transparent layer with the catalogue panel just above the
// chat input; a press outside the panel dismisses it. A choice is taken once.
class CORVANE_APP_EXPORT AssistantActionsPopup final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxHeight = 460;
    static constexpr int gapAbove = 8;

    AssistantActionsPopup(AssistantActionsPopupConfig config, QWidget *parent = nullptr,
                          ui::KitTime time = ui::KitTime::system());
    ~AssistantActionsPopup() override;

    // Inserts a popup over the window of `context`; the host removes the
    // returned entry from its onDismiss.
    static ui::OverlayEntry *show(QWidget *context, AssistantActionsPopupConfig config,
                                  ui::KitTime time = ui::KitTime::system());

    QWidget *panel() const { return m_panel; }
    AssistantActionsCatalogView *catalog() const { return m_catalog; }
    bool showsEmptyText() const { return m_catalog == nullptr; }
    bool isClosing() const { return m_closing; }
    double opacity() const;
    // The panel's box in this layer's coordinates.
    QRect panelGeometry() const;

    void submitOption(const AssistantActionCatalogSection &section, const QString &optionId);
    void handleDismiss();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void placePanel();
    void fadeOutThen(std::function<void()> next);

    AssistantActionsPopupConfig m_config;
    ui::KitTime m_time;
    bool m_closing = false;
    ui::AnimationController m_fade;
    QGraphicsOpacityEffect *m_opacity;
    QWidget *m_panel;
    AssistantActionsCatalogView *m_catalog = nullptr;
    std::function<void()> m_afterFade;
};

// A line, the caption ("Suggested actions" by default) and another line.
class CORVANE_APP_EXPORT SuggestedActionsDivider final : public QWidget {
    Q_OBJECT
public:
    explicit SuggestedActionsDivider(std::optional<QString> title = std::nullopt, QWidget *parent = nullptr);
    const QString &caption() const { return m_caption; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};

} // namespace corvane
