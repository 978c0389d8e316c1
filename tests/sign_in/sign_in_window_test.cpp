// The sign-in page in a window on a display of its own (xcb), against
// corvane-cloud, with no web browser: the page shows the sign-in address and
// the test opens it, as the run command does. The pointer is the display's.

#include "app/services/preferences/preferences_store.h"
#include "app/services/sign_in_address_relay.h"
#include "app/views/common/external_links.h"
#include "app/views/pages/login_page.h"
#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud_test_support.h"
#include "corvane/app_logger.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_button.h"
#include "fake_clock.h"
#include "sign_in_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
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

// Whether the window shows the focus ring left of `link`: the brand colour in
// the few pixels between the link's text and its neighbour.
bool ringBeside(QWidget &window, QWidget *link)
{
    const QImage shot = window.grab().toImage();
    const QColor brand = ui::AppColorsContext::colors(link).brand;
    const QPoint left = link->mapTo(&window, QPoint(0, link->height() / 2));
    for (int dx = 1; dx <= 5; ++dx) {
        const QColor c = shot.pixelColor(left.x() - dx, left.y());
        if (std::abs(c.red() - brand.red()) + std::abs(c.green() - brand.green()) + std::abs(c.blue() - brand.blue()) < 60)
            return true;
    }
    return false;
}

// The consent links are Tab stops after the buttons: Tab reaches each with
// the ring round it, Return or Space opens its page, and a click opens it
// without leaving a ring behind.
TEST_F(SignInWindowTest, TheConsentLinksAreReachedAndOpenedByKeys)
{
    QList<QUrl> opened;
    ExternalLinks::setLauncherForTesting([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    auto *terms = page->findChild<QWidget *>(QStringLiteral("TermsLink"));
    auto *privacy = page->findChild<QWidget *>(QStringLiteral("PrivacyLink"));
    ASSERT_TRUE(terms && privacy);
    ASSERT_FALSE(ringBeside(frame->window, terms));

    frame->window.activateWindow();
    QApplication::setActiveWindow(&frame->window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame->window));
    page->createAccountButton()->setFocus(Qt::TabFocusReason);
    QWindow *handle = frame->window.windowHandle();
    QTest::keyClick(handle, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terms; }, std::chrono::seconds(5)))
        << "Tab went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                            : std::string("nothing"));
    QTest::qWait(50);
    EXPECT_TRUE(ringBeside(frame->window, terms));
    frame->save(QStringLiteral("consent_link_focus_light"));
    frame->setBrightness(ui::Brightness::dark);
    QTest::qWait(50);
    EXPECT_TRUE(ringBeside(frame->window, terms));
    frame->save(QStringLiteral("consent_link_focus_dark"));
    frame->setBrightness(ui::Brightness::light);
    QTest::keyClick(handle, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(opened.last().path(), QStringLiteral("/app/terms"));

    QTest::keyClick(handle, Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == privacy; }, std::chrono::seconds(5)));
    QTest::qWait(50);
    EXPECT_TRUE(ringBeside(frame->window, privacy));
    EXPECT_FALSE(ringBeside(frame->window, terms));
    QTest::keyClick(handle, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(opened.last().path(), QStringLiteral("/app/privacy"));

    // Back to the previous stop with Shift+Tab.
    QTest::keyClick(handle, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terms; }, std::chrono::seconds(5)));

    clickOn(privacy);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(opened.last().path(), QStringLiteral("/app/privacy"));
    QTest::qWait(50);
    EXPECT_FALSE(ringBeside(frame->window, privacy));
    EXPECT_FALSE(ringBeside(frame->window, terms));
    ExternalLinks::setLauncherForTesting({});
}

} // namespace
} // namespace corvane::testing
