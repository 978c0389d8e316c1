#pragma once

// Small views of the assistant tab: the options menu of its header, the
// welcome of an empty conversation with the assistant's avatar, the error
// view of a failed connection, the card of a support article, and the two
// outlines of the chat input.

#include "app/app_export.h"
#include "app/services/assistant/editor_message.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/control_support.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

namespace ui {
struct AppColorsExt;
class VeskButton;
} // namespace ui

class EditorAssistantCubit;

// The dots button of the assistant tab's header: "Give feedback" and
// "Clear conversation" (after a confirmation).
class AssistantHeaderTrailing final : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT AssistantHeaderTrailing(EditorAssistantCubit *assistant, QWidget *parent = nullptr,
                            ui::KitTime time = ui::KitTime::system());
    ui::VeskButton *menuButton() const { return m_button; }
    void openMenu();
    void giveFeedback();
    void clearConversation();

private:
    QPointer<EditorAssistantCubit> m_assistant;
    ui::KitTime m_time;
    ui::VeskButton *m_button;
};

// A 40 px circle with the assistant's gradient ring and its mark.
class CORVANE_APP_EXPORT AssistantAvatar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 40;
    explicit AssistantAvatar(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }
    static QColor markColor(const ui::AppColorsExt &set);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The avatar, "What should we do with this podcast?" and the hint below it.
class AssistantWelcomeMessage final : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT explicit AssistantWelcomeMessage(QWidget *parent = nullptr);
};

// "Connection failed", the error text (or "Unknown error") and "Retry".
class CORVANE_APP_EXPORT AssistantErrorView final : public QWidget {
    Q_OBJECT
public:
    AssistantErrorView(std::optional<QString> message, std::function<void()> onRetry, QWidget *parent = nullptr,
                       ui::KitTime time = ui::KitTime::system());
    QString shownMessage() const { return m_message; }
    ui::VeskButton *retryButton() const { return m_retry; }

private:
    QString m_message;
    ui::VeskButton *m_retry;
};

// The card of a support article in an assistant reply: an icon rail, the
// title, the summary and the host; a click opens the article in the browser
// (https only, through ExternalLinks).
class CORVANE_APP_EXPORT SupportLinkCard final : public ui::ClickableSurface {
    Q_OBJECT
public:
    SupportLinkCard(SupportArticle article, QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    const SupportArticle &article() const { return m_article; }
    // The url's host without a leading "www."; "" when it does not parse.
    QString host() const;
    // The entrance (0..1), the hover blend (0..1).
    double entrance() const { return m_entrance.value(); }
    double hoverBlend() const { return m_hover.value(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return true; }
    void onActivated() override { open(); }
    void stateChanged() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void open();
    SupportArticle m_article;
    ui::AnimationController m_entrance;
    ui::AnimatedValue m_hover;
};

// A box with a rounded outline drawn by its fill (a colour or a gradient)
// showing 1 px around the child, with the standard soft shadow.
class PillBorder : public QWidget {
    Q_OBJECT
public:
    PillBorder(double borderRadius, std::optional<QColor> color, std::optional<QBrush> gradient, QWidget *child,
               QWidget *parent = nullptr);
    void setFill(std::optional<QColor> color, std::optional<QBrush> gradient);
    QWidget *child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double m_radius;
    std::optional<QColor> m_color;
    std::optional<QBrush> m_gradient;
    QWidget *m_child;
};

// The chat input's outline whose colours travel around it every 4 s.
class AiAnimatedGradientBorder final : public PillBorder {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT AiAnimatedGradientBorder(QWidget *child, double borderRadius, QWidget *parent = nullptr,
                             ui::KitTime time = ui::KitTime::system());
    double phase() const { return m_controller.value(); }
    bool isRunning() const { return m_controller.isRepeating(); }
    // The four-stop gradient for a box width and phase.
    CORVANE_APP_EXPORT static QLinearGradient gradientFor(const ui::AppColorsExt &set, double width, double phase);

protected:
    bool event(QEvent *event) override;

private:
    void tick();
    ui::AnimationController m_controller;
};

} // namespace corvane
