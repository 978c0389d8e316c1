#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace corvane {

class VersionCheckCubit;
struct VersionCheckState;
namespace ui {
class OverlayEntry;
class VeskButton;
} // namespace ui

// The route name each version dialog carries.
inline constexpr const char *versionCheckOverlayRoute = "version_check_overlay";

enum class VersionDialogKind { mismatch, updateAvailable, noUpdateNeeded };

// What the dialogs' buttons do; the application's own for unset ones.
struct CORVANE_APP_EXPORT VersionDialogActions {
    std::function<void()> openDownloadPage; // ExternalLinks::openDownloadPage
    // "Close App": the quit sequence (saves and crash reports are flushed),
    // then the exit with status 0.
    std::function<void()> closeApp;
};

// The name of the top route above `context`'s window: the topmost dialog of
// the window's overlay, else the root navigator's top page.
QString topRouteName(QWidget *context);

// One version dialog over the whole window: the barrier (40 %, or 60 % for
// the required update, never closing on a tap) and one card at most 420 px
// wide with a one-line title, a paragraph and its buttons at the right. It
// follows the version-check state and closes itself, after the frame in
// which it learned so, when the state no longer calls for it.
class CORVANE_APP_EXPORT VersionDialog : public QWidget {
    Q_OBJECT
public:
    VersionDialog(VersionDialogKind kind, VersionCheckCubit &cubit, VersionDialogActions actions);
    ~VersionDialog() override;

    VersionDialogKind kind() const { return m_kind; }
    QWidget *card() const { return m_card; }
    std::vector<ui::VeskButton *> buttons() const { return m_buttons; }
    ui::VeskButton *closeButton() const { return m_closeButton; }
    QString title() const;
    QString text() const;
    // Whether a state calls for this kind of dialog.
    static bool isWanted(VersionDialogKind kind, const VersionCheckState &state);
    static constexpr int maxCardWidth = 420;

    // Closes the dialog (pops its route).
    void dismiss();
    // A back request (Escape); refused by the required-update dialog.
    void requestBack();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void follow(const VersionCheckState &state);
    void centreCard();

    VersionDialogKind m_kind;
    VersionDialogActions m_actions;
    QWidget *m_card = nullptr;
    std::vector<ui::VeskButton *> m_buttons;
    ui::VeskButton *m_closeButton = nullptr;
    bool m_closing = false;
};

// Each opens its dialog in the overlay of `context`'s window, as the route
// "version_check_overlay", and completes when the dialog closes.
class VersionMismatchModal {
public:
    static QCoro::Task<void> show(QWidget *context, VersionCheckCubit &cubit, VersionDialogActions actions = {});
};
class UpdateAvailableBanner {
public:
    static QCoro::Task<void> show(QWidget *context, VersionCheckCubit &cubit, VersionDialogActions actions = {});
};
class NoUpdateNeededModal {
public:
    static QCoro::Task<void> show(QWidget *context, VersionCheckCubit &cubit, VersionDialogActions actions = {});
};

// Opens a version dialog without waiting for it; returns its overlay entry.
ui::OverlayEntry *openVersionDialog(QWidget *context, VersionDialogKind kind,
                                                       VersionCheckCubit &cubit, VersionDialogActions actions = {});

} // namespace corvane
