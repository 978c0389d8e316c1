#pragma once

// The editing session as the editor view holds it: without naming the
// application's type, the view can make the viewer delegate over it and ask
// it to separate music over a range of words.

#include "corvane/event_stream.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace corvane::ui {

// What the editor view hands to the delegate besides the session.
struct ViewerDelegateInputs {
    // Fires when the application's contacts change.
    EventStream<NoValue> speakerContactsChanged;
    std::function<QColor(const std::optional<QString> &speakerId, const std::optional<SpeakerContact> &contact)>
        speakerColor;
    // Contacts of the given speaker ids (distinct, in order of first appearance).
    std::function<QCoro::Task<SpeakerContacts>(QStringList speakerIds)> loadSpeakerContacts;
    // Opens the word-timing dialog for one word.
    std::function<QCoro::Task<void>(qint64 stateIndex)> onOpenWordTiming;
};

class EditingSessionLink {
public:
    virtual ~EditingSessionLink() = default;

    // A new delegate over the session; the caller owns it and drops it when
    // it goes away.
    virtual std::unique_ptr<TranscriptViewerDelegate> createViewerDelegate(ViewerDelegateInputs inputs) = 0;
    // Separates background music from speech over the words between the two
    // state indices.
    virtual QCoro::Task<void> separateMusic(qint64 fromStateIndex, qint64 toStateIndex) = 0;
};

using EditingSessionLinkPtr = std::shared_ptr<EditingSessionLink>;

} // namespace corvane::ui
