#pragma once

// What the bodies and header actions of the editor's right-hand tabs find
// around them: the editing session, the contacts, the speaker-to-contact
// lookup, the quit flusher and the time they run on.

#include "app/models/contact.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

class ContactCubit;
class QuitSaveFlusher;
class TranscriptEditCubit;
struct TranscriptEditState;

struct EditorPanelsContext {
    using ContactLookup = std::function<QCoro::Task<QMap<QString, std::optional<Contact>>>(QStringList speakerIds)>;

    QPointer<TranscriptEditCubit> session{};
    QPointer<ContactCubit> contacts{}; // none: contact changes are not followed
    ContactLookup loadContacts{};    // the audio service's lookup; none: no names
    QuitSaveFlusher *quitFlusher = nullptr; // none: the process-wide one
    ui::KitTime time = ui::KitTime::system();
};

} // namespace corvane

namespace corvane {

// Runs a session call that no one waits for; a failure is logged under `what`.
void runPanelCall(QCoro::Task<void> task, const QString &what);

// Calls `reload` whenever the speakers a tab lists may have changed: a
// speaker linked to another contact, another composition, a contact edited;
// and `onState`, when given, with every snapshot of the session after that.
// Both stop with `owner`.
void followSpeakerLists(QObject *owner, const EditorPanelsContext &context, std::function<void()> reload,
                        std::function<void(const TranscriptEditState &)> onState = {});

} // namespace corvane
