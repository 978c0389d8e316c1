#pragma once

// The feedback dialog (a thumb, optional tags and a comment), the way callers
// open it, its tag chip and the thank-you toast.

#include "app/app_export.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/views/editor/assistant/feedback_chip_sets.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPlainTextEdit;

namespace corvane {

namespace ui {
class KitText;
class VeskButton;
} // namespace ui

class WrapRow;

// A pill with one tag: the subtle brand fill and a brand outline when
// selected, else the default outline on surface3 while hovered and surface2
// at rest (120 ms).
class CORVANE_APP_EXPORT FeedbackTagChip final : public ui::ClickableSurface {
    Q_OBJECT
public:
    FeedbackTagChip(QString label, bool selected, std::function<void()> onTap, QWidget *parent = nullptr,
                    ui::KitTime time = ui::KitTime::system());
    const QString &label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor fillColor() const;
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return bool(m_onTap); }
    void onActivated() override;
    void stateChanged() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_selected;
    std::function<void()> m_onTap;
    ui::AnimatedValue m_hover;
};

// One of the two thumbs of the dialog, "Good" or "Not good".
class FeedbackPolarityButton final : public ui::ClickableSurface {
    Q_OBJECT
public:
    FeedbackPolarityButton(bool positive, std::function<void()> onTap, QWidget *parent = nullptr);
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    bool isPositive() const { return m_positive; }
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return true; }
    void onActivated() override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_positive;
    bool m_chosen = false;
    std::function<void()> m_onTap;
};

// "Send" (filled while enabled) and "Cancel".
class FeedbackPillButton final : public ui::ClickableSurface {
    Q_OBJECT
public:
    FeedbackPillButton(QString label, bool filled, std::function<void()> onTap, QWidget *parent = nullptr);
    void setEnabledForInput(bool enabled);
    bool isEnabledForInput() const { return m_enabled; }
    const QString &label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    bool isInteractive() const override { return m_enabled && bool(m_onTap); }
    void onActivated() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_filled;
    bool m_enabled = true;
    std::function<void()> m_onTap;
};

struct AskForFeedbackDialogConfig {
    QString question;
    std::optional<QString> placeholder;
    std::optional<QString> initialSignal; // "positive", "negative" or none
    QString sendLabel = QStringLiteral("Send");
    QString cancelLabel = QStringLiteral("Cancel");
    std::optional<FeedbackContext> feedbackContext;
};

// The dialog's card. It reports once: a result when the user sends, none when
// it is closed any other way (the close icon, "Cancel", Escape).
class CORVANE_APP_EXPORT AskForFeedbackDialog final : public QWidget {
    Q_OBJECT
public:
    AskForFeedbackDialog(AskForFeedbackDialogConfig config,
                         std::function<void(std::optional<AskForFeedbackResult>)> onClose, QWidget *parent = nullptr,
                         ui::KitTime time = ui::KitTime::system());
    ~AskForFeedbackDialog() override;

    // Shows the dialog modally over the window of `context`; none when it is
    // closed without sending (also by a press on the barrier).
    static QCoro::Task<std::optional<AskForFeedbackResult>> show(QWidget *context, AskForFeedbackDialogConfig config,
                                                                  ui::KitTime time = ui::KitTime::system());

    // The comment's label when no tag set shows.
    static QString resolvedTextareaLabel(const std::optional<QString> &signal);

    const std::optional<QString> &signal() const { return m_signal; }
    // Selected tags in the order of the current set.
    QStringList selectedTags() const;
    std::optional<FeedbackChipSet> chipSet() const;

    void selectSignal(const QString &signal);
    void toggleChip(const QString &tag);
    void submit();
    void dismiss();

    FeedbackPolarityButton *goodButton() const { return m_good; }
    FeedbackPolarityButton *notGoodButton() const { return m_notGood; }
    FeedbackPillButton *sendButton() const { return m_send; }
    FeedbackPillButton *cancelButton() const { return m_cancel; }
    ui::VeskButton *closeButton() const { return m_close; }
    QPlainTextEdit *commentField() const { return m_comment; }
    ui::KitText *commentLabel() const { return m_commentLabel; }
    ui::KitText *chipTitle() const { return m_chipTitle; }
    std::vector<FeedbackTagChip *> tagChips() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();
    void finish(std::optional<AskForFeedbackResult> result);

    AskForFeedbackDialogConfig m_config;
    std::function<void(std::optional<AskForFeedbackResult>)> m_onClose;
    ui::KitTime m_time;
    std::optional<QString> m_signal;
    QStringList m_selected;
    std::optional<FeedbackChipSet> m_shownSet;
    bool m_done = false;

    FeedbackPolarityButton *m_good = nullptr;
    FeedbackPolarityButton *m_notGood = nullptr;
    QWidget *m_chipSection = nullptr;
    ui::KitText *m_chipTitle = nullptr;
    WrapRow *m_chips = nullptr;
    ui::KitText *m_commentLabel = nullptr;
    QPlainTextEdit *m_comment = nullptr;
    FeedbackPillButton *m_send = nullptr;
    FeedbackPillButton *m_cancel = nullptr;
    ui::VeskButton *m_close = nullptr;
};

class CORVANE_APP_EXPORT FeedbackComposer {
public:
    FeedbackComposer() = delete;
    static constexpr const char *defaultQuestion = "How was your experience?";
    // Opens the feedback dialog with "Send" and "Cancel".
    static QCoro::Task<std::optional<AskForFeedbackResult>>
    show(QWidget *context, std::optional<FeedbackContext> feedbackContext,
         QString question = QString::fromLatin1(defaultQuestion), std::optional<QString> placeholder = std::nullopt,
         std::optional<QString> initialSignal = std::nullopt, ui::KitTime time = ui::KitTime::system());
};

// "Thank you for the feedback!" as a success toast.
void showFeedbackThankYouToast();

} // namespace corvane
