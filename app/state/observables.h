#pragma once

// The application's observable values are the notifier the editor views
// follow (corvane/notifier.h): follow `changed()`, read `value()`.

#include "corvane/notifier.h"

#include <QMap>
#include <QString>

namespace corvane {

// A real number (output level, a speaker's live gain).
using ObservableReal = RealNotifier;
// A whole number (the waveform refetch signal).
using ObservableCount = CountNotifier;
// The speakers' meter amplitudes, by speaker id.
using ObservableAmplitudes = ValueNotifier<QMap<QString, double>>;

} // namespace corvane
