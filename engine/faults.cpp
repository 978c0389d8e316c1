/*
 * Turns the fault text of the environment into one rule per operation id and answers lookups from
 * the parsed result. faultFor reads the variable on each call and has parseFaults rebuild the
 * rules only when a non-empty text differs from the last one parsed. The rules are shared between
 * threads under one mutex, and callers receive a copy.
 */
#include "engine/faults.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace corvane::engine {

namespace {

// Pairs up hex digits and skips other characters, even between the two digits of a byte. "01 fF"
// gives 1 and 255; an odd last digit is dropped, so "abc" gives only 171.
std::vector<uint8_t> parseHex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue; // spaces and separators
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

// The rules of one value of the variable, by operation: the first usable
// entry for an operation wins.
std::map<int32_t, Fault> parseFaults(std::string_view all)
{
    std::map<int32_t, Fault> rules;
    while (!all.empty()) {
        const size_t end = all.find(';');
        std::string_view entry = all.substr(0, end);
        // The last entry needs its own case: npos + 1 wraps to 0, so the loop would take the same
        // text again without end.
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        int32_t id = 0;
        const auto key = entry.substr(0, equals);
        const auto [stop, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
        // The whole key must be a number, so "12x=session" and " 12=session" are both skipped.
        if (ec != std::errc() || stop != key.data() + key.size() || rules.count(id))
            continue;
        std::string_view rule = entry.substr(equals + 1);
        Fault fault;
        if (rule.rfind("reply:", 0) == 0) {
            fault.kind = Fault::Kind::Reply;
            fault.bytes = parseHex(rule.substr(6));
        } else if (rule.rfind("pair:", 0) == 0) {
            rule = rule.substr(5);
            const size_t colon = rule.find(':');
            fault.kind = Fault::Kind::Pair;
            // Only the first colon splits: "pair:2:a:b" gives action 2 and text "a:b". An action
            // that is not a number becomes 0.
            fault.action = std::strtoll(std::string(rule.substr(0, colon)).c_str(), nullptr, 10);
            fault.text = colon == std::string_view::npos ? std::string() : std::string(rule.substr(colon + 1));
        } else if (rule.rfind("throw:", 0) == 0) {
            fault.kind = Fault::Kind::Throw;
            fault.text = std::string(rule.substr(6));
        } else if (rule.rfind("job:", 0) == 0) {
            rule = rule.substr(4);
            const size_t colon = rule.find(':');
            fault.kind = Fault::Kind::Job;
            fault.text = std::string(rule.substr(0, colon));
            // Without a second colon frames stays 0; "job:stalls:480" gives the text "stalls" and
            // 480 frames.
            if (colon != std::string_view::npos)
                fault.frames = std::strtoull(std::string(rule.substr(colon + 1)).c_str(), nullptr, 10);
        } else if (rule == "session") {
            fault.kind = Fault::Kind::Session;
        } else {
            continue;
        }
        rules.emplace(id, std::move(fault));
    }
    return rules;
}

} // namespace

std::optional<Fault> faultFor(int32_t operationId)
{
    // Parsed again only when the text changes (tests set and clear it
    // between cases in one process).
    static std::mutex mutex;
    static std::string parsedText;
    static std::map<int32_t, Fault> rules;
    std::lock_guard lock(mutex);
    const char *env = std::getenv("VESKEDITOR_FAULTS");
    // Leaves the parsed rules in place, so setting the same text again later needs no new parse.
    if (!env || !*env)
        return std::nullopt;
    if (parsedText != env) {
        rules = parseFaults(env);
        parsedText = env;
    }
    const auto it = rules.find(operationId);
    if (it == rules.end())
        return std::nullopt;
    // Returned by value, so a queued job keeps its fault even when the rules are parsed anew.
    return it->second;
}

} // namespace corvane::engine
