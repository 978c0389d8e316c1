#pragma once

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/vesk_icon.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {

class AnimatedValue;
struct AppColorsExt;
class KitText;
class VeskButton;

struct IndexNavigatorConfig {
    int currentIndex = 0;
    int count = 0;
    std::function<void()> onPrevious{};
    std::function<void()> onNext{};
    QString separator{};
    bool wrapAround = false;
};

// "3 of 12" with previous and next buttons (from two positions on).
class IndexNavigator : public QWidget {
    Q_OBJECT
public:
    explicit IndexNavigator(IndexNavigatorConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    const IndexNavigatorConfig &config() const { return m_config; }
    void setConfig(IndexNavigatorConfig config);

    // "No Results" when there is nothing to count.
    static QString labelText(int currentIndex, int count, const QString &separator);
    static bool previousEnabled(const IndexNavigatorConfig &c) { return c.wrapAround || c.currentIndex >= 1; }
    static bool nextEnabled(const IndexNavigatorConfig &c) { return c.wrapAround || c.currentIndex < c.count - 1; }
    VeskButton *previousButton() const { return m_previous; }
    VeskButton *nextButton() const { return m_next; }
    CORVANE_UI_EXPORT QString label() const;

private:
    void sync();
    IndexNavigatorConfig m_config;
    VeskButton *m_previous;
    VeskButton *m_next;
    KitText *m_label;
};

struct SearchFieldConfig {
    QString hintText{};
    std::function<void(const QString &)> onChanged{};
    bool autofocus = false;
    std::optional<int> width{};
    std::optional<int> matchCount{}; // present: find mode
    std::optional<int> currentMatchIndex{};
    std::function<void()> onPrevious{};
    std::function<void()> onNext{};
    std::function<void()> onClose{};
    bool pillShape = false;
    std::optional<QColor> backgroundColor{};
    VeskIconSize iconSize = VeskIconSize::regular;

    bool findMode() const { return matchCount.has_value(); }
};

// A one-line search input with a glyph and a clear button; in find mode it
// shows an IndexNavigator and binds Enter, Shift+Enter and Escape.
class SearchField : public QWidget {
    Q_OBJECT
public:
    explicit SearchField(SearchFieldConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~SearchField() override;
    const SearchFieldConfig &config() const { return m_config; }
    void setConfig(SearchFieldConfig config);

    QLineEdit *input() const { return m_input; }
    QString text() const { return m_input->text(); }
    void setText(const QString &text) { m_input->setText(text); }
    IndexNavigator *navigator() const { return m_navigator; }
    VeskButton *clearButton() const { return m_clear; }
    // The fill now (animated toward the focused or resting fill).
    QColor currentFill() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void sync();
    void clearText();
    void closeFind();
    QColor targetFill(bool focused) const;

    SearchFieldConfig m_config;
    KitTime m_time;
    QLineEdit *m_input;
    VeskIcon *m_glyph;
    IndexNavigator *m_navigator;
    VeskButton *m_clear;
    std::unique_ptr<AnimatedValue> m_focusFill;
    bool m_autofocusDone = false;
};

struct InlineEditableTextConfig {
    QString text{};
    std::function<void(const QString &)> onSubmitted{};
    std::function<TextStyle(const AppColorsExt &)> style{};
    std::optional<QString> hintText{};
    std::optional<QString> placeholder{};
    std::optional<int> minLines{};
    Qt::Alignment textAlign = Qt::AlignLeft;
    bool allowEmpty = false;
    QColor surfaceColor{};
};

// What submitting an inline edit does.
enum class InlineSubmit { nothing, report, putBack };
InlineSubmit resolveInlineSubmit(const QString &typed, const QString &stored, bool allowEmpty);

// Text that reads as plain text and is edited in place; it reports the new,
// trimmed text when it loses focus or on Return. Escape puts the stored text
// back. A rebuild with a new stored text replaces the field's text unless the
// user has typed something of their own.
class CORVANE_UI_EXPORT InlineEditableText : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit InlineEditableText(InlineEditableTextConfig config, QWidget *parent = nullptr,
                                KitTime time = KitTime::system());
    ~InlineEditableText() override;
    const InlineEditableTextConfig &config() const { return m_config; }
    void setConfig(InlineEditableTextConfig config);
    QString text() const { return toPlainText(); }
    // The backdrop's opacity now (1 while hovered or focused).
    double backdropOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void handleSubmit();
    void applyStyle();
    void updateBackdrop();
    void fitHeight();

    InlineEditableTextConfig m_config;
    KitTime m_time;
    std::unique_ptr<AnimatedValue> m_backdrop;
    bool m_hovered = false;
};

struct VeskTextFieldConfig {
    std::optional<QString> label{};
    std::optional<QString> hint{};
    std::function<std::optional<QString>(const QString &)> validator{};
    std::function<void(const QString &)> onChanged{};
    std::function<void(const QString &)> onFieldSubmitted{};
    bool autofocus = false;
    bool capitalizeWords = false;
    QLineEdit::EchoMode echoMode = QLineEdit::Normal;
};

// The kit's labelled form field: an outline, a label that floats when the
// field is focused or filled, and the validator's message under it.
class VeskTextField : public QWidget {
    Q_OBJECT
public:
    explicit VeskTextField(VeskTextFieldConfig config, QWidget *parent = nullptr);
    const VeskTextFieldConfig &config() const { return m_config; }
    void setConfig(VeskTextFieldConfig config);

    QLineEdit *input() const { return m_input; }
    QString text() const { return m_input->text(); }
    void setText(const QString &text) { m_input->setText(text); }
    // Runs the validator and shows its message; true when there is none.
    bool validate();
    std::optional<QString> errorText() const { return m_error; }
    bool labelFloats() const { return m_input->hasFocus() || !m_input->text().isEmpty(); }
    // The outline colour for the current state.
    QColor outlineColor(const AppColorsExt &set) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layoutInput();
    double fieldHeight() const;
    VeskTextFieldConfig m_config;
    QLineEdit *m_input;
    std::optional<QString> m_error;
};

} // namespace corvane::ui
