/*
 * Opens a complete HomePage in a window over the test's own tree and brings contacts in through
 * the cloud store, so checks read the same cubits the page reads. The usual order is tree, then
 * account if the test needs one, then the page. openPeopleHome makes a missing tree itself, while
 * holders and serverPerson need it to exist already. The page and a bare holders() call both go
 * through configure, so the two share one picture picker and one URL opener.
 */
#pragma once

// The home window's people screens over the real holders of one signed-in
// device, with people and podcasts written on the server and synced down.

#include "home_fixture.h"

#include "app/state/library/account_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/folder_cubit.h"
#include "app/views/home/home_contacts_adapter.h"
#include "app/views/people/contact_actions.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/vesk_button.h"

#include "action_groups.h"

#include <QImage>

namespace corvane::testing {

class PeopleFixture : public HomeFixture {
protected:
    void TearDown() override
    {
        // The page was given raw pointers to account and the contacts adapter, so its widgets must
        // go while both still exist.
        window.reset();
        // Objects released with deleteLater wait for the event loop; this destroys them now,
        // before the holders they may use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The adapter was built on tree->contacts() and account on the session, so both go before
        // the base fixture's teardown.
        m_homeContacts.reset();
        account.reset();
        HomeFixture::TearDown();
    }

    ContactCubit &people() { return tree->contacts(); }

    // The holders the home window hands its people screens, with this
    // test's picture picker and mail opener.
    PeopleHolders holders()
    {
        PeopleHolders h;
        h.contacts = &tree->contacts();
        h.recordings = &tree->recordings();
        h.detailPane = &tree->detailPane();
        h.folders = &tree->folders();
        h.account = account.get();
        configure(h);
        return h;
    }

    void configure(PeopleHolders &h)
    {
        h.account = account.get();
        // Reads nextPicture at the moment of the call, so a test can change the choice after the
        // page is open; it starts as nullopt.
        h.pickPicture = [this](QWidget *, const std::optional<QString> &) { return nextPicture; };
        // Records the address and reports success without starting a program.
        h.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
    }

    // The home window with the people screens using this test's services.
    HomePage &openPeopleHome(QSize size = QSize(1300, 768))
    {
        if (!tree)
            makeTree();
        return openHomeWith(size, [this](HomePageDependencies &deps) {
            deps.configurePeople = [this](PeopleHolders &h) { configure(h); };
        });
    }

    HomePage &openHomeWith(QSize size, const std::function<void(HomePageDependencies &)> &adjust)
    {
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        // The theme on the App inside the main window, as the application has it.
        window = AppWindowTree::build(*theme, size, &appRoot);
        HomePageDependencies deps{ui::KitTime{clock, timers}};
        deps.storage = &storage;
        deps.contacts = &homeContacts();
        // Taken as it is now: null unless signInAccount ran before the page was opened.
        deps.account = account.get();
        // Runs last before construction, so a caller can replace the defaults set above.
        adjust(deps);
        page = new HomePage(*tree, std::move(deps));
        auto *scope = new ui::ToastPresenterScope(page, {}, nullptr, ui::KitTime{clock, timers});
        appRoot->layout()->addWidget(scope);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
        return *page;
    }

    HomeContacts &homeContacts()
    {
        // Built on first use, then kept and bound to the contacts cubit of that moment's tree.
        if (!m_homeContacts)
            m_homeContacts = std::make_unique<ContactCubitHomeContacts>(tree->contacts());
        return *m_homeContacts;
    }

    // The account holder of the signed-in user (alice@example.com).
    AccountCubit &signInAccount()
    {
        AccountCubit::Dependencies deps;
        deps.auth = a().session.auth;
        account = std::make_unique<AccountCubit>(a().session, std::move(deps));
        EXPECT_TRUE(waitUntil([&] { return account->state().email == QStringLiteral("alice@example.com"); }));
        return *account;
    }

    // A person written on the server, arriving in the contacts holder.
    Contact serverPerson(const QString &id, const QString &first, const QString &last = {},
                         QJsonObject extra = {})
    {
        QJsonObject row{{"owner_id", "alice"}, {"first_name", first}, {"created_at", "2026-05-01T08:00:00Z"},
                        {"updated_at", "2026-05-01T08:00:00Z"}};
        if (!last.isEmpty())
            row.insert("last_name", last);
        // insert replaces an existing key, so extra can also override a default such as
        // updated_at.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            row.insert(it.key(), it.value());
        EXPECT_EQ(m_cloud->store().put("alice", "contacts", id, row), cloud::WriteStatus::Ok);
        const bool deleted = row.contains("deleted_at");
        std::optional<Contact> found;
        EXPECT_TRUE(waitUntil([&] {
            // A row with deleted_at arrives in the trash, not among the live contacts.
            const QList<Contact> list = deleted ? tree->trash().state().contacts : tree->contacts().state().contacts;
            // The first name is compared too, so rewriting an id under a new first name waits for
            // the new copy.
            for (const Contact &c : list)
                if (c.id == id && c.firstName == first)
                    found = c;
            return found.has_value();
        })) << id.toStdString();
        return found.value_or(Contact{});
    }

    // Answers the open confirmation: its action, or cancel.
    bool answerConfirm(bool yes)
    {
        auto *modal = window->findChild<ui::ConfirmationModal *>();
        if (!modal)
            return false;
        // The texts are copied before the button runs, since the modal may not outlive it.
        lastConfirmTitle = modal->config().title;
        lastConfirmText = modal->config().description;
        auto *button = modal->findChild<ui::VeskButton *>(yes ? "dialog-action" : "dialog-cancel");
        if (!button)
            return false;
        button->config().onPressed();
        QCoreApplication::processEvents();
        // Destroys a modal released with deleteLater, so the next findChild does not meet it
        // again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }

    static const ui::ActionItem *itemNamed(const ui::ActionGroups &groups, const QString &label)
    {
        return itemOf(groups, label);
    }

    static QStringList labels(const ui::ActionGroups &groups) { return labelsOf(groups); }

    QString picture(const QString &name)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = m_dir.filePath(name);
        // The format comes from the suffix in lower case: "me.PNG" is saved as "png".
        image.save(path, QFileInfo(name).suffix().toLower().toLatin1().constData());
        return path;
    }

    std::unique_ptr<AccountCubit> account;
    std::unique_ptr<ContactCubitHomeContacts> m_homeContacts;
    std::optional<QString> nextPicture;
    QList<QUrl> opened;
    QString lastConfirmTitle;
    QString lastConfirmText;
};

} // namespace corvane::testing
