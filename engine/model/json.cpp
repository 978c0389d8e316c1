/*
 * Parses JSON text into Json values, writes them back as compact text, and gives lenient access to
 * their contents. Parsing is recursive descent over one string view with a single position that
 * only moves forward, and the first fault throws std::runtime_error with its byte offset. Reading
 * a value as the wrong kind of string, array or object yields a shared empty constant instead of
 * an error, so callers can chain lookups and check types at the end. Writing walks the tree
 * recursively and appends to one string.
 */
#include "engine/model/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvane::engine::model {

namespace {

// Accessors return references to these when the type does not match or a key is missing, so they
// have to outlive the call.
const Json kNull;
const std::string kEmpty;
const Json::Array kEmptyArray;
const Json::Object kEmptyObject;

class Parser {
public:
    // Keeps only a view: the text must stay alive until document() returns.
    explicit Parser(std::string_view t) : s(t) {}

    Json document()
    {
        Json v = value(0);
        // Whitespace may follow the top-level value, but nothing else, so "1 2" is an error.
        skip();
        if (p != s.size())
            fail("unexpected trailing characters");
        return v;
    }

private:
    std::string_view s;
    size_t p = 0;

    [[noreturn]] void fail(const char *what) const
    {
        throw std::runtime_error(std::string("invalid JSON at offset ") + std::to_string(p) + ": " + what);
    }
    void skip()
    {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t'))
            ++p;
    }
    // Skips whitespace first, even when the character then does not match. Consumes the character
    // only on a match.
    bool take(char c)
    {
        skip();
        if (p < s.size() && s[p] == c) {
            ++p;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c))
            fail((std::string("expected '") + c + "'").c_str());
    }
    // Compares a prefix only. For "truex" it accepts "true", and the leftover "x" fails in the
    // caller, which expects a comma, a closing bracket or the end.
    bool literal(std::string_view w)
    {
        if (s.substr(p, w.size()) == w) {
            p += w.size();
            return true;
        }
        return false;
    }

    Json value(int depth)
    {
        // Bounds the recursion, so deeply nested input ends in an error and not in an exhausted
        // stack. The outermost value has depth 0, which allows 201 nested arrays.
        if (depth > 200)
            fail("nesting too deep");
        skip();
        if (p >= s.size())
            fail("unexpected end");
        const char c = s[p];
        if (c == '{') {
            ++p;
            Json o = Json::object();
            if (take('}'))
                return o;
            // After a comma another member name is required, so a trailing comma as in {"a":1,} is
            // rejected.
            do {
                skip();
                if (p >= s.size() || s[p] != '"')
                    fail("expected a member name");
                std::string key = string();
                expect(':');
                // set() replaces an existing key, so for duplicate names the last value wins in
                // the place of the first.
                o.set(std::move(key), value(depth + 1));
            } while (take(','));
            expect('}');
            return o;
        }
        if (c == '[') {
            ++p;
            Json a = Json::array();
            if (take(']'))
                return a;
            do {
                // After a trailing comma value() meets the closing bracket and fails with
                // "expected a value".
                a.push(value(depth + 1));
            } while (take(','));
            expect(']');
            return a;
        }
        if (c == '"')
            return Json(string());
        if (literal("true"))
            return Json(true);
        if (literal("false"))
            return Json(false);
        if (literal("null"))
            return Json();
        // Whatever matched nothing above ends up here, so an unknown character is reported by
        // number() as a missing value.
        return number();
    }

    // Scans the extent of the number first and converts afterwards. The scan enforces digits after
    // a point and in an exponent, so "1." and "1e" fail.
    Json number()
    {
        const size_t start = p;
        if (p < s.size() && s[p] == '-')
            ++p;
        // Advances over a run of digits and tells whether there was at least one.
        auto digits = [&] {
            const size_t d = p;
            while (p < s.size() && s[p] >= '0' && s[p] <= '9')
                ++p;
            return p > d;
        };
        if (!digits())
            fail("expected a value");
        if (p < s.size() && s[p] == '.') {
            ++p;
            if (!digits())
                fail("expected digits after '.'");
        }
        if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
            ++p;
            if (p < s.size() && (s[p] == '+' || s[p] == '-'))
                ++p;
            if (!digits())
                fail("expected an exponent");
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data() + start, s.data() + p, v);
        // from_chars leaves `v` untouched when out of range, hence the second conversion; the copy
        // gives strtod the terminating null that a view lacks.
        if (ec == std::errc::result_out_of_range) // as strtod: ±HUGE_VAL, or 0 when it underflows
            return Json(std::strtod(std::string(s.substr(start, p - start)).c_str(), nullptr));
        if (ec != std::errc() || end != s.data() + p)
            fail("expected a value");
        return Json(v);
    }

    // Appends a code point as one to four bytes, with six bits in each continuation byte. U+20AC
    // takes the three-byte branch and gives E2 82 AC.
    static void utf8(std::string &out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four hex digits of either case, shifting in four bits at a time: "00e9" gives
    // 0xE9.
    uint32_t hex4()
    {
        if (p + 4 > s.size())
            fail("short \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s[p++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return v;
    }

    // Called with the position on the opening quote; returns with it just past the closing one.
    // Bytes from 0x20 up are copied as they are, so UTF-8 text passes through unchanged.
    std::string string()
    {
        ++p; // opening quote
        std::string out;
        while (true) {
            if (p >= s.size())
                fail("unterminated string");
            const char c = s[p++];
            if (c == '"')
                return out;
            // Without the cast, UTF-8 bytes would be negative where char is signed and would be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p >= s.size())
                fail("unterminated escape");
            const char e = s[p++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = hex4();
                // Code points above U+FFFF arrive as two escapes. For D83D DE00: 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp < 0xDC00 && s.substr(p, 2) == "\\u") {
                    p += 2;
                    const uint32_t lo = hex4();
                    if (lo >= 0xDC00 && lo < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    else
                        fail("bad surrogate pair");
                }
                utf8(out, cp);
                break;
            }
            default: fail("unknown escape");
            }
        }
    }
};

// Escapes what JSON forbids inside a string: quotes, backslashes and bytes below 0x20. Other
// bytes, UTF-8 included, go out unchanged.
void dumpString(std::string &out, const std::string &v)
{
    out += '"';
    for (const char c : v) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // Six characters and the terminating null fit in these 8 bytes.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void dumpValue(std::string &out, const Json &v)
{
    switch (v.type()) {
    case Json::Type::Null: out += "null"; break;
    case Json::Type::Bool: out += v.asBool() ? "true" : "false"; break;
    case Json::Type::Number: {
        const double d = v.asNumber();
        // JSON has no infinity or NaN, so these are written as null and read back as null, not as
        // a number.
        if (!std::isfinite(d)) {
            out += "null";
        } else if (d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
            // Whole numbers below 2^53 are printed as integers, so 3.0 becomes "3"; the range test
            // also keeps the cast within int64_t.
            out += std::to_string(int64_t(d));
        } else {
            char buf[40];
            // 17 significant digits are enough to read back the same double, though 0.1 appears as
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            out += buf;
        }
        break;
    }
    case Json::Type::String: dumpString(out, v.asString()); break;
    case Json::Type::Array: {
        out += '[';
        bool first = true;
        for (const Json &e : v.items()) {
            if (!first)
                out += ',';
            first = false;
            dumpValue(out, e);
        }
        out += ']';
        break;
    }
    case Json::Type::Object: {
        out += '{';
        bool first = true;
        // Members come out in stored order, so equal content added in a different order gives
        // different text.
        for (const auto &[k, e] : v.members()) {
            if (!first)
                out += ',';
            first = false;
            dumpString(out, k);
            out += ':';
            dumpValue(out, e);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

Json Json::parse(std::string_view text) { return Parser(text).document(); }

std::string Json::dump() const
{
    std::string out;
    dumpValue(out, *this);
    return out;
}

// The reference points into this value or to a shared constant, so it must not be kept beyond the
// value's life.
const std::string &Json::asString() const { return isString() ? m_string : kEmpty; }
const Json::Array &Json::items() const { return isArray() ? m_array : kEmptyArray; }
const Json::Object &Json::members() const { return isObject() ? m_object : kEmptyObject; }

// Linear search. A missing key and a non-object both give null, which makes chained lookups
// possible; contains() tells a missing key from a member that is null.
const Json &Json::operator[](std::string_view key) const
{
    for (const auto &[k, v] : members())
        if (k == key)
            return v;
    return kNull;
}

bool Json::contains(std::string_view key) const
{
    for (const auto &kv : members())
        if (kv.first == key)
            return true;
    return false;
}

// Calling this on a value that is not an object discards its content and starts an empty object.
// An existing key keeps its position and gets the new value.
void Json::set(std::string key, Json value)
{
    if (!isObject())
        *this = object();
    for (auto &kv : m_object)
        if (kv.first == key) {
            kv.second = std::move(value);
            return;
        }
    m_object.emplace_back(std::move(key), std::move(value));
}

// As with set(), a value of another type is replaced by an empty array first.
void Json::push(Json value)
{
    if (!isArray())
        *this = array();
    m_array.push_back(std::move(value));
}

// Missing, null and non-string members all give nullopt; an empty string counts as present.
std::optional<std::string> Json::optString(std::string_view key) const
{
    const Json &v = (*this)[key];
    if (v.isString())
        return v.asString();
    return std::nullopt;
}

} // namespace corvane::engine::model
