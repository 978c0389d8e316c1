#pragma once

// The two text exports of a composition: an OpenTimelineIO timeline that
// cuts the original video to the edit, and SRT subtitles.

#include "engine/model/export_render.h"

#include <map>
#include <string>

namespace corvane::engine::model {

struct CutListOutcome {
    std::string path;
    uint32_t clipCount = 0;
    uint32_t gapCount = 0; // gaps where generated or imported audio plays
    double durationSeconds = 0;
};

// Writes the timeline at `otioPath`: a video track of clips over the kept
// spans of the recording's own audio (taken from `videoPath`), gaps where
// anything else plays, and an audio track with one clip of `audioFileName`.
// Times are whole frames at `fps`. Throws ModelError.
CutListOutcome writeCutList(const RenderPlan &plan, double fps, const std::string &videoPath,
                            const std::string &audioFileName, const std::string &otioPath);

// Writes SRT subtitles of the plan's words, `wordsOnScreen` words a cue (a
// cue never spans two speakers); a speaker with a colour ("#RRGGBB") in
// `speakerColors` is wrapped in a font tag. Answers the number of cues.
uint32_t writeSubtitles(const RenderPlan &plan, const std::string &outputPath, uint32_t wordsOnScreen,
                        const std::map<std::string, std::string> &speakerColors);

// "file://" URL of an absolute path, percent-encoded.
std::string fileUrl(const std::string &path);

} // namespace corvane::engine::model
