#pragma once

// The assistant's level and processing actions: master and speaker gain, the
// Vantel chain, the auto-enhance preset, de-reverberation, plosive repair and
// word volume correction.

#include "app/state/recording/actions/session_action.h"

namespace corvane {

// A gain as written in descriptions: the shortest form that reads back as
// the same real, an integral value keeping ".0" (-3 gives "-3.0").
CORVANE_APP_EXPORT QString gainText(double gainDb);

// args: double gain in dB.
class SetMasterGainAction final : public SessionAction {
public:
    explicit SetMasterGainAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("set_master_gain")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: SpeakerGainArgs.
class SetSpeakerGainAction final : public SessionAction {
public:
    explicit SetSpeakerGainAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("set_speaker_gain")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: VantelArgs.
class SetVantelAction final : public SessionAction {
public:
    explicit SetVantelAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("set_vantel")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

class AutoEnhanceAction final : public SessionAction {
public:
    explicit AutoEnhanceAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("auto_enhance")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: DereverbLevel.
class SetDereverbAction final : public SessionAction {
public:
    explicit SetDereverbAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("set_dereverb")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: bool enabled.
class SetPlosiveRepairAction final : public SessionAction {
public:
    explicit SetPlosiveRepairAction(TranscriptEditCubit &s) : SessionAction(s, QStringLiteral("set_plosive_repair")) {}
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

// args: bool enabled.
class SetWordVolumeCorrectionAction final : public SessionAction {
public:
    explicit SetWordVolumeCorrectionAction(TranscriptEditCubit &s)
        : SessionAction(s, QStringLiteral("set_word_volume_correction"))
    {
    }
    QCoro::Task<ActionOutcome> run(ActionContext &context, std::any args) override;
};

} // namespace corvane
