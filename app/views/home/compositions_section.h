#pragma once

// Two blocks of the podcast details page for a podcast whose media are
// ready: the compositions (last first, play and stop, open in the editor,
// rename, duplicate, export, delete) and the hosts and guests.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/models/recording.h"
#include "app/state/recording/transcript_edit_state.h"
#include "app/views/people/people_holders.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace corvane {

class ContactCubit;
class RecordingCubit;
class TranscriptEditCubit;
class TranscriptionCubit;
struct ExportPopupArgs;

namespace ui {
class AnimatedValue;
class BaseCard;
class CompositionCard;
class KitText;
class VeskIconButton;
} // namespace ui

// The plain-text transcript of one composition: per speaker segment its text
// and a blank line, with "[name]" at each change of speaker, trimmed. Only
// the Original and the session's current composition can be read; any other
// fails with a message saying so, so an export never writes an empty file.
QCoro::Task<QString> compositionTranscriptText(QPointer<TranscriptEditCubit> session,
                                                                  qint64 commitId,
                                                                  std::function<QString(QString)> speakerName);

struct CompositionsSectionConfig {
    Recording recording;
    std::function<void(qint64 commitId)> onOpenComposition{};
    bool showLoadingHeader = false;
    // Speaker id to the name the transcript export writes; the id without it.
    std::function<QString(QString speakerId)> speakerName{};
    // Opens the export popup; ExportPopup::show without it.
    std::function<void(QWidget *context, ExportPopupArgs args)> openExport{};
};

class CORVANE_APP_EXPORT CompositionsSection : public QWidget {
    Q_OBJECT
public:
    // The "Show more" chevron turns half a turn over this time.
    static constexpr std::chrono::milliseconds chevronTurnDuration{200};

    CompositionsSection(TranscriptEditCubit &session, CompositionsSectionConfig config, QWidget *parent = nullptr,
                        ui::KitTime time = ui::KitTime::system());
    ~CompositionsSection() override;

    bool isExpanded() const { return m_expanded; }
    void toggleExpanded();
    // The chevron's turn now: 0 collapsed, 0.5 expanded, between while it turns.
    double chevronTurns() const;
    ui::VeskIconButton *chevron() const { return m_chevron; }
    int rebuildCount() const { return m_rebuilds; }
    QList<ui::CompositionCard *> cards() const;
    // The card's name as shown ("Original" for the raw composition).
    static QString shownName(const CompositionInfo &composition);

    // The card actions, as the menu runs them.
    QCoro::Task<void> renameComposition(qint64 commitId, QString name);
    QCoro::Task<void> duplicateComposition(qint64 commitId, QString shownName);
    QCoro::Task<void> confirmDeleteComposition(qint64 commitId, QString shownName);
    void exportComposition(const CompositionInfo &composition);

private:
    void follow(const TranscriptEditState &state);
    void rebuild();
    QWidget *buildHeader(const TranscriptEditState &state, bool loadingOnly);
    QWidget *buildCard(const CompositionInfo &composition, const TranscriptEditState &state);
    void turnChevron();

    QPointer<TranscriptEditCubit> m_session;
    CompositionsSectionConfig m_config;
    ui::KitTime m_time;
    bool m_expanded = false;
    // Outlives the header: a rebuilt chevron goes on turning from where it was.
    std::unique_ptr<ui::AnimatedValue> m_chevronTurns;
    QPointer<ui::VeskIconButton> m_chevron;
    int m_rebuilds = 0;
    std::optional<TranscriptEditState> m_shown;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_content;
};

// What the hosts and guests list reads and drives.
struct HostsGuestsHolders {
    RecordingCubit *recordings = nullptr;
    ContactCubit *contacts = nullptr;
    TranscriptionCubit *transcription = nullptr;
    PeopleHolders people{};
};

// The people who speak in the podcast and its hosts, each as a contact card
// with a "Host"/"Guest" pill; an empty note with "Edit" when there are none.
// Each person keeps one card: a change elsewhere in the list leaves it as it
// is, and its picture is looked up again only when its file changes.
class CORVANE_APP_EXPORT HostsGuestsList : public QWidget {
    Q_OBJECT
public:
    HostsGuestsList(HostsGuestsHolders holders, QString recordingId, std::function<void()> onEdit,
                    QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~HostsGuestsList() override;

    QList<Contact> roster() const { return m_roster; }
    // The cards in the order shown.
    QList<ui::BaseCard *> cards() const;
    QWidget *emptyNote() const { return m_empty; }
    // How many times a card was made or given a new look, over the list's life.
    int cardBuilds() const { return m_cardBuilds; }

private:
    struct Inputs {
        QList<Contact> attendees;
        QStringList hostIds;
        QList<Contact> contacts;
        bool contactsLoaded = false;
        bool operator==(const Inputs &) const = default;
    };
    // What one person's card shows.
    struct RowInputs {
        Contact person;
        bool isHost = false;
        bool isDeleted = false;
        bool isFirst = false;
        bool operator==(const RowInputs &) const = default;
    };
    struct Row {
        RowInputs inputs;
        std::optional<QString> avatarPath;
        QPointer<ui::BaseCard> card;
    };
    Inputs readInputs() const;
    void follow();
    void rebuild();
    void showEmptyNote();
    void applyRow(Row &row, const RowInputs &inputs, bool isNew);
    void clearColumn();

    HostsGuestsHolders m_holders;
    QString m_recordingId;
    std::function<void()> m_onEdit;
    ui::KitTime m_time;
    std::optional<Inputs> m_inputs;
    QList<Contact> m_roster;
    QVBoxLayout *m_column = nullptr;
    std::vector<Row> m_rows;
    QPointer<QWidget> m_empty;
    int m_cardBuilds = 0;
};

} // namespace corvane
