#pragma once

// The app-wide state holder of recording attendees: per recording, the
// speakers that occur in its transcript, each resolved to the contact it is
// linked to. Every loaded list is resolved again when the user's speaker
// links change; everything is dropped when the signed-in user changes.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/repositories/live_query.h"
#include "app/state/cubit.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

class SyncSessionHolder;

// One speaker of a recording.
struct CORVANE_APP_EXPORT EmbeddingAttendee {
    QString id; // the speaker id
    std::optional<Contact> contact;
    int segments = 0; // speaker markers of this id in the transcript

    // The contact's full name (possibly empty) when linked; otherwise the
    // speaker id, shortened to 8 characters and "..." when longer.
    QString displayName() const;
    QString toString() const;

    bool operator==(const EmbeddingAttendee &) const = default;
};

struct CORVANE_APP_EXPORT TranscriptionState {
    QHash<QString, QList<EmbeddingAttendee>> attendeesByRecording;

    // The recording's attendees, empty when none are loaded.
    QList<EmbeddingAttendee> getAttendeesForPodcast(const QString &recordingId) const;

    bool operator==(const TranscriptionState &) const = default;
};

class CORVANE_APP_EXPORT TranscriptionCubit final : public Cubit<TranscriptionState> {
    Q_OBJECT
public:
    explicit TranscriptionCubit(SyncSessionHolder &session, QObject *parent = nullptr);
    ~TranscriptionCubit() override;

    // Works out the recording's attendees from the speaker markers of its
    // transcript and stores them under the recording id.
    QCoro::Task<void> loadAttendeesFromTranscriptText(QString recordingId, std::optional<QString> transcriptText);
    // Resolves the contacts of every stored list again; a failing look-up
    // ends it without a new state and reaches the caller.
    QCoro::Task<void> refreshAllAttendeeContacts();

    void close() override;

private:
    void onSessionChanged();
    std::optional<QString> signedInUser() const;
    void watchVoiceLinks(const QString &userId);
    void store(const QString &recordingId, QList<EmbeddingAttendee> attendees);

    SyncSessionHolder &m_session;
    // Whose data the state holds; a change of it drops every list.
    std::optional<QString> m_user;
    // Bumped whenever the held data is dropped, so work started before is discarded.
    quint64 m_generation = 0;
    std::unique_ptr<LiveQuery<QList<ContactVoiceEmbedding>>> m_voiceLinks;
    bool m_voiceLinksSeen = false;
    QMetaObject::Connection m_sessionConnection;
};

} // namespace corvane
