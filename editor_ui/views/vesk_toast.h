#pragma once

#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/theme/box_decoration.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane::ui {

struct AppColorsExt;
class MiniProgressBar;

enum class VeskToastType { success, error, warning, info };

// Sizes, spacing and the shadow of the toast views.
struct ToastLook {
    double spaceAbove = 8;
    double padding = 16;
    double radius = corner::xl;
    double glyphGap = 12;
    double successGlyphGap = 8;
    double closeSide = 20;
    double errorGlyphSide = 18;
    double pillHeight = 32;
    double pillPadding = 8;
    double loadingWidth = 360;
    BoxShadow shadow{QColor::fromRgba(0x590A0D12), QPointF(0, 4), 20, 0};
    std::chrono::milliseconds presenterAnimation{250};
};
const ToastLook &toastLook();

// The colours a toast type uses.
struct ToastTypeColors {
    QColor leadingIcon{}; // default tint of a given leading icon
    QColor action{};      // the action link
    QColor subtitle{};    // the message under a title
};
ToastTypeColors toastTypeColors(VeskToastType type, const AppColorsExt &set);

// One toast as drawn.
struct VeskToastConfig {
    QString message{};
    std::optional<QString> title{};
    VeskToastType type = VeskToastType::info;
    std::function<void()> onClose{};
    std::function<void()> onAction{};
    std::optional<QString> actionLabel{};
    std::function<QWidget *()> action{}; // a ready-made action control instead of the text action
    bool showCloseButton = true;
    std::optional<QString> leadingIcon{};
    std::optional<QColor> leadingIconColor{};
    std::optional<QColor> backgroundColor{};
    std::optional<QColor> borderColor{};

    bool hasAction() const { return bool(action) || (onAction && actionLabel); }
};

// How a toast shows its action.
enum class ToastActionForm { none, view, link, pill };
ToastActionForm toastActionForm(const VeskToastConfig &config);
// Whether the one-row success layout applies.
inline bool isSingleLineSuccess(const VeskToastConfig &config)
{
    return config.type == VeskToastType::success && !config.title;
}

// Announced to assistive technology as an alert when it shows.
class CORVANE_UI_EXPORT VeskToastView : public QWidget, public AccessibleAlertNode {
    Q_OBJECT
public:
    explicit VeskToastView(VeskToastConfig config, QWidget *parent = nullptr);
    const VeskToastConfig &config() const { return m_config; }
    QString accessibleAlertText() const override;
    // The status glyph asset for the type in the given brightness (empty when
    // a leading icon replaces it).
    QString glyphAsset(bool dark) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void build();
    VeskToastConfig m_config;
};

// Options of VeskToast::show.
struct VeskToastOptions {
    std::optional<QString> title{};
    VeskToastType type = VeskToastType::info;
    // Absent: the toast stays until closed.
    std::optional<std::chrono::milliseconds> autoCloseDuration = std::chrono::seconds(4);
    std::optional<QString> dedupeKey{}; // absent: the content is the identity
    std::optional<QString> actionLabel{};
    std::function<void()> onAction{};
    // Called once when the toast goes away, except when replaced by a toast
    // of the same identity or removed by VeskToast::dismiss.
    std::function<void()> onDismissed{};
    std::optional<QColor> backgroundColor{};
    std::optional<QColor> borderColor{};
    std::optional<QString> leadingIcon{};
    std::optional<QColor> leadingIconColor{};
};

// The one way the application shows status, success, warning and error
// messages. Showing a toast of the same identity again replaces the old one.
class CORVANE_UI_EXPORT VeskToast {
public:
    VeskToast() = delete;

    // Shows a toast on the current presenter and returns its handle (an
    // invalid handle when no presenter is installed). Never throws.
    static ToastItem show(const QString &message, VeskToastOptions options = {});
    // Removes the toast without calling its onDismissed.
    static void dismiss(const ToastItem &item);

    // The identity of a toast without a dedupe key.
    static QString contentKey(const QString &message, const VeskToastOptions &options);
    static QString keyFor(const QString &message, const VeskToastOptions &options);

    // Entries of the live table (for tests and diagnostics).
    static int liveCount();
    static void resetForTesting();
};

// A number 0..1 that a loading toast follows.
class ToastProgress : public QObject {
    Q_OBJECT
public:
    explicit ToastProgress(double value = 0, QObject *parent = nullptr) : QObject(parent), m_value(value) {}
    double value() const { return m_value; }
    void setValue(double value);

signals:
    void changed(double value);

private:
    double m_value;
};

struct VeskLoadingToastConfig {
    QString message{};
    std::function<void()> onClose{};
    bool showCloseButton = true;
    std::optional<double> progress{};
    bool isError = false;
    std::chrono::milliseconds progressAnimationDuration{800};
};

// A long-running operation: a spinner or a progress bar, the message and a
// close button. Shown as a toast or placed inline.
class CORVANE_UI_EXPORT VeskLoadingToastView : public QWidget, public AccessibleAlertNode {
    Q_OBJECT
public:
    explicit VeskLoadingToastView(VeskLoadingToastConfig config, QWidget *parent = nullptr,
                                  KitTime time = KitTime::system());
    QString accessibleAlertText() const override { return m_config.message; }
    const VeskLoadingToastConfig &config() const { return m_config; }
    void setConfig(VeskLoadingToastConfig config);
    bool showsBar() const { return !m_config.isError && m_config.progress.value_or(0) > 0; }
    bool showsCloseButton() const { return m_config.showCloseButton || m_config.isError; }
    MiniProgressBar *bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void build();
    VeskLoadingToastConfig m_config;
    KitTime m_time;
    MiniProgressBar *m_bar = nullptr;
};

struct VeskLoadingToastOptions {
    std::function<void()> onClose{}; // absent: dismiss the toast
    QPointer<ToastProgress> progress{};
    std::chrono::milliseconds progressAnimationDuration{800};
    bool showCloseButton = true;
};

class VeskLoadingToast {
public:
    VeskLoadingToast() = delete;
    // Never closes by itself: the owner dismisses it through the handle.
    static ToastItem show(const QString &message, VeskLoadingToastOptions options = {});
};

} // namespace corvane::ui
