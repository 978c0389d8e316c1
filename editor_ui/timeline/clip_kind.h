#pragma once

namespace corvane::ui {

// The two kinds of clip the timeline shows under the speech: music the
// engine separated out of the recording (its lane also carries the
// background-noise clips) and music files the user placed under it. They
// differ in the engine operations that reach them and the lane they sit on;
// levels, waveforms and removal otherwise work alike.
enum class ClipKind { separatedMusic, backgroundMusic };

} // namespace corvane::ui
