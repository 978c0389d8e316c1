#pragma once

#include <QString>

namespace corvane::ui {

inline constexpr int kCorrectWordLimit = 3;
inline constexpr int kInpaintPasteWordLimit = 5;

// Words of a selection or clipboard text: pieces between runs of white space;
// punctuation does not split.
int countSelectionWords(const QString &text);

// A correction may replace at most three words.
bool isWithinCorrectWordLimit(const QString &text);

// Pasted text spoken as generated speech may hold at most five words.
bool isWithinInpaintPasteLimit(const QString &text);

} // namespace corvane::ui
