#pragma once

#include "app/app_export.h"
#include "app/views/overlays/version_dialogs.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace corvane {

enum class VersionCheckStatus;

// Shows its child and opens a version dialog after each finished check:
// the required-update, optional-update or up-to-date dialog, unless a version
// dialog is already the top route. A required update replaces an open
// optional-update dialog.
class CORVANE_APP_EXPORT VersionCheckListener : public QWidget {
    Q_OBJECT
public:
    VersionCheckListener(VersionCheckCubit &cubit, QWidget *child, VersionDialogActions actions = {},
                         QWidget *parent = nullptr);
    ~VersionCheckListener() override;

private:
    void follow(const VersionCheckState &state);
    bool isOverlayAlreadyShowing() const;

    VersionCheckCubit &m_cubit;
    VersionDialogActions m_actions;
    std::optional<VersionCheckStatus> m_lastStatus;
};

// "Version " and the application's version, centred, in the extra-small
// text and the disabled-text colour; empty until the version is read or
// when it cannot be.
class CORVANE_APP_EXPORT AppVersionLabel : public QWidget {
    Q_OBJECT
public:
    explicit AppVersionLabel(QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace corvane
