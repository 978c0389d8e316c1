// The keyboard's focus ring in a real window (xvfb, xcb) when a confirmation
// over a modal popup closes under the mouse, as the export popup's "Unsaved
// changes" question does. Closing it hands the focus on along the window's
// tab chain to a control beneath the popup, which the overlay host at once
// sends back into the popup: that control must not keep a ring it no longer
// has the focus for.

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

} // namespace
