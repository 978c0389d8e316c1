// The keyboard's focus ring in a real window (xvfb, xcb) when the focus only
// passes through a control beneath a modal overlay: a confirmation over the
// export popup closing under the mouse, or a menu whose rows are going away.
// Qt hands the focus on along the window's tab chain to the control, and the
// overlay host at once sends it back into the modal or takes it away: the
// control must not keep a ring it no longer has the focus for.

#include "ui_test_util.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace corvane::ui;

namespace {

TEST(FocusRingWindow, AControlTheFocusOnlyPassesThroughShowsNoRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    ThemeManager theme(Brightness::light, BrandThemePalette::blue());
    QWidget host;
    host.resize(800, 600);
    theme.attach(&host);
    auto *column = new QVBoxLayout(&host);
    VeskButtonConfig beneathConfig;
    beneathConfig.label = QStringLiteral("Feedback");
    beneathConfig.onPressed = [] {};
    auto *beneath = new VeskButton(beneathConfig);
    column->addWidget(beneath);
    column->addStretch(1);
    OverlayHost *overlay = OverlayHost::install(&host);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));

    // The popup: modal, its name field holding the focus.
    auto *popup = new QWidget;
    auto *popupColumn = new QVBoxLayout(popup);
    VeskTextFieldConfig nameConfig;
    nameConfig.label = QStringLiteral("Name");
    auto *name = new VeskTextField(nameConfig);
    popupColumn->addWidget(name);
    OverlayEntry *entry = overlay->insert(popup, OverlayLayer::dialog, true);
    popup->show();
    entry->setModal();
    name->input()->setFocus(Qt::OtherFocusReason);
    QTest::qWait(30);

    // The question over it, answered with a click.
    auto asking = UIHelpers::showConfirmActions<int>(
        &host, QStringLiteral("Unsaved changes"), QStringLiteral("Save before exporting?"),
        std::vector<ConfirmationAction<int>>{{QStringLiteral("Cancel"), 0}, {QStringLiteral("Save and Export"), 1, true}});
    QTest::qWait(30);
    VeskButton *save = nullptr;
    for (VeskButton *b : host.findChildren<VeskButton *>())
        if (b->config().label == QStringLiteral("Save and Export"))
            save = b;
    ASSERT_TRUE(save);
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, save->mapTo(&host, save->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.isReady(); }, 5000));
    QTest::qWait(30);

    EXPECT_TRUE(popup->isAncestorOf(QApplication::focusWidget()));
    for (VeskButton *b : host.findChildren<VeskButton *>())
        EXPECT_FALSE(b->showsFocusRing() && !b->hasFocus())
            << b->config().label.value_or(QString()).toStdString() << " shows a ring without the focus";
    BrandThemePalette::resetForTesting();
}

// Focus handed to a control beneath a modal entry that has no place for it
// (a menu whose rows are going away) is taken away again: the control shows
// no ring, and the focus it never kept draws nothing later either.
TEST(FocusRingWindow, FocusTakenAwayByAModalWithNoPlaceForItLeavesNoRing)
{
    ensureSystemUiFont();
    BrandThemePalette::resetForTesting();
    ThemeManager theme(Brightness::light, BrandThemePalette::blue());
    QWidget host;
    host.resize(600, 300);
    theme.attach(&host);
    auto *column = new QVBoxLayout(&host);
    VeskButtonConfig config;
    config.label = QStringLiteral("Feedback");
    config.onPressed = [] {};
    auto *beneath = new VeskButton(config);
    column->addWidget(beneath);
    column->addStretch(1);
    OverlayHost *overlay = OverlayHost::install(&host);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 5000));

    auto *emptied = new QWidget;
    OverlayEntry *entry = overlay->insert(emptied, OverlayLayer::popover, true);
    emptied->show();
    entry->setModal(Qt::TabFocusReason);
    beneath->setFocus(Qt::TabFocusReason); // as Qt hands the focus on along the chain
    QTest::qWait(30);
    EXPECT_FALSE(beneath->hasFocus());
    EXPECT_FALSE(beneath->showsFocusRing());
    BrandThemePalette::resetForTesting();
}

} // namespace
