#pragma once

#include <QString>

namespace corvane {
class Clock;
}

namespace corvane::cloud {

class CloudStore;
class ObjectStore;
class ProcessingPipeline;

// The demo account's first-run recording: on the first start over a data
// folder, speech made with espeak-ng is stored as an uploaded WAV of the
// demo user and handed to the double's own processing, so that a new user
// finds one recording ready to edit. The data file remembers it, so later
// starts add no other; one whose processing was cut short by a stop is
// processed again. A recording its owner deleted stays deleted.
class DemoRecording {
public:
    // The words spoken into the recording.
    static const QString &speech();

    // Adds or resumes the recording of `owner`. Returns its id, or an empty
    // string with `error` set when it could not be made (the double runs on
    // without it and tries again at its next start).
    static QString provide(CloudStore &store, ObjectStore &objects, ProcessingPipeline &processing,
                           const QString &owner, Clock &clock, QString *error = nullptr);
};

} // namespace corvane::cloud
