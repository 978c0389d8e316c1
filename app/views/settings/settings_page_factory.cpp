/*
 * Maps a settings key to the widget shown in the detail pane. SettingsPageHolders::of collects
 * plain pointers from the state tree, plus hooks when the caller supplies people holders or
 * podcast actions, and buildSettingsPage picks a page class by key and hands it the pieces it
 * needs. The pointers are not owned here, and a null one means that its page cannot be built,
 * except for the contacts, which the account page accepts as null.
 */
#include "app/views/settings/settings_page_factory.h"

#include "app/state/app_state_tree.h"
#include "app/views/home/podcast_actions.h"
#include "app/views/people/contact_actions.h"
#include "app/views/people/contact_detail_page.h"
#include "app/views/settings/appearance_page.h"
#include "app/views/settings/audio_page.h"
#include "app/views/settings/settings_pages.h"

namespace corvane {

AccountPageHooks accountPageHooks(const PeopleHolders &people)
{
    AccountPageHooks hooks;
    // Captures a copy of the holders because the hook is called after this function has returned,
    // when the reference parameter may no longer be valid.
    hooks.editContact = [holders = people](QWidget *context, const Contact &contact) {
        ContactActions::showEditModal(context, holders, contact); // not awaited
    };
    hooks.additionalInfo = [holders = people](const std::optional<QString> &email) -> QWidget * {
        return new AdditionalInfoSection(holders, email);
    };
    return hooks;
}

StoragePageActions storagePageActions(const PodcastActions &podcastActions)
{
    // Each call works on its own copy: the confirmation outlives the page's tap.
    return {[actions = podcastActions](QWidget *context, const Recording &podcast) {
                actions.confirmRemoveCopy(context, podcast); // not awaited
            },
            [actions = podcastActions](QWidget *context) {
                actions.confirmRemoveAllCopies(context); // not awaited
            }};
}

SettingsPageHolders SettingsPageHolders::of(AppStateTree &tree, ui::KitTime time, const PeopleHolders *people,
                                            const PodcastActions *podcastActions)
{
    // Positional: five null holders in the order of their declaration, then the time. The hooks
    // and storage actions keep their empty defaults until set below.
    SettingsPageHolders h{nullptr, nullptr, nullptr, nullptr, nullptr, time};
    h.account = &tree.account();
    // Only this lookup is guarded. When it throws, contacts stays null and the remaining holders
    // are still filled in.
    try {
        h.contacts = &tree.contacts();
    } catch (const DatabaseNotInitialized &) {
        // the account page then reports no failed saves
    }
    h.session = &tree.syncSession();
    h.audio = &tree.audioSettings();
    h.theme = &tree.theme();
    if (people)
        h.accountHooks = accountPageHooks(*people);
    if (podcastActions)
        h.storageActions = storagePageActions(*podcastActions);
    return h;
}

QWidget *buildSettingsPage(const QString &key, const SettingsPageHolders &h)
{
    QWidget *page = nullptr;
    // Each branch that dereferences a holder tests it together with the key. With "audio" and a
    // null audio holder, for example, no later comparison matches and the empty pane named
    // "SettingsPage-audio" is returned.
    if (key == QLatin1String("account") && h.account)
        page = new AccountDetailPage(*h.account, h.contacts, h.accountHooks, nullptr, h.time);
    else if (key == QLatin1String("appearance") && h.theme)
        page = new AppearancePage(*h.theme);
    else if (key == QLatin1String("audio") && h.audio)
        page = new AudioPage(*h.audio, nullptr, h.time);
    else if (key == QLatin1String("local_storage") && h.session)
        page = new StoragePage(*h.session, h.storageActions, nullptr, h.time);
    else if (key == QLatin1String("storage"))
        page = new PlanStoragePage;
    else if (key == QLatin1String("language"))
        page = new LanguagePage;
    else if (key == QLatin1String("privacy"))
        page = new DataPrivacyPage(DataPrivacyLinks::external(), nullptr, h.time);
    else if (key == QLatin1String("editing_rules"))
        page = new EditingRulesPage;
    if (page)
        return page;
    // The result is therefore never null. Like the pages above it has no parent, so the caller has
    // to give it one or delete it.
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("SettingsPage-") + key);
    return empty;
}

} // namespace corvane
