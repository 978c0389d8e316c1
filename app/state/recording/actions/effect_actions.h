#pragma once

// The assistant's level and processing actions: master and speaker gain, the
// Vantel chain, the auto-enhance preset, de-reverberation, plosive repair and
// word volume correction.

#include "app/state/recording/actions/session_action.h"

namespace corvane {

// A gain as written in descriptions: the shortest form that reads back as
// the same real, an integral value keeping ".0" (-3 gives "-3.0").
CORVANE_APP_EXPORT QString gainText(double gainDb);

CORVANE_SESSION_ACTION(SetMasterGainAction, double, "set_master_gain");
CORVANE_SESSION_ACTION(SetSpeakerGainAction, SpeakerGainArgs, "set_speaker_gain");
CORVANE_SESSION_ACTION(SetVantelAction, VantelArgs, "set_vantel");
CORVANE_SESSION_ACTION(AutoEnhanceAction, NoArgs, "auto_enhance");
CORVANE_SESSION_ACTION(SetDereverbAction, DereverbLevel, "set_dereverb");
CORVANE_SESSION_ACTION(SetPlosiveRepairAction, bool, "set_plosive_repair");
CORVANE_SESSION_ACTION(SetWordVolumeCorrectionAction, bool, "set_word_volume_correction");

} // namespace corvane
