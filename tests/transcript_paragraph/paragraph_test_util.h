/*
 * Splits text into half-open word ranges, which the paragraph tests pass in as word boundaries.
 */
#pragma once

#include "editor_ui/selection/paragraph_offset_map.h"

#include <QString>

#include <vector>

// The (start, end) of every run of non-space characters.
inline std::vector<corvane::ui::TextRange> wordsOf(const QString &text)
{
    std::vector<corvane::ui::TextRange> out;
    int start = -1;
    // Runs one step past the last character so that a word ending the text is closed too.
    for (int i = 0; i <= text.size(); ++i) {
        const bool letter = i < text.size() && !text[i].isSpace();
        if (letter && start < 0)
            start = i;
        if (!letter && start >= 0) {
            out.push_back({start, i});
            start = -1;
        }
    }
    return out;
}
