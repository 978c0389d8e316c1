#pragma once

// How the assistant finds the speakers of the open recording by name and
// links them to contacts. The assistant's state holder owns one and answers
// its speaker members with it.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/sync_session.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

class SpeakerContactStore;
class TranscriptEditCubit;

class CORVANE_APP_EXPORT AssistantSpeakers {
public:
    static constexpr const char *dependenciesMissing = "Speaker dependencies not configured";
    using SessionSource = std::function<TranscriptEditCubit *()>;

    explicit AssistantSpeakers(SessionSource session);

    // The contacts and the signed-in user; absent until set.
    void setDependencies(ContactCubit *contacts, SyncSessionHolder *syncSession);
    bool hasDependencies() const { return m_contacts && m_sync; }
    // Tests: the links go through `links` instead of the contacts holder.
    void setLinkStoreForTesting(SpeakerContactStore *links) { m_linksForTesting = links; }

    QCoro::Task<std::optional<QString>> currentUserId();
    QCoro::Task<SpeakerResolution> resolveSpeakerByName(QString name);
    QCoro::Task<QMap<QString, QString>> speakerDisplayNames(QStringList speakerIds);
    QCoro::Task<QMap<QString, QString>> linkedSpeakerDisplayNames(QStringList speakerIds);
    QCoro::Task<int> unlinkSpeakers(QStringList embeddingIds);
    QCoro::Task<SpeakerRelink> relinkSpeakers(QStringList embeddingIds, QString targetName);

    // The labels in the given order, each repeated label followed by the
    // first six characters of its speaker id; sorted.
    static QStringList _disambiguateCandidates(const QList<QPair<QString, QString>> &labels);
    // The label a linked contact gives a speaker.
    static QString speakerLabel(const Contact &contact) { return contact.displayName(); }

private:
    SpeakerContactStore *links() const;
    std::optional<Contact> _contactNamed(const QString &lowerCasedName) const;

    SessionSource m_session;
    QPointer<ContactCubit> m_contacts;
    QPointer<SyncSessionHolder> m_sync;
    SpeakerContactStore *m_linksForTesting = nullptr;
    LifeToken m_life;
};

} // namespace corvane
