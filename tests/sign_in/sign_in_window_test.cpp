// The sign-in page in a window on a display of its own (xcb), against
// corvane-cloud, with no web browser: the page shows the sign-in address and
// the test opens it, as the run command does. The pointer is the display's.

#include "app/services/preferences/preferences_store.h"
#include "app/services/sign_in_address_relay.h"
#include "app/views/pages/login_page.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud_test_support.h"
#include "corvane/app_logger.h"
#include "editor_ui/views/vesk_button.h"
#include "fake_clock.h"
#include "sign_in_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

class SignInWindowTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeTimerFactory timers{clock};
    QTemporaryDir dir = makeTempDir();
    std::unique_ptr<cloud::CloudServer> cloud = startCloud();
    platform::ChannelRegistry registry;
    QNetworkAccessManager browser;
    MemoryPreferencesStore prefs;
    std::unique_ptr<SignInAddressRelay> relay;
    std::optional<ThemedWindow> frame;
    LoginPage *page = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(cloud);
        host::LoginClientOptions options;
        options.storagePath = dir.filePath("credentials.json");
        options.timers = &timers;
        options.openBrowser = [](const QUrl &) { return false; };
        host::LoginPlugin::registerWith(registry, options);
        const QUrl id = cloud->identityUrl();
        LoginPageDependencies d;
        d.auth = auth::createVeskAuthClient(id.host() + ':' + QString::number(id.port()), QStringLiteral("desktop"),
                                            &registry);
        relay = std::make_unique<SignInAddressRelay>(registry);
        d.preferences = &prefs;
        d.setCrashReportUser = [](QString) -> QCoro::Task<void> { co_return; };
        d.connectSession = []() -> QCoro::Task<void> { co_return; };
        d.addressRelay = relay.get();
        d.audience = cloud->settings().audience;
        AppLogger::setOutput([](const QString &) {});
        frame.emplace();
        page = new LoginPage(std::nullopt, std::move(d));
        auto *layout = new QVBoxLayout(&frame->window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        frame->window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame->window));
    }
    void TearDown() override { AppLogger::setOutput(nullptr); }

    // Puts the display's pointer on the middle of `w` and clicks there.
    void clickOn(QWidget *w)
    {
        const QPoint at = w->mapTo(&frame->window, w->rect().center());
        QCursor::setPos(frame->window.mapToGlobal(at));
        QTest::qWait(50);
        QTest::mouseClick(frame->window.windowHandle(), Qt::LeftButton, {}, at);
    }
    // A sign-in refused by the identity provider, from a click on Sign in;
    // the address the page shows is opened elsewhere.
    void refusedSignIn()
    {
        cloud->refuseNextSignIn(QStringLiteral("access_denied"), QStringLiteral("Consent refused"));
        clickOn(page->signInButton());
        ASSERT_TRUE(waitUntil([&] { return page->shownSignInAddress().has_value(); }));
        QTest::qWait(100);
        QNetworkRequest request(*page->shownSignInAddress());
        QNetworkReply *reply = browser.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        QTest::qWait(100);
    }
};

// A second refused sign-in moves the buttons under a pointer that has not
// moved (the error box comes back above them): the button that passed under
// the pointer on the way is not left looking hovered.
TEST_F(SignInWindowTest, AButtonThatMovedAwayFromTheRestingPointerDoesNotStayHovered)
{
    ASSERT_NO_FATAL_FAILURE(refusedSignIn());
    ASSERT_FALSE(page->bannerMessage().isEmpty());
    ASSERT_NO_FATAL_FAILURE(refusedSignIn());
    ASSERT_FALSE(page->bannerMessage().isEmpty());
    const QPoint pointer = frame->window.mapFromGlobal(QCursor::pos());
    for (ui::VeskButton *button : {page->signInButton(), page->createAccountButton()}) {
        SCOPED_TRACE(button->config().label.value_or(QString()).toStdString());
        const bool under = QRect(button->mapTo(&frame->window, QPoint()), button->size()).contains(pointer);
        if (!under) {
            EXPECT_FALSE(button->isHovered()) << "hovered with the pointer at " << pointer.x() << "," << pointer.y();
        }
    }
}

} // namespace
} // namespace corvane::testing
