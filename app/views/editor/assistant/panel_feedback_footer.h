#pragma once

// The thumbs at the foot of a right-hand panel, and the unread dot of the
// assistant tab.

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace corvane {

namespace ui {
class FeedbackThumbsRow;
}

class EditorAssistantCubit;

// The panel's question with two thumbs; "Thanks for your feedback." while the
// panel's key is among the assistant's recently submitted keys (5 s).
class PanelFeedbackFooter final : public QWidget {
    Q_OBJECT
public:
    // `assistant` is the recording's assistant state holder; it must outlive
    // the footer or be closed first.
    CORVANE_APP_EXPORT PanelFeedbackFooter(QString question, QString feedbackKey, EditorAssistantCubit *assistant,
                        QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    const QString &feedbackKey() const { return m_key; }
    bool showsThanks() const { return m_thanks; }
    ui::FeedbackThumbsRow *thumbsRow() const { return m_row; }
    // What a thumb does: the dialog, then the signal and the toast.
    void open(const QString &signal);

private:
    void follow();
    QString m_question;
    QString m_key;
    QPointer<EditorAssistantCubit> m_assistant;
    ui::KitTime m_time;
    ui::FeedbackThumbsRow *m_row;
    bool m_thanks = false;
};

// An 8 px brand dot at the top right of the assistant's tab tile while the
// assistant has replies the user has not seen and the tab is not selected.
// Place it over the tile; it follows the tile's size.
class AssistantTabUnreadBadge final : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT AssistantTabUnreadBadge(bool isSelected, EditorAssistantCubit *assistant, QWidget *parent = nullptr);
    CORVANE_APP_EXPORT void setSelected(bool isSelected);
    bool showsDot() const { return m_dot; }
    static constexpr int dotSide = 8;
    static constexpr int inset = 8;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    QPointer<EditorAssistantCubit> m_assistant;
    bool m_selected;
    int m_count = 0;
    bool m_dot = false;
};

} // namespace corvane
