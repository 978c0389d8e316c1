/*
 * Checks the host's services the way the application reaches them: a call goes through
 * ChannelRegistry::invoke, runTask carries it to its end, and the outcome is either a QVariant or
 * a ChannelError whose code is compared. HostServicesTest registers the full set on a fresh
 * registry and window, while the spell-check and preferences tests build their own registries to
 * choose the library paths or the file. Some tests look at state shared by the whole process, such
 * as loaded libraries and the QNetworkInformation instance, so they depend on nothing earlier
 * having touched it. The rest run the built program under a virtual display and try the start-up
 * helpers for fonts, the session bus and the window's image.
 */
#include "host/services/font_warm_up.h"
#include "host/services/host_services.h"
#include "host/services/session_bus_warm_up.h"
#include "host/services/window_image_populate.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "run_task.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QMainWindow>
#include <QNetworkInformation>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <dlfcn.h>

using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;
using corvane::platform::MissingChannelError;
using corvane::testing::runTask;
using corvane::testing::waitUntil;
namespace channels = corvane::platform::channels;

namespace {

// Tells whether a library is already mapped into this process without loading it: with
// RTLD_NOLOAD, dlopen gives a handle only for a library that is resident.
bool libraryIsLoaded(const char *name)
{
    void *handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    // A successful dlopen adds a reference even with RTLD_NOLOAD. It is given back so that asking
    // does not keep the library loaded.
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// Hunspell comes in with the spell-check plug-in, which the service opens at
// its first call: a start that checks no word maps neither. Declared first,
// so it runs before this suite's other tests call the channel.
TEST(SpellCheckPluginTest, OpensThePluginAtTheFirstCallAndThenChecks)
{
    ChannelRegistry registry;
    corvane::host::SpellCheckPlugin::registerWith(registry);
    // Stops the test here if the plug-in is already mapped, since the check after the first call
    // would then prove nothing.
    ASSERT_FALSE(libraryIsLoaded("libvesk_spell_check.so")) << "opened before any call";
    EXPECT_FALSE(libraryIsLoaded("libhunspell-1.7.so.0"));

    // In "A teh cat" the A is at 0 and the space at 1, so the one misspelt word starts at 2 and is
    // 3 characters long.
    const QVariantList misspelt =
        runTask(registry.invoke(channels::spellCheck, "check", QVariantMap{{"text", "A teh cat"}, {"language", "en_US"}}))
            .toList();
    EXPECT_TRUE(libraryIsLoaded("libvesk_spell_check.so"));
    ASSERT_EQ(misspelt.size(), 1);
    EXPECT_EQ(misspelt[0].toMap().value("start").toInt(), 2);
    EXPECT_EQ(misspelt[0].toMap().value("length").toInt(), 3);
    // Looks for the word anywhere in the list, because the order of suggestions is up to the
    // dictionary.
    EXPECT_TRUE(runTask(registry.invoke(channels::spellCheck, "suggest", QVariantMap{{"word", "teh"}, {"language", "en_US"}}))
                    .toStringList()
                    .contains("the"));
    // The plug-in's own answers come through unchanged, failures included.
    try {
        // The arguments lack the text, so the call must throw; reaching the next line is the
        // failure.
        runTask(registry.invoke(channels::spellCheck, "check", QVariantMap{}));
        ADD_FAILURE() << "check without text answered";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code(), "bad-args");
    }
}

// Without a loadable plug-in every call fails with a clear error that says
// what was tried, each time, and nothing crashes.
TEST(SpellCheckPluginTest, AnUnloadablePluginFailsEveryCallWithTheReasons)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    const QString notALibrary = dir.filePath("libvesk_spell_check.so");
    {
        // The inner block closes the file, so its bytes are written out before the loader tries to
        // open it.
        QFile file(notALibrary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared library");
    }
    // A library that loads but is not the plug-in: no entry point.
    Dl_info info{};
    // dladdr names the file that contains this function, which gives a library that surely loads.
    // Unlike many C calls it returns 0 on failure.
    ASSERT_NE(::dladdr(reinterpret_cast<void *>(&ChannelRegistry::instance), &info), 0);
    const QString otherLibrary = QFile::decodeName(info.dli_fname);

    ChannelRegistry registry;
    // The three candidates fail in three ways: no such file, a file that is no library, and a
    // library without the entry point. The error has to mention each of them.
    corvane::host::SpellCheckPlugin::registerWith(registry,
                                                  {dir.filePath("missing/libvesk_spell_check.so"), notALibrary, otherLibrary});
    // isAvailable is asked again after two failures, so a remembered failure must give the same
    // full error as the first one.
    for (const char *method : {"isAvailable", "check", "isAvailable"}) {
        try {
            runTask(registry.invoke(channels::spellCheck, method, QVariantMap{{"text", "teh"}}));
            ADD_FAILURE() << method << " answered without the plug-in";
        } catch (const ChannelError &e) {
            EXPECT_EQ(e.code(), "unavailable") << method;
            EXPECT_TRUE(e.message().startsWith("Spell checking is unavailable")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(dir.filePath("missing/libvesk_spell_check.so"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(notALibrary)) << e.message().toStdString();
            // Only this reason is compared word for word; for the other two paths it is enough
            // that they are named.
            EXPECT_TRUE(e.message().contains(otherLibrary + ": no entry point")) << e.message().toStdString();
        }
    }
}

// Gives each test its own window and registry with the full set of services. The registry is
// declared after the window and so is destroyed first, while the window given to the services
// still exists.
class HostServicesTest : public ::testing::Test {
protected:
    QMainWindow window;
    ChannelRegistry registry;

    void SetUp() override { corvane::host::registerHostServices(registry, window); }

    // Runs the call to its end and returns its answer. A failure comes out as the exception the
    // channel threw, so a test that expects one must catch it or use errorCode.
    QVariant call(const QString &channel, const QString &method, const QVariant &args = {})
    {
        return runTask(registry.invoke(channel, method, args));
    }
    // Turns a ChannelError into its code for a plain comparison. A call that succeeds gives "no
    // error", which is none of the codes expected here and so reads clearly in a failed check.
    QString errorCode(const QString &channel, const QString &method, const QVariant &args = {})
    {
        try {
            call(channel, method, args);
        } catch (const ChannelError &e) {
            return e.code();
        }
        return QStringLiteral("no error");
    }
};

TEST_F(HostServicesTest, RegistersTheFifteenServicesInOrder)
{
    // Compares the whole list, so a service that is added, dropped or registered in another place
    // fails here.
    EXPECT_EQ(registry.serviceKeys(),
              (QStringList{"AppLinksPlugin", "LoginPlugin", "ReachabilityPlugin", "DropTargetPlugin",
                           "VeskSpellCheckPlugin", "FilePickerPlugin", "SecureStoragePlugin", "PackageInfoPlugin",
                           "PathProviderPlugin", "ScreenInfoPlugin", "CrashReportingPlugin", "PreferencesPlugin",
                           "SpeechRecognitionPlugin", "UrlLauncherPlugin", "WindowManagerPlugin"}));
    // Index 4 is the fifth channel, matching the fifth key above. value() gives an empty string
    // when the list is shorter, so the check fails without a crash.
    EXPECT_EQ(registry.channelNames().value(4), "vesk_spell_check");
}

TEST_F(HostServicesTest, UnknownChannelOrMethodAnswersNotImplemented)
{
    // An unknown channel and an unknown method fail differently: the first throws
    // MissingChannelError naming the channel, the second a ChannelError with the code
    // not-implemented.
    try {
        call("corvane/no_such_service", "anything");
        FAIL() << "expected a failure";
    } catch (const MissingChannelError &e) {
        EXPECT_NE(std::string(e.what()).find("corvane/no_such_service"), std::string::npos);
    }
    // Takes the channels from the registry, so a newly registered one is covered without a change
    // here. ADD_FAILURE lets the loop go on to the others.
    for (const QString &channel : registry.channelNames()) {
        try {
            call(channel, "noSuchMethod");
            ADD_FAILURE() << channel.toStdString() << " answered an unknown method";
        } catch (const ChannelError &e) {
            EXPECT_EQ(e.code(), "not-implemented") << channel.toStdString();
            EXPECT_TRUE(e.message().contains("noSuchMethod")) << channel.toStdString();
        }
    }
}

TEST_F(HostServicesTest, PreferencesKeepTypesAndSurviveARestart)
{
    QTemporaryDir dir = corvane::testing::makeTempDir();
    // The prefs folder does not exist yet in the new temporary directory, so storing a value has
    // to create it.
    const QString file = dir.filePath("prefs/preferences.dat");
    ChannelRegistry first;
    corvane::host::PreferencesPlugin::registerWith(first, file);
    auto set = [&](ChannelRegistry &r, const QString &key, const QVariant &value) {
        return runTask(r.invoke(channels::preferences, "setValue", QVariantMap{{"key", key}, {"value", value}}));
    };
    set(first, "theme_mode", QString("dark"));
    set(first, "onboarding_dismissed", true);
    set(first, "transcript_font_size", 18);
    set(first, "audio_output_level_x", 0.5);
    set(first, "picker_dir_avatar", QString("/tmp"));
    runTask(first.invoke(channels::preferences, "remove", QVariantMap{{"key", "picker_dir_avatar"}}));
    // A map is not a value that can be stored. The count of 4 below also shows that the refused
    // key left nothing behind: five were set and one was removed.
    EXPECT_THROW(set(first, "bad", QVariantMap{{"a", 1}}), ChannelError);

    // The first registry is still alive here, so the values must have reached the file already,
    // without help from its destruction.
    ChannelRegistry second; // a new process reading the same file
    corvane::host::PreferencesPlugin::registerWith(second, file);
    const QVariantMap all = runTask(second.invoke(channels::preferences, "getAll")).toMap();
    EXPECT_EQ(all.size(), 4);
    EXPECT_EQ(all.value("theme_mode").typeId(), QMetaType::QString);
    EXPECT_EQ(all.value("onboarding_dismissed").typeId(), QMetaType::Bool);
    EXPECT_EQ(all.value("transcript_font_size").typeId(), QMetaType::Int);
    EXPECT_EQ(all.value("audio_output_level_x").toDouble(), 0.5);

    // The prefix "t" then picks theme_mode and transcript_font_size; onboarding_dismissed is still
    // stored but does not match. The keys of a QVariantMap come sorted, which fixes the order
    // compared.
    runTask(second.invoke(channels::preferences, "clear", QVariantMap{{"prefix", "audio_"}}));
    const QVariantMap left =
        runTask(second.invoke(channels::preferences, "getAll", QVariantMap{{"prefix", "t"}})).toMap();
    EXPECT_EQ(left.keys(), (QStringList{"theme_mode", "transcript_font_size"}));
}

// The reachability back end is slow to load (D-Bus, NetworkManager): it
// loads once the window has painted the library (the home window), not while
// the start-up's screens show. Until then the network counts as connected.
// The window's content covers it and paints opaquely, as the application's
// loading screen does, so the window itself has nothing to paint.
TEST_F(HostServicesTest, ReachabilityBackEndLoadsAfterTheLibrarysFirstFrame)
{
    // The instance belongs to the whole process. Had it been loaded before, none of the checks for
    // a null instance could hold.
    ASSERT_EQ(QNetworkInformation::instance(), nullptr) << "nothing else in this suite loads it";
    QCoreApplication::processEvents();
    EXPECT_EQ(call(channels::reachability, "check").toString(), "connected");
    EXPECT_EQ(QNetworkInformation::instance(), nullptr);

    auto *cover = new QWidget;
    cover->setAttribute(Qt::WA_OpaquePaintEvent);
    window.setCentralWidget(cover);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Leaves time after the first frame for a load that was wrongly started to show itself.
    QTest::qWait(20);
    EXPECT_EQ(QNetworkInformation::instance(), nullptr) << "a loading screen's frame starts nothing";
    EXPECT_EQ(call(channels::reachability, "check").toString(), "connected");

    auto *home = new QWidget;
    // The object name marks this plain widget as the library's page; the loading cover above has
    // none.
    home->setObjectName(QStringLiteral("HomePage"));
    auto *content = new QWidget(home);
    content->setAttribute(Qt::WA_OpaquePaintEvent);
    // The opaque child fills the window's 200 by 100, so again the window has nothing of its own
    // to paint.
    content->resize(200, 100);
    // Replacing the central widget also hands the old one over for deletion, so cover must not be
    // used after this.
    window.setCentralWidget(home);
    // The skip comes this late because the checks above hold on a system without a back end too.
    if (QNetworkInformation::availableBackends().isEmpty())
        GTEST_SKIP() << "no reachability back end on this system";
    EXPECT_TRUE(waitUntil([] { return QNetworkInformation::instance() != nullptr; }, std::chrono::seconds(1)));
    EXPECT_FALSE(call(channels::reachability, "check").toString().isEmpty());
}

TEST_F(HostServicesTest, SmallServicesAnswerFromTheSystem)
{
    EXPECT_EQ(call(channels::packageInfo, "getAll").toMap().value("version"), QCoreApplication::applicationVersion());
    const QString support = call(channels::pathProvider, "getApplicationSupportDirectory").toString();
    EXPECT_TRUE(QFileInfo(support).isDir());
    EXPECT_FALSE(call(channels::speechRecognition, "initialize").toBool());
    EXPECT_EQ(errorCode(channels::speechRecognition, "listen"), "not-available");
    EXPECT_FALSE(call(channels::screenInfo, "getScreens").toList().isEmpty());
    // Only asks for some answer, since the value depends on the machine and on whether a back end
    // has been loaded by now.
    EXPECT_EQ(call(channels::reachability, "check").toString().isEmpty(), false);

    call(channels::secureStorage, "write", QVariantMap{{"key", "k"}, {"value", "v"}});
    EXPECT_EQ(call(channels::secureStorage, "read", QVariantMap{{"key", "k"}}).toString(), "v");
    EXPECT_EQ(errorCode(channels::secureStorage, "write", QVariantMap{{"key", "k"}}), "bad-args");
    // Nothing stored for this provider: no valid credentials, none to give.
    const QVariantMap provider{{"domain", "127.0.0.1:9"}, {"clientId", "no-such-client"}};
    // Cleared first, so that nothing left under this provider by an earlier run can change the
    // answers.
    call(channels::login, "clearCredentials", provider);
    EXPECT_FALSE(call(channels::login, "hasValidCredentials", provider).toBool());
    EXPECT_EQ(errorCode(channels::login, "credentials", provider), "no_credentials");
    EXPECT_EQ(errorCode(channels::login, "hasValidCredentials"), "bad-args");
}

TEST_F(HostServicesTest, UrlLauncherOpensOnlyWebAndMailAddresses)
{
    const std::pair<const char *, bool> cases[] = {
        {"https://corvane.example/app/privacy", true}, {"http://corvane.example/download", true},
        {"mailto:support@corvane.example", true},       {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},                 {"https://", false},
        {"not a url", false},
    };
    for (const auto &[url, allowed] : cases) {
        EXPECT_EQ(call(channels::urlLauncher, "canLaunch", QVariantMap{{"url", url}}).toBool(), allowed) << url;
        // launch is called just for the refused addresses, so the test never opens a browser or a
        // mail program.
        if (!allowed) {
            EXPECT_EQ(errorCode(channels::urlLauncher, "launch", QVariantMap{{"url", url}}), "bad-args") << url;
        }
    }
    EXPECT_EQ(errorCode(channels::urlLauncher, "launch"), "bad-args");
}

// Starts the real program on a virtual display and saves what its window
// shows.
TEST(HostExecutable, ShowsItsWindowAt1300By768UnderXvfb)
{
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QTemporaryDir home = corvane::testing::makeTempDir();
    QDir().mkpath(CORVANE_SCREENSHOT_DIR);
    const QString shot = QDir(CORVANE_SCREENSHOT_DIR).absoluteFilePath("main_window.png");
    // Removes the picture of an earlier run, so the image checked at the end can only come from
    // this one.
    QFile::remove(shot);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test itself may run on another platform plug-in, such as offscreen. Without the variable
    // the program chooses for the virtual display it is started on.
    env.remove("QT_QPA_PLATFORM");
    // Points data, settings and cache into the temporary folder, so the run neither reads nor
    // changes those of the user.
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    process.setProcessEnvironment(env);
    // Started from another folder: the program must find its libraries beside itself.
    process.setWorkingDirectory(home.path());
    // With -a, xvfb-run picks a free display number. The 1600 by 1000 screen leaves room for the
    // 1300 by 768 window. The program's path is made absolute against the test's own folder, as
    // the process starts in another one.
    process.start(xvfbRun, {"-a", "-s", "-screen 0 1600x1000x24", QDir().absoluteFilePath(CORVANE_STUDIO_PATH), "--screenshot", shot});
    ASSERT_TRUE(process.waitForFinished(60000)) << "the program did not quit";
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The program reports the picture's size and the window's size separately, and both must
    // match.
    EXPECT_TRUE(out.contains("screenshot 1300x768 window 1300x768 saved")) << out.toStdString();
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(1300, 768));
}

} // namespace

// The font configuration read ahead on a worker is the one the toolkit then
// lists its fonts from; waiting for it twice (the host waits, then the
// destructor) is harmless.
TEST(FontConfigurationWarmUpTest, LeavesTheFontsUsableAndCanBeWaitedForTwice)
{
    // Waited for three times in all: twice by finish and once more when the object is destroyed at
    // the end of the test.
    corvane::host::FontConfigurationWarmUp fonts;
    fonts.finish();
    fonts.finish();
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

// The session bus connected ahead on a worker is the application's shared
// connection: asked for on this thread afterwards it is there at once,
// connected or not as the session allows, and the warm-up's thread is gone.
TEST(SessionBusWarmUpTest, TheConnectionItMakesIsTheApplicationsOwn)
{
    { const corvane::host::SessionBusWarmUp bus; }
    // The warm-up object is already destroyed when the clock starts, so the time measured is just
    // that of asking for the connection.
    QElapsedTimer asked;
    asked.start();
    const QDBusConnection connection = QDBusConnection::sessionBus();
    EXPECT_LT(asked.elapsed(), 50) << "the connection was made again on this thread";
    // This is the name Qt gives its shared session connection, and it is the same whether or not a
    // bus was reached.
    EXPECT_EQ(connection.name(), QStringLiteral("qt_default_session_bus"));
    // Compares the two states with each other and not with true, so the test also passes in a
    // session without a bus.
    EXPECT_EQ(QDBusConnection::sessionBus().isConnected(), connection.isConnected());
}

// At the window's first paint, its image is provided whole before anything is
// drawn into it, and what the window draws is then what its image holds.
TEST(WindowImagePopulateTest, ProvidesTheImageAtTheFirstPaintAndKeepsWhatIsDrawn)
{
    QWidget window;
    window.resize(320, 200);
    // Filling the background with one known colour makes the window draw each of its pixels, so
    // what the image should hold is known.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(200, 30, 40));
    window.setPalette(palette);
    // Must be made before show(), because it acts at the window's first paint.
    corvane::host::WindowImagePopulate populate(window);
    EXPECT_FALSE(populate.populated());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return populate.populated(); }, std::chrono::seconds(10)));
    // A raster backing store paints into a QImage. With another kind of paint device the cast
    // gives null and the test stops at the next line.
    const auto *image = dynamic_cast<const QImage *>(window.backingStore()->paintDevice());
    ASSERT_NE(image, nullptr);
    // Two opposite corners and the middle: in a 320 by 200 image the last pixel is at 319, 199. An
    // image provided only in part would miss one of them.
    for (const QPoint at : {QPoint(0, 0), QPoint(160, 100), QPoint(319, 199)})
        EXPECT_EQ(image->pixelColor(at), QColor(200, 30, 40)) << at.x() << "," << at.y();
}
