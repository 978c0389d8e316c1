#pragma once

// Preference keys of the application shell. Values and kinds:
//   theme_mode                      text: "auto", "light" or "dark"
//   theme_colour                    text: a ThemeColour name
//   transcript_font_size            real: points, 10..32 honoured on load
//   timeline_collapsed_recordings   list of text: recording ids
//   onboarding_seen_steps           list of text: tour step ids
//   onboarding_dismissed            boolean
//   recently_opened_podcast_ids     list of text, most recent first
//   picker_dir_<PickerScope>        text: absolute folder path (per user)
//   video_source_path_<recording>   text: video file path (per user)
//   audio_output_device             text: pinned device, empty = none
//   audio_output_follow_system      boolean, default true
//   audio_output_level_<device>     real: percent, 0..100

#include <QString>

namespace corvane::prefkeys {

inline constexpr QLatin1String themeMode("theme_mode");
inline constexpr QLatin1String themeColour("theme_colour");
inline constexpr QLatin1String transcriptFontSize("transcript_font_size");
inline constexpr QLatin1String timelineCollapsedRecordings("timeline_collapsed_recordings");
inline constexpr QLatin1String onboardingSeenSteps("onboarding_seen_steps");
inline constexpr QLatin1String onboardingDismissed("onboarding_dismissed");
inline constexpr QLatin1String recentlyOpenedPodcastIds("recently_opened_podcast_ids");
inline constexpr QLatin1String pickerDirPrefix("picker_dir_");
inline constexpr QLatin1String videoSourcePathPrefix("video_source_path_");
inline constexpr QLatin1String audioOutputDevice("audio_output_device");
inline constexpr QLatin1String audioOutputFollowSystem("audio_output_follow_system");
inline constexpr QLatin1String audioOutputLevelPrefix("audio_output_level_");

} // namespace corvane::prefkeys
