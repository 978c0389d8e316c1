#pragma once

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

class VeskButton;
class VeskTextField;

// One button of a confirmation with the caller's own choices.
template<typename T>
struct ConfirmationAction {
    QString label{};
    T value;
    bool primary = false;
    bool destructive = false;
};

// The type-free form the card works with.
struct ModalAction {
    QString label{};
    QVariant value;
    bool primary = false;
    bool destructive = false;
};

// What a key or a button does in a dialog: close with a value, close with
// none, or nothing at all.
struct DialogOutcome {
    bool closes = false;
    QVariant value; // invalid: no value
    static DialogOutcome none() { return {}; }
    static DialogOutcome close(QVariant value = {}) { return {true, std::move(value)}; }
    bool operator==(const DialogOutcome &) const = default;
};

struct ConfirmationModalConfig {
    QString title{};
    QString description{};
    std::optional<QString> actionText{}; // needed without custom actions
    bool isDestructive = false;
    QString cancelText = QStringLiteral("Cancel");
    std::optional<std::vector<ModalAction>> actions{};
    std::optional<int> width{}; // absent: the kit's dialog width
    std::optional<QColor> barrierColor{}; // absent: the theme's modal barrier
};

// How a card of the caller's own is shown as a modal dialog.
struct ModalCardOptions {
    std::optional<QColor> barrierColor{}; // absent: the theme's modal barrier
    // A press on the barrier; absent: the dialog closes with no value.
    std::function<void()> onBarrierTap{};
};

// The confirmation card: title, close button, description and actions.
class CORVANE_UI_EXPORT ConfirmationModal : public QWidget {
    Q_OBJECT
public:
    ConfirmationModal(ConfirmationModalConfig config, std::function<void(const QVariant &)> onClose,
                      QWidget *parent = nullptr);
    const ConfirmationModalConfig &config() const { return m_config; }
    static DialogOutcome resolveCancelAction(const ConfirmationModalConfig &config);
    static DialogOutcome resolveEnterAction(const ConfirmationModalConfig &config);
    std::vector<VeskButton *> actionButtons() const { return m_actionButtons; }
    VeskButton *closeButton() const { return m_closeButton; }
    // Custom actions from three on stand in a column of full-width buttons.
    bool actionsInColumn() const { return m_config.actions && m_config.actions->size() >= 3; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void finish(const DialogOutcome &outcome);
    ConfirmationModalConfig m_config;
    std::function<void(const QVariant &)> m_onClose;
    std::vector<VeskButton *> m_actionButtons;
    VeskButton *m_closeButton = nullptr;
};

struct TextInputModalConfig {
    QString title{};
    QString hint{};
    QString initialText{};
    QString actionText = QStringLiteral("Save");
    QString cancelText = QStringLiteral("Cancel");
    bool isDestructive = false;
};

// The one-field prompt. Blank entries are never submitted.
class CORVANE_UI_EXPORT TextInputModal : public QWidget {
    Q_OBJECT
public:
    TextInputModal(TextInputModalConfig config, std::function<void(const QVariant &)> onClose,
                   QWidget *parent = nullptr);
    VeskTextField *field() const { return m_field; }
    VeskButton *actionButton() const { return m_action; }
    VeskButton *cancelButton() const { return m_cancel; }
    bool isEmpty() const { return m_empty; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    void submit();
    void cancel();
    TextInputModalConfig m_config;
    std::function<void(const QVariant &)> m_onClose;
    VeskTextField *m_field = nullptr;
    VeskButton *m_action = nullptr;
    VeskButton *m_cancel = nullptr;
    bool m_empty = true;
    bool m_selectedOnce = false;
};

struct ConfirmSheetOptions {
    QString cancelText = QStringLiteral("Cancel");
    bool isDestructive = false;
    // Receives, once, a callback that takes the dialog down.
    std::function<void(std::function<void()> retract)> onPresented{};
};

// The kit's modal dialogs, awaited as tasks. Each first closes every popover
// and menu, and stays registered with OverlayManager while open.
namespace UIHelpers {

// The dialog frame around the card `build` makes (handed the callback that
// closes the dialog with a value); yields the close value.
QCoro::Task<QVariant> showModalCard(QWidget *context,
                                    std::function<QWidget *(std::function<void(const QVariant &)> close)> build,
                                    ModalCardOptions options = {});

// The kit's card look (background, outline, corners) painted on `card`.
void paintDialogCard(QWidget *card);

// The dialog frame with the confirmation card of `config`; yields the close value.
CORVANE_UI_EXPORT QCoro::Task<QVariant> showConfirmationModal(QWidget *context, ConfirmationModalConfig config,
                                            std::function<void(std::function<void()>)> onPresented = nullptr);

// true: the action (or Enter); false: cancel (or Escape); nothing: the close
// button or the barrier.
QCoro::Task<std::optional<bool>> showConfirmBottomSheet(QWidget *context, QString title, QString description,
                                                        QString actionText, ConfirmSheetOptions options = {});

template<typename T>
QCoro::Task<std::optional<T>> showConfirmActions(QWidget *context, QString title, QString description,
                                                 std::vector<ConfirmationAction<T>> actions,
                                                 std::optional<int> width = std::nullopt)
{
    ConfirmationModalConfig config;
    config.width = width;
    config.title = std::move(title);
    config.description = std::move(description);
    config.actions.emplace();
    for (auto &a : actions)
        config.actions->push_back({a.label, QVariant::fromValue(a.value), a.primary, a.destructive});
    // The task is named first: no temporary may live across the suspension.
    QCoro::Task<QVariant> shown = showConfirmationModal(context, std::move(config));
    const QVariant result = co_await std::move(shown);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.template value<T>();
}

// The trimmed text, never blank; nothing when cancelled.
QCoro::Task<std::optional<QString>> showTextInputModal(QWidget *context, QString hint, QString initialText,
                                                       QString title, QString actionText = QStringLiteral("Save"),
                                                       bool isDestructive = false);

// The message as an error toast.
void showErrorSnackBar(const QString &message);

} // namespace UIHelpers

} // namespace corvane::ui
