/*
 * Builds, shows and closes the three version dialogs. openVersionDialog puts a dialog into the
 * overlay of the context's window and returns its entry; the show functions do the same and then
 * wait for that entry's result. Once open, a dialog follows the version-check state by itself and
 * leaves through dismiss, whether a button, Escape or a state that no longer wants it was the
 * cause. The m_closing flag marks that way out, so later states are ignored. topRouteName reads
 * back the route name the constructor sets, which is how callers learn that a version dialog is on
 * top.
 */
#include "app/views/overlays/version_dialogs.h"

#include "app/app.h"
#include "app/main.h"
#include "app/services/app_logger.h"
#include "app/state/version_check_cubit.h"
#include "app/views/common/external_links.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

using ui::AppColorsExt;
using ui::AppTextStyles;

struct VersionDialogLook {
    int padding = 24;
    int margin = 24; // to the window's edges
    double radius = ui::corner::xxl;
    int titleGap = 8;
    int buttonsGap = 24;
    int buttonSpacing = 8;
    int closeSide = 32;
    double barrierOpacity = 0.4;
    double blockingBarrierOpacity = 0.6;
};
const VersionDialogLook &look()
{
    static const VersionDialogLook l;
    return l;
}

// Fills just the unset actions, so a caller may replace one and keep the application's own for the
// other. After this both can be called without a test, which the button handlers rely on.
VersionDialogActions withDefaults(VersionDialogActions actions)
{
    if (!actions.openDownloadPage)
        actions.openDownloadPage = [] { ExternalLinks::openInBackground(&ExternalLinks::openDownloadPage); };
    if (!actions.closeApp)
        actions.closeApp = [] { requestApplicationExit(); };
    return actions;
}

// The card: surface, border and rounded corners.
class VersionCard final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColorsExt set = ui::AppColorsContext::colors(this);
        p.setPen(QPen(set.surface2, 1));
        p.setBrush(set.surface1);
        // A one-pixel pen is centred on the path, so the half-pixel inset keeps the border inside
        // the widget: at a width of 420 the path runs from 0.5 to 419.5 and the stroke covers
        // pixels 0 and 419 whole.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look().radius, look().radius);
    }
};

QString titleFor(VersionDialogKind kind)
{
    switch (kind) {
    case VersionDialogKind::mismatch:
    case VersionDialogKind::updateAvailable: return QStringLiteral("Update available");
    // This kind leaves the switch for the return below it, which also gives the function a value
    // on every path.
    case VersionDialogKind::noUpdateNeeded: break;
    }
    return QStringLiteral("You're Up to Date");
}

QString textFor(VersionDialogKind kind)
{
    switch (kind) {
    case VersionDialogKind::mismatch:
        return QStringLiteral("A new version of the app is required to continue. Please update now to access the "
                              "latest features, improvements, and important fixes.");
    case VersionDialogKind::updateAvailable:
        return QStringLiteral("A new version of the app is available. Update now to get the latest features, "
                              "performance improvements, and fixes.");
    case VersionDialogKind::noUpdateNeeded: break;
    }
    return QStringLiteral("You're using the latest version of the app. Enjoy the newest features, performance "
                          "improvements, and fixes for the best experience.");
}

} // namespace

// Dialogs come before pages because the overlay lies above them. The result is empty when neither
// a visible dialog nor a top page is found.
QString topRouteName(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    if (auto *overlay = window ? ui::OverlayHost::of(window) : nullptr) {
        const auto dialogs = overlay->entries(ui::OverlayLayer::dialog);
        // Walks from the last entry, the topmost, downwards and skips hidden widgets. The first
        // visible dialog decides: if it carries no routeName property the answer is an empty
        // string, and the page below is not asked.
        for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
            QWidget *widget = (*it)->widget();
            if (widget && widget->isVisible())
                return widget->property("routeName").toString();
        }
    }
    if (ui::RouteStack *navigator = App::appNavigator())
        if (ui::Route *top = navigator->top())
            return top->name();
    return {};
}

// A required update also keeps the optional dialog wanted, so that dialog does not close itself on
// hardBlock; the listener closes it and opens the required one in its place.
bool VersionDialog::isWanted(VersionDialogKind kind, const VersionCheckState &state)
{
    switch (kind) {
    case VersionDialogKind::mismatch: return state.hasUpdateUi();
    case VersionDialogKind::updateAvailable:
        return state.status == VersionCheckStatus::hardBlock || state.status == VersionCheckStatus::softUpdate;
    case VersionDialogKind::noUpdateNeeded: break;
    }
    return state.status == VersionCheckStatus::noUpdateNeeded;
}

VersionDialog::VersionDialog(VersionDialogKind kind, VersionCheckCubit &cubit, VersionDialogActions actions)
    : m_kind(kind)
    , m_actions(withDefaults(std::move(actions)))
{
    setObjectName(QStringLiteral("VersionDialog"));
    // topRouteName reads this property. Without it the listener would not recognise an open
    // version dialog and could stack a second one on it.
    setProperty("routeName", QString::fromLatin1(versionCheckOverlayRoute));
    setFocusPolicy(Qt::StrongFocus);

    const VersionDialogLook &l = look();
    m_card = new VersionCard;
    m_card->setObjectName(QStringLiteral("VersionDialogCard"));
    m_card->setParent(this);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(l.padding, l.padding, l.padding, l.padding);
    column->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(l.buttonSpacing);
    titleRow->addWidget(new ui::KitText(titleFor(kind), [](const AppColorsExt &c) { return AppTextStyles::headerS(c.textPrimary); },
                                        ui::KitText::Mode::elided),
                        1);
    // Just the optional dialog gets a close button. The required one must not be waved away, and
    // the up-to-date one is left with Continue or Escape.
    if (kind == VersionDialogKind::updateAvailable) {
        m_closeButton = new ui::VeskButton({.icon = QStringLiteral("assets/icons/icon_close.svg"),
                                            .size = ui::ButtonSize::small,
                                            .variant = ui::ButtonVariant::ghost,
                                            .onPressed = [this] { dismiss(); }});
        m_closeButton->setFixedSize(l.closeSide, l.closeSide);
        m_closeButton->setCursor(Qt::ArrowCursor);
        titleRow->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    }
    column->addLayout(titleRow);
    column->addSpacing(l.titleGap);
    column->addWidget(new ui::KitText(textFor(kind),
                                      [](const AppColorsExt &c) { return AppTextStyles::bodyRegularM(c.textSecondary); },
                                      ui::KitText::Mode::wrapped));
    column->addSpacing(l.buttonsGap);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(l.buttonSpacing);
    buttons->addStretch(1);
    auto add = [&](QString label, ui::ButtonVariant variant, std::function<void()> onPressed) {
        auto *b = new ui::VeskButton(
            {.label = std::move(label), .size = ui::ButtonSize::small, .variant = variant, .onPressed = std::move(onPressed)});
        m_buttons.push_back(b);
        buttons->addWidget(b);
    };
    switch (kind) {
    case VersionDialogKind::mismatch:
        add(QStringLiteral("Close App"), ui::ButtonVariant::outlined, [this] {
            // The function is copied to a local first, so the call does not depend on the dialog's
            // member while it runs.
            const auto close = m_actions.closeApp;
            close();
        });
        // The dialog is not dismissed here: the update stays required after the download page has
        // been opened.
        add(QStringLiteral("Download Update"), ui::ButtonVariant::primary, [this] {
            const auto open = m_actions.openDownloadPage;
            open();
        });
        break;
    case VersionDialogKind::updateAvailable:
        add(QStringLiteral("Later"), ui::ButtonVariant::outlined, [this] { dismiss(); });
        add(QStringLiteral("Download Update"), ui::ButtonVariant::primary, [this] {
            // Copied before dismiss, because closing may take the dialog and m_actions with it,
            // and open is called after that.
            const auto open = m_actions.openDownloadPage;
            dismiss();
            open();
        });
        break;
    case VersionDialogKind::noUpdateNeeded:
        add(QStringLiteral("Continue"), ui::ButtonVariant::primary, [this] { dismiss(); });
        break;
    }
    column->addLayout(buttons);

    connect(&cubit, &VersionCheckCubit::stateChanged, this, &VersionDialog::follow);
    // The state may have moved on before the dialog was built. Checking it once here closes such a
    // dialog, which would otherwise wait for the next change.
    follow(cubit.state());
}

VersionDialog::~VersionDialog() = default;

QString VersionDialog::title() const { return titleFor(m_kind); }
QString VersionDialog::text() const { return textFor(m_kind); }

void VersionDialog::follow(const VersionCheckState &state)
{
    // Loading says nothing about the outcome yet, so a new check leaves the open dialog in place
    // until it has finished.
    if (state.status == VersionCheckStatus::loading || m_closing)
        return;
    if (isWanted(m_kind, state))
        return;
    // No longer wanted: show nothing, then close after this frame.
    m_closing = true;
    m_card->hide();
    update();
    // The zero timer fires from the event loop, thus after the constructor and openVersionDialog
    // have returned. By then the dialog is in the overlay and dismiss can find its entry. With the
    // dialog as context object, the timer does nothing once the dialog is gone.
    QTimer::singleShot(0, this, &VersionDialog::dismiss);
}

// Closing goes through the overlay entry, since the show functions wait on the entry's result. A
// dialog that is in no overlay has no entry to close and deletes itself.
void VersionDialog::dismiss()
{
    m_closing = true;
    if (auto *overlay = ui::OverlayHost::of(this))
        for (ui::OverlayEntry *entry : overlay->entries(ui::OverlayLayer::dialog))
            if (entry->widget() == this) {
                entry->close();
                // Returns at once, so that neither the list nor the dialog is touched after the
                // close.
                return;
            }
    deleteLater();
}

void VersionDialog::requestBack()
{
    if (m_kind != VersionDialogKind::mismatch)
        dismiss();
}

void VersionDialog::centreCard()
{
    const VersionDialogLook &l = look();
    // Examples: a window 1000 wide gives min(420, 952) = 420 and a left edge at 290; one 400 wide
    // gives 352, which leaves the margin of 24 on both sides; one 40 wide would give -8 and is
    // held at 0.
    const int width = std::max(0, std::min(maxCardWidth, this->width() - 2 * l.margin));
    // The paragraph wraps, so the card's height depends on the width just chosen; the plain size
    // hint serves a layout that has no such dependence.
    const int height = m_card->layout()->hasHeightForWidth() ? m_card->layout()->totalHeightForWidth(width)
                                                              : m_card->sizeHint().height();
    m_card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void VersionDialog::resizeEvent(QResizeEvent *) { centreCard(); }

void VersionDialog::showEvent(QShowEvent *)
{
    centreCard();
    // Escape reaches keyPressEvent through the keyboard focus, so the dialog takes it whenever it
    // is shown.
    setFocus(Qt::OtherFocusReason);
}

void VersionDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor barrier(Qt::black);
    barrier.setAlphaF(m_kind == VersionDialogKind::mismatch ? look().blockingBarrierOpacity : look().barrierOpacity);
    p.fillRect(rect(), barrier);
    // The shadow belongs to the card and is painted by the dialog around it, so it has to go when
    // follow hides the card.
    if (m_card->isVisible())
        ui::ShadowPainter::paint(p, QRectF(m_card->geometry()), look().radius, ui::AppColorsContext::colors(this).dialogShadow());
}

void VersionDialog::mousePressEvent(QMouseEvent *event)
{
    // The barrier takes the press and does not close the dialog.
    event->accept();
}

void VersionDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when requestBack refuses to close, so that Escape does not travel on to a
        // parent widget.
        event->accept();
        requestBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returns null, and builds no dialog, when there is no context or its window has no overlay host.
// The cubit has to live as long as the dialog is to follow its state.
ui::OverlayEntry *openVersionDialog(QWidget *context, VersionDialogKind kind, VersionCheckCubit &cubit,
                                    VersionDialogActions actions)
{
    QWidget *window = context ? context->window() : nullptr;
    ui::OverlayHost *overlay = window ? ui::OverlayHost::install(window) : nullptr;
    if (!overlay)
        return nullptr;
    auto *dialog = new VersionDialog(kind, cubit, std::move(actions));
    ui::OverlayEntry *entry = overlay->insert(dialog, ui::OverlayLayer::dialog, true);
    dialog->show();
    entry->setModal();
    dialog->setFocus(Qt::OtherFocusReason);
    return entry;
}

namespace {

QCoro::Task<void> showAndWait(QWidget *context, VersionDialogKind kind, VersionCheckCubit &cubit,
                              VersionDialogActions actions)
{
    // The entry is held weakly and tested before use; when no dialog could be opened, the task
    // ends at once instead of waiting for a close.
    QPointer<ui::OverlayEntry> entry = openVersionDialog(context, kind, cubit, std::move(actions));
    if (!entry)
        co_return;
    co_await entry->result();
}

} // namespace

QCoro::Task<void> VersionMismatchModal::show(QWidget *context, VersionCheckCubit &cubit, VersionDialogActions actions)
{
    co_await showAndWait(context, VersionDialogKind::mismatch, cubit, std::move(actions));
}

QCoro::Task<void> UpdateAvailableBanner::show(QWidget *context, VersionCheckCubit &cubit,
                                              VersionDialogActions actions)
{
    co_await showAndWait(context, VersionDialogKind::updateAvailable, cubit, std::move(actions));
}

QCoro::Task<void> NoUpdateNeededModal::show(QWidget *context, VersionCheckCubit &cubit, VersionDialogActions actions)
{
    co_await showAndWait(context, VersionDialogKind::noUpdateNeeded, cubit, std::move(actions));
}

} // namespace corvane
