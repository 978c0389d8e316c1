#pragma once

// The home window over the real state holders of one signed-in device whose
// database is filled through the sync client from corvane-cloud.

#include "app/state/app_state_tree.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/trash_cubit.h"
#include "app/views/home/detail_pane_fade.h"
#include "app/views/home/home_page.h"
#include "app/views/home/home_selection.h"
#include "app/views/home/home_storage.h"
#include "app/views/home/middle_pane.h"
#include "app/views/home/podcast_list.h"
#include "app/views/window/window_controls.h"
#include "app/views/window_drag.h"
#include "app/views/common/import_notices_view.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/vesk_toast.h"

#include "../library_holders/library_fixture.h"
#include "../support/app_window_tree.h"
#include "../support/fake_clock.h"

#include <QApplication>
#include <QJsonObject>
#include <QTest>
#include <QVBoxLayout>

namespace corvane::testing {

// The device's session as the tree owns it.
class ForwardingSession final : public SyncSessionHolder {
public:
    explicit ForwardingSession(DeviceSession &device) : m_device(device)
    {
        connect(&device, &SyncSessionHolder::changed, this, &SyncSessionHolder::changed);
    }
    SyncSessionSnapshot snapshot() const override { return m_device.snapshot(); }
    void init() override {}
    std::optional<QString> getUserId() const override { return m_device.getUserId(); }
    std::shared_ptr<sync::SyncDatabase> database() const override { return m_device.database(); }
    std::shared_ptr<PodcastAttachmentQueue> podcastQueue() const override { return m_device.podcastQueue(); }
    std::shared_ptr<RecordingAttachmentSyncService> readinessService() const override
    {
        return m_device.readinessService();
    }
    std::shared_ptr<ContactAvatarAttachmentQueue> avatarQueue() const override { return m_device.avatarQueue(); }
    std::shared_ptr<PodcastStorageCubit> storage() const override { return storageHolder; }
    QCoro::Task<QString> accessToken() override { return m_device.accessToken(); }
    void close() override {}

    // The storage page's holder, none unless a test gives one.
    std::shared_ptr<PodcastStorageCubit> storageHolder;

private:
    DeviceSession &m_device;
};

// A storage feed the test writes.
class FakeStorageFeed final : public HomeStorageFeed {
public:
    HomeStorageState state() const override { return current; }
    std::shared_ptr<DownloadTracker> downloadTracker() const override { return tracker; }
    void set(HomeStorageState next)
    {
        current = std::move(next);
        emit changed();
    }
    HomeStorageState current;
    std::shared_ptr<DownloadTracker> tracker;
};

// People the test lists and selects.
class FakeContacts final : public HomeContacts {
public:
    QList<Contact> contacts() const override { return list; }
    std::optional<Contact> selectedContact() const override { return selected; }
    void resetSelectedContact() override
    {
        if (!selected)
            return;
        selected.reset();
        emit changed();
    }
    void selectContact(const Contact &contact) override
    {
        selected = contact;
        emit changed();
    }
    QList<Contact> list;
    std::optional<Contact> selected;
};

class HomeFixture : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        ui::VeskToast::resetForTesting();
    }

    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (tree)
            tree->closeAll();
        tree.reset();
        ui::VeskToast::resetForTesting();
        LibraryFixture::TearDown();
    }

    AppStateTree &makeTree()
    {
        AppStateTree::Dependencies deps;
        deps.timers = &timers;
        deps.createSyncSession = [this] { return std::make_unique<ForwardingSession>(a().session); };
        deps.importNotices = std::make_shared<ImportNoticesView>(); // as the application gives it
        tree = std::make_unique<AppStateTree>(std::move(deps));
        return *tree;
    }

    // The home window in a shown window of the given size, with a toast layer.
    // With `chrome`, inside the 52 px band with the window buttons, as the application frames it.
    HomePage &openHome(QSize size = QSize(1300, 768), ui::Brightness brightness = ui::Brightness::light,
                       bool chrome = false)
    {
        if (!tree)
            makeTree();
        theme = std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::active());
        // The theme on the App inside the main window, as the application has it.
        window = AppWindowTree::build(*theme, size, &appRoot);
        HomePageDependencies deps{ui::KitTime{clock, timers}};
        deps.storage = &storage;
        deps.contacts = &contacts;
        deps.openCommandPalette = [this](QWidget *context) {
            ++paletteOpens;
            if (openPalette)
                openPalette(context);
        };
        deps.pickImportFile = pickImportFile;
        deps.pickerDirectories = pickerDirectories;
        deps.importFile = importFile;
        page = new HomePage(*tree, std::move(deps));
        auto *scope = new ui::ToastPresenterScope(page, {}, nullptr, ui::KitTime{clock, timers});
        QWidget *frame = scope;
        if (chrome) {
            frame = new WindowDragBand(52, scope, {}, clock);
            new WindowButtons({}, frame);
        }
        appRoot->layout()->addWidget(frame);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
        return *page;
    }

    // A real click sent to the window at the middle of `w`.
    void clickOn(QWidget *w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          w->mapTo(window.get(), QPoint(w->width() / 2, w->height() / 2)));
        settle();
    }

    // Lets queued work and layout run, and the fade finish.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        timers.advance(std::chrono::milliseconds(400));
        QCoreApplication::processEvents();
    }

    // A podcast written on the server, arriving on device a.
    void serverPodcast(const QString &id, const QString &title, const QString &createdAt, int status = 600,
                       std::optional<QString> folderId = std::nullopt)
    {
        QJsonObject row{{"owner_id", "alice"}, {"title", title}, {"status", QString::number(status)},
                        {"created_at", createdAt}};
        if (folderId)
            row.insert("folder_id", *folderId);
        ASSERT_EQ(m_cloud->store().put("alice", "recordings", id, row), cloud::WriteStatus::Ok);
        ASSERT_TRUE(waitUntil([&] {
            return !runTask(a().db().getAll(QStringLiteral("SELECT id FROM recordings WHERE id = ?"), {id})).isEmpty();
        }));
    }

    RecordingCubit &recordings() { return tree->recordings(); }
    NavigationCubit &navigation() { return tree->navigation(); }

    std::optional<QString> selectedId()
    {
        const auto &s = tree->recordings().state().selectedPodcast;
        return s ? std::optional<QString>(s->id) : std::nullopt;
    }

    bool watchedCount(int n)
    {
        return waitUntil([&] { return tree->recordings().state().watchedPodcasts.size() == n; });
    }

    PodcastList *podcastList() { return page->findChild<PodcastList *>(); }

    void click(const QString &recordingId, Qt::KeyboardModifiers modifiers = {})
    {
        ui::BaseCard *card = podcastList()->cardFor(recordingId);
        ASSERT_TRUE(card) << recordingId.toStdString();
        QTest::mouseClick(card, Qt::LeftButton, modifiers, QPoint(20, card->height() / 2));
        QCoreApplication::processEvents();
    }

    std::vector<ui::VeskToastConfig> toasts()
    {
        std::vector<ui::VeskToastConfig> out;
        auto *presenter = ui::ToastPresenter::current();
        if (!presenter)
            return out;
        for (const auto &item : presenter->items())
            if (auto *view = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                out.push_back(view->config());
        return out;
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeStorageFeed storage;
    FakeContacts contacts;
    std::unique_ptr<AppStateTree> tree;
    std::unique_ptr<ui::ThemeManager> theme;
    std::unique_ptr<QWidget> window;
    QWidget *appRoot = nullptr; // the App's place in the window, carrying the theme
    HomePage *page = nullptr;
    int paletteOpens = 0;
    // What asking for the palette does besides being counted (none: nothing).
    std::function<void(QWidget *context)> openPalette;
    // The Import command's picker, remembered folder and import, when a test sets them.
    ImportFilePickFn pickImportFile;
    PickerDirectoryStore *pickerDirectories = nullptr;
    ImportFileFn importFile;
};

} // namespace corvane::testing
