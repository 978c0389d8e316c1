#pragma once

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/state/recording/session_speakers.h"
#include "corvane/clock.h"
#include "corvane/live_guard.h"
#include "editor_ui/tokens/identity_colors.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class ContactRepository;
class TranscriptEditCubit;

// What AudioService needs of the contacts: the holder of contacts and their
// voice-embedding links (the contact repository in the application).
class CORVANE_APP_EXPORT SpeakerContactStore {
public:
    virtual ~SpeakerContactStore() = default;
    virtual QCoro::Task<std::optional<Contact>> getContactForEmbedding(QString embeddingId, QString ownerId) = 0;
    virtual QCoro::Task<QList<ContactVoiceEmbedding>> getAllForUser(QString ownerId) = 0;
    virtual QCoro::Task<void> saveVoiceEmbedding(ContactVoiceEmbedding link) = 0;
    virtual QCoro::Task<void> deleteVoiceEmbedding(QString id) = 0;
    // Removes every link of the owner's speaker and saves `link` when given,
    // all or nothing.
    virtual QCoro::Task<void> replaceSpeakerLinks(QString ownerId, QString speakerId,
                                                  std::optional<ContactVoiceEmbedding> link) = 0;

    // The store over the local database's contact repository.
    static std::unique_ptr<SpeakerContactStore> over(ContactRepository &repository);
};

// One speaker segment as the export and speaker views list it.
struct AudioSegment {
    QString number;
    QString speaker;
    QString text;
    double start = 0;
    double end = 0;
    quint32 color = 0;
    std::optional<Contact> contact;
    bool flag = false;
};

// Links speakers to contacts, finds the contact of each speaker id, picks
// speaker colours and builds the AudioSegment list of a session.
class CORVANE_APP_EXPORT AudioService {
public:
    static constexpr quint32 neutralGrey = ui::identity::unlinkedSpeakerColor;
    static constexpr quint32 defaultContactColor = ui::identity::defaultContactColor;
    using UserIdSource = std::function<std::optional<QString>()>;

    AudioService(SpeakerContactStore &contacts, UserIdSource userId, const Clock &clock = Clock::system());

    QCoro::Task<QMap<QString, std::optional<Contact>>> loadContactsForSpeakerIds(QStringList speakerIds);
    QCoro::Task<QMap<QString, std::optional<Contact>>> loadSpeakerContacts(std::vector<EditorSegment> segments);
    // Both throw std::runtime_error("User not authenticated") while signed out.
    QCoro::Task<void> linkSpeaker(QString speakerId, Contact contact);
    QCoro::Task<void> unlinkSpeaker(QString speakerId);
    static quint32 getSpeakerColor(const std::optional<QString> &speakerId, const std::optional<Contact> &contact);
    QCoro::Task<std::vector<AudioSegment>> loadAudioSegments(TranscriptEditCubit &session);

private:
    QString requireUser() const;

    SpeakerContactStore &m_contacts;
    UserIdSource m_userId;
    const Clock &m_clock;
    // Lookups still waiting on the database when the service goes (a closing
    // view's) end without touching it. Last, so that it ends first.
    LifeToken m_life;
};

} // namespace corvane
