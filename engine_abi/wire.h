#pragma once

// The byte encoding of everything that crosses between the application and
// the engine: packed, little-endian, no tags. Shared by the binding and the
// engine so both sides read and write the same bytes.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the wire encoding is written for little-endian hosts");

namespace corvane::engine {

// A decoding failure: the payload is too short, a count is impossible, a
// string is not UTF-8 or an enum index is unknown.
class WireError : public std::runtime_error {
public:
    enum class Kind { Range, Format };
    WireError(Kind kind, const std::string &message)
        : std::runtime_error(std::string(kind == Kind::Range ? "RangeError: " : "FormatException: ") + message)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Values with no bytes.
struct Unit {
    bool operator==(const Unit &) const = default;
};

// An optional argument the application never fills: one presence byte 0.
struct Absent {
    bool operator==(const Absent &) const = default;
};

// A session handle as an argument: the pointer of a reference made for this call.
struct SessionArg {
    uint64_t pointer = 0;
    bool operator==(const SessionArg &) const = default;
};

// A session handle as a result: pointer and the engine's size hint.
struct HandleResult {
    uint64_t pointer = 0;
    int32_t sizeHint = 0;
    bool operator==(const HandleResult &) const = default;
};

// An application callback as an argument: its persistent reference.
struct CallbackArg {
    int64_t reference = 0;
    bool operator==(const CallbackArg &) const = default;
};

// Map<String, String>: keeps wire order; a later duplicate key replaces the
// value of the earlier one in place.
class StringMap {
public:
    using Entry = std::pair<std::string, std::string>;
    StringMap() = default;
    StringMap(std::initializer_list<Entry> entries)
    {
        for (const auto &e : entries)
            insert(e.first, e.second);
    }
    void insert(const std::string &key, const std::string &value)
    {
        for (auto &e : m_entries) {
            if (e.first == key) {
                e.second = value;
                return;
            }
        }
        m_entries.emplace_back(key, value);
    }
    const std::string *find(const std::string &key) const
    {
        for (const auto &e : m_entries)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    const std::vector<Entry> &entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    bool operator==(const StringMap &) const = default;

private:
    std::vector<Entry> m_entries;
};

// An optional text held in one pointer: absent, or the text on the heap.
// Reads and assigns as std::optional<std::string> does; a record that carries
// a rarely present text keeps it here so that the record stays small.
class OptionalText {
public:
    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    OptionalText(const std::string &text) : m_text(std::make_unique<std::string>(text)) {}
    OptionalText(std::string &&text) : m_text(std::make_unique<std::string>(std::move(text))) {}
    OptionalText(const char *text) : m_text(std::make_unique<std::string>(text)) {}
    explicit OptionalText(std::string_view text) : m_text(std::make_unique<std::string>(text)) {}
    OptionalText(const std::optional<std::string> &text)
        : m_text(text ? std::make_unique<std::string>(*text) : nullptr)
    {
    }
    OptionalText(const OptionalText &other) : m_text(other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr)
    {
    }
    OptionalText(OptionalText &&) noexcept = default;
    OptionalText &operator=(const OptionalText &other)
    {
        if (this != &other)
            m_text = other.m_text ? std::make_unique<std::string>(*other.m_text) : nullptr;
        return *this;
    }
    OptionalText &operator=(OptionalText &&) noexcept = default;
    OptionalText &operator=(std::nullopt_t) noexcept
    {
        m_text.reset();
        return *this;
    }

    bool has_value() const noexcept { return m_text != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const std::string &operator*() const noexcept { return *m_text; }
    std::string &operator*() noexcept { return *m_text; }
    const std::string *operator->() const noexcept { return m_text.get(); }
    std::string *operator->() noexcept { return m_text.get(); }
    const std::string &value() const
    {
        if (!m_text)
            throw std::bad_optional_access();
        return *m_text;
    }
    std::string value_or(std::string fallback) const { return m_text ? *m_text : std::move(fallback); }
    void reset() noexcept { m_text.reset(); }
    std::string &emplace(std::string_view text)
    {
        m_text = std::make_unique<std::string>(text);
        return *m_text;
    }
    operator std::optional<std::string>() const
    {
        return m_text ? std::optional<std::string>(*m_text) : std::nullopt;
    }

    friend bool operator==(const OptionalText &a, const OptionalText &b)
    {
        return a.m_text ? b.m_text && *a.m_text == *b.m_text : !b.m_text;
    }
    friend bool operator==(const OptionalText &a, const std::optional<std::string> &b)
    {
        return a.m_text ? b && *a.m_text == *b : !b;
    }
    friend bool operator==(const OptionalText &a, std::nullopt_t) { return !a.m_text; }

private:
    std::unique_ptr<std::string> m_text;
};

// A list of texts held in one pointer, empty without an allocation. Reads as
// a std::vector<std::string> does; for records whose lists are nearly always
// empty.
class TextList {
public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;

    TextList() noexcept = default;
    TextList(std::vector<std::string> items)
        : m_items(items.empty() ? nullptr : std::make_unique<std::vector<std::string>>(std::move(items)))
    {
    }
    TextList(std::initializer_list<std::string> items) : TextList(std::vector<std::string>(items)) {}
    TextList(const TextList &other)
        : m_items(other.m_items ? std::make_unique<std::vector<std::string>>(*other.m_items) : nullptr)
    {
    }
    TextList(TextList &&) noexcept = default;
    TextList &operator=(const TextList &other)
    {
        if (this != &other)
            m_items = other.m_items ? std::make_unique<std::vector<std::string>>(*other.m_items) : nullptr;
        return *this;
    }
    TextList &operator=(TextList &&) noexcept = default;

    bool empty() const noexcept { return !m_items || m_items->empty(); }
    size_t size() const noexcept { return m_items ? m_items->size() : 0; }
    const std::string &operator[](size_t i) const { return (*m_items)[i]; }
    const_iterator begin() const { return m_items ? m_items->cbegin() : const_iterator(); }
    const_iterator end() const { return m_items ? m_items->cend() : const_iterator(); }
    void push_back(std::string item)
    {
        if (!m_items)
            m_items = std::make_unique<std::vector<std::string>>();
        m_items->push_back(std::move(item));
    }
    void clear() noexcept { m_items.reset(); }
    std::vector<std::string> toVector() const { return m_items ? *m_items : std::vector<std::string>{}; }

    friend bool operator==(const TextList &a, const TextList &b)
    {
        if (a.empty() || b.empty())
            return a.empty() && b.empty();
        return *a.m_items == *b.m_items;
    }
    friend bool operator==(const TextList &a, const std::vector<std::string> &b)
    {
        return a.empty() ? b.empty() : *a.m_items == b;
    }

private:
    std::unique_ptr<std::vector<std::string>> m_items;
};

// True when `data` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
inline bool isValidUtf8(const uint8_t *data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        // Plain ASCII eight bytes at a time.
        while (size - i >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, data + i, 8);
            if (chunk & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i == size)
            break;
        const uint8_t c = data[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t cc = data[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Appends values to one argument or reply buffer. The storage is supplied by
// the owner through `grow`, so the binding can write straight into memory the
// engine allocated and the engine can write into its own.
class WireWriter {
public:
    // Returns a buffer of at least `newCapacity` bytes holding the old data.
    using GrowFn = uint8_t *(*)(void *context, uint8_t *data, int32_t oldCapacity, int32_t newCapacity);

    WireWriter(uint8_t *data, int32_t capacity, GrowFn grow, void *context)
        : m_data(data), m_capacity(capacity), m_grow(grow), m_context(context)
    {
    }

    uint8_t *data() const { return m_data; }
    int32_t capacity() const { return m_capacity; }
    int32_t length() const { return m_length; }

    void reserve(size_t extra)
    {
        if (extra <= size_t(m_capacity - m_length)) [[likely]]
            return;
        makeRoom(extra);
    }

    void putBytes(const void *bytes, size_t size)
    {
        reserve(size);
        if (size)
            std::memcpy(m_data + m_length, bytes, size);
        m_length += int32_t(size);
    }

    template<typename T>
    void putRaw(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        putBytes(&value, sizeof(T));
    }

    // Has the processor fetch, for writing, the room `distance` bytes past
    // the written end (at most the end of the buffer): writing a long value
    // into memory that is in no cache then waits less for it. Always
    // inlined: out of line, the compiler takes a call without a result and
    // without side effects for one it may drop.
    [[gnu::always_inline]] void prefetchAhead(size_t distance) const
    {
        __builtin_prefetch(m_data + std::min(size_t(m_length) + distance, size_t(m_capacity)), 1);
    }

    // Overwrites the value written at `offset`: a count that is known only
    // once the items after it are written.
    template<typename T>
    void putRawAt(int32_t offset, T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset < 0 || size_t(offset) + sizeof(T) > size_t(m_length))
            throw std::logic_error("rewritten bytes outside the written ones");
        std::memcpy(m_data + offset, &value, sizeof(T));
    }

    // Room for `size` more bytes, for the caller to write into; they count
    // once `commit` is told where the writing ended. A value whose greatest
    // size is known is so written with one bounds check instead of one a field.
    uint8_t *claim(size_t size)
    {
        reserve(size);
        return m_data + m_length;
    }
    void commit(const uint8_t *end)
    {
        if (end < m_data + m_length || end > m_data + m_capacity)
            throw std::logic_error("committed bytes outside the claimed room");
        m_length = int32_t(end - m_data);
    }

private:
    // Out of line: the room is nearly always there already, and the check
    // for it stays small enough to inline into every write.
    [[gnu::noinline]] void makeRoom(size_t extra)
    {
        const size_t needed = size_t(m_length) + extra;
        if (needed > size_t(INT32_MAX))
            throw std::length_error("engine argument buffer would exceed 2 GiB");
        const int32_t doubled = m_capacity > INT32_MAX / 2 ? INT32_MAX : m_capacity * 2;
        const int32_t newCapacity = std::max<int32_t>(doubled, int32_t(needed));
        m_data = m_grow(m_context, m_data, m_capacity, newCapacity);
        if (!m_data)
            throw std::bad_alloc();
        m_capacity = newCapacity;
    }

    uint8_t *m_data;
    int32_t m_capacity;
    int32_t m_length = 0;
    GrowFn m_grow;
    void *m_context;
};

// A writer over a std::vector, for the engine's replies and for tests.
class VectorWriter : public WireWriter {
public:
    VectorWriter()
        : WireWriter(nullptr, 0, &VectorWriter::growVector, &m_storage)
    {
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data(), data() + length()); }
    // The written bytes without a copy; the writer is spent afterwards.
    std::vector<uint8_t> takeBytes() &&
    {
        m_storage.resize(size_t(length()));
        return std::move(m_storage);
    }

private:
    static uint8_t *growVector(void *context, uint8_t *, int32_t, int32_t newCapacity)
    {
        auto *storage = static_cast<std::vector<uint8_t> *>(context);
        storage->resize(size_t(newCapacity));
        return storage->data();
    }
    std::vector<uint8_t> m_storage;
};

// Reads values front to back from a payload it does not own.
class WireReader {
public:
    WireReader(const uint8_t *data, size_t size) : m_begin(data), m_cur(data), m_end(data + size) {}

    size_t position() const { return size_t(m_cur - m_begin); }
    size_t remaining() const { return size_t(m_end - m_cur); }

    const uint8_t *take(size_t size)
    {
        if (size > remaining()) [[unlikely]]
            failShort(size);
        const uint8_t *p = m_cur;
        m_cur = p + size;
        return p;
    }

    template<typename T>
    T getRaw()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, take(sizeof(T)), sizeof(T));
        return value;
    }

    // Fails unless at least `size` bytes are left. A record checks once for
    // the least its fields can take and reads its fixed-size fields with
    // `getRawChecked` afterwards (see wireMakeField).
    void require(size_t size)
    {
        if (size > remaining()) [[unlikely]]
            failShort(size);
    }
    // The next value, whose bytes a `require` made sure of.
    template<typename T>
    T getRawChecked()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, m_cur, sizeof(T));
        m_cur += sizeof(T);
        return value;
    }

private:
    // Out of line and cold, so that `take` stays small enough to inline into
    // every field read.
    [[noreturn, gnu::cold, gnu::noinline]] void failShort(size_t size) const
    {
        throw WireError(WireError::Kind::Range,
            "need " + std::to_string(size) + " bytes at offset " + std::to_string(position()) + ", "
                + std::to_string(remaining()) + " left");
    }

    const uint8_t *m_begin;
    const uint8_t *m_cur;
    const uint8_t *m_end;
};

// Decoding by value: `wireMake(r, WireTag<T>{})` returns the next T. Records
// are built by aggregate initialisation straight from their fields, and list
// items are constructed in place from a `WireMaker`, so nothing is
// value-initialised first and then overwritten.
template<typename T>
struct WireTag {};

template<typename T>
struct WireMaker {
    WireReader &reader;
    operator T() const { return wireMake(reader, WireTag<T>{}); }
};

// ---- primitives -----------------------------------------------------------

template<typename T>
concept WirePrimitive = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t>
    || std::is_same_v<T, uint32_t> || std::is_same_v<T, float> || std::is_same_v<T, int64_t>
    || std::is_same_v<T, uint64_t> || std::is_same_v<T, double>;

template<WirePrimitive T>
inline void wireWrite(WireWriter &w, T v) { w.putRaw(v); }
template<WirePrimitive T>
inline void wireRead(WireReader &r, T &v) { v = r.getRaw<T>(); }

template<typename T>
T wireMake(WireReader &r, WireTag<T>)
{
    T value{};
    wireRead(r, value);
    return value;
}
template<WirePrimitive T>
inline T wireMake(WireReader &r, WireTag<T>) { return r.getRaw<T>(); }
inline bool wireMake(WireReader &r, WireTag<bool>) { return r.getRaw<uint8_t>() != 0; }

// ---- records: one bounds check for a run of fixed-size fields --------------
//
// wireMinSize gives the fewest bytes a value can take (0 when unknown, which
// is always safe); for the fixed-size kinds it is their exact size. Before
// the first of a run of fixed-size fields a record requires the least its
// remaining fields take; the run is then read without checks of its own.
// Fields of variable size check themselves.

template<typename T>
inline constexpr bool kWireFixedSize = WirePrimitive<T> || std::is_same_v<T, bool>;

template<typename T>
constexpr size_t wireMinSize(WireTag<T>)
{
    if constexpr (WirePrimitive<T>)
        return sizeof(T);
    else if constexpr (std::is_same_v<T, bool>)
        return 1;
    else
        return 0;
}

// For each field of a record: the least bytes it and the fields after it
// take, and whether it starts a run of fixed-size fields.
template<size_t N>
struct WireFieldPlan {
    std::array<size_t, N + 1> rest{};
    std::array<bool, N> startsRun{};
};
template<size_t N>
constexpr WireFieldPlan<N> wireFieldPlan(const size_t (&mins)[N], const bool (&fixed)[N])
{
    WireFieldPlan<N> plan;
    for (size_t i = N; i-- > 0;)
        plan.rest[i] = plan.rest[i + 1] + mins[i];
    for (size_t i = 0; i < N; ++i)
        plan.startsRun[i] = fixed[i] && (i == 0 || !fixed[i - 1]);
    return plan;
}

// Field `i` of a record read with `plan`.
template<typename T, size_t N>
[[gnu::always_inline]] inline T wireMakeField(WireReader &r, WireTag<T> tag, const WireFieldPlan<N> &plan, size_t i)
{
    if constexpr (kWireFixedSize<T>) {
        if (plan.startsRun[i])
            r.require(plan.rest[i]);
        if constexpr (std::is_same_v<T, bool>)
            return r.getRawChecked<uint8_t>() != 0;
        else
            return r.getRawChecked<T>();
    } else {
        return wireMake(r, tag);
    }
}

inline void wireWrite(WireWriter &w, bool v) { w.putRaw<uint8_t>(v ? 1 : 0); }
inline void wireRead(WireReader &r, bool &v) { v = r.getRaw<uint8_t>() != 0; }

inline void wireWrite(WireWriter &, const Unit &) {}
inline void wireRead(WireReader &, Unit &) {}

inline void wireWrite(WireWriter &w, const Absent &) { w.putRaw<uint8_t>(0); }
inline void wireRead(WireReader &r, Absent &)
{
    if (r.getRaw<uint8_t>() != 0)
        throw WireError(WireError::Kind::Format, "an unused optional argument carries a value");
}

inline void wireWrite(WireWriter &w, const SessionArg &v) { w.putRaw(v.pointer); }
inline void wireRead(WireReader &r, SessionArg &v) { v.pointer = r.getRaw<uint64_t>(); }
inline void wireWrite(WireWriter &w, const HandleResult &v)
{
    w.putRaw(v.pointer);
    w.putRaw(v.sizeHint);
}
inline void wireRead(WireReader &r, HandleResult &v)
{
    v.pointer = r.getRaw<uint64_t>();
    v.sizeHint = r.getRaw<int32_t>();
}
inline void wireWrite(WireWriter &w, const CallbackArg &v) { w.putRaw(v.reference); }
inline void wireRead(WireReader &r, CallbackArg &v) { v.reference = r.getRaw<int64_t>(); }

// ---- strings --------------------------------------------------------------

inline void wireWrite(WireWriter &w, const std::string &s)
{
    if (s.size() > size_t(INT32_MAX))
        throw std::length_error("string too long for the engine");
    w.reserve(4 + s.size());
    w.putRaw<int32_t>(int32_t(s.size()));
    w.putBytes(s.data(), s.size());
}
inline void wireWrite(WireWriter &w, const char *s) { wireWrite(w, std::string(s)); }

[[noreturn, gnu::cold, gnu::noinline]] inline void failStringLength(int32_t count)
{
    throw WireError(WireError::Kind::Range, "negative string length " + std::to_string(count));
}
[[noreturn, gnu::cold, gnu::noinline]] inline void failUtf8()
{
    throw WireError(WireError::Kind::Format, "malformed UTF-8 in string");
}

// True when the first `size` (at most 16) of the 16 bytes at `data` are all
// ASCII. All 16 bytes must be readable; those past `size` are not looked at.
// Two loads and no branch on the bytes, for the short texts a transcript is
// made of.
[[gnu::always_inline]] inline bool isShortAscii(const uint8_t *data, size_t size)
{
    uint64_t low, high;
    std::memcpy(&low, data, 8);
    std::memcpy(&high, data + 8, 8);
    const uint64_t lowMask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
    const uint64_t highMask = size >= 16 ? ~0ull : size <= 8 ? 0 : (1ull << (8 * (size - 8))) - 1;
    return (((low & lowMask) | (high & highMask)) & 0x8080808080808080ull) == 0;
}

// The full check of a string's bytes, out of line: the texts that need it
// are rare, and the string reads it is called from stay small.
[[gnu::noinline]] inline void checkUtf8(const uint8_t *data, size_t size)
{
    if (!isValidUtf8(data, size))
        failUtf8();
}

// The bytes of the next string, checked.
[[gnu::always_inline]] inline std::string_view wireStringBytes(WireReader &r)
{
    const int32_t count = r.getRaw<int32_t>();
    if (count < 0) [[unlikely]]
        failStringLength(count);
    // A short string with 16 bytes readable from its start is checked in one
    // go; any other goes through the full check.
    const bool roomy = r.remaining() >= 16;
    const uint8_t *p = r.take(size_t(count));
    if (!(roomy && count <= 16 && isShortAscii(p, size_t(count)))) [[unlikely]]
        checkUtf8(p, size_t(count));
    return std::string_view(reinterpret_cast<const char *>(p), size_t(count));
}

inline void wireRead(WireReader &r, std::string &s) { s.assign(wireStringBytes(r)); }
inline std::string wireMake(WireReader &r, WireTag<std::string>) { return std::string(wireStringBytes(r)); }

// Option<String> into one pointer.
inline void wireWrite(WireWriter &w, const OptionalText &v)
{
    w.putRaw<uint8_t>(v ? 1 : 0);
    if (v)
        wireWrite(w, *v);
}
inline OptionalText wireMake(WireReader &r, WireTag<OptionalText>)
{
    if (r.getRaw<uint8_t>() == 0)
        return OptionalText();
    return OptionalText(wireStringBytes(r));
}
inline void wireRead(WireReader &r, OptionalText &v) { v = wireMake(r, WireTag<OptionalText>{}); }

// ---- options, lists, tuples, maps -----------------------------------------

template<typename T>
void wireWrite(WireWriter &w, const std::optional<T> &v);
template<typename T>
void wireRead(WireReader &r, std::optional<T> &v);
template<typename T>
void wireWrite(WireWriter &w, const std::vector<T> &v);
template<typename T>
void wireRead(WireReader &r, std::vector<T> &v);
template<typename... T>
void wireWrite(WireWriter &w, const std::tuple<T...> &v);
template<typename... T>
void wireRead(WireReader &r, std::tuple<T...> &v);
template<typename T>
std::optional<T> wireMake(WireReader &r, WireTag<std::optional<T>>);
template<typename T>
std::vector<T> wireMake(WireReader &r, WireTag<std::vector<T>>);

template<typename T>
void wireWrite(WireWriter &w, const std::optional<T> &v)
{
    w.putRaw<uint8_t>(v ? 1 : 0);
    if (v)
        wireWrite(w, *v);
}
template<typename T>
void wireRead(WireReader &r, std::optional<T> &v)
{
    bool present;
    wireRead(r, present);
    if (present)
        v.emplace(WireMaker<T>{r});
    else
        v.reset();
}
template<typename T>
[[gnu::always_inline]] inline std::optional<T> wireMake(WireReader &r, WireTag<std::optional<T>>)
{
    std::optional<T> v;
    if (r.getRaw<uint8_t>() != 0)
        v.emplace(WireMaker<T>{r});
    return v;
}

template<typename T>
inline constexpr bool kRawBlockList = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint64_t>;

// A list's count, then each of its items.
template<typename List>
void wireWriteEach(WireWriter &w, const List &v)
{
    if (v.size() > size_t(INT32_MAX))
        throw std::length_error("list too long for the engine");
    w.putRaw<int32_t>(int32_t(v.size()));
    for (const auto &item : v)
        wireWrite(w, item);
}

template<typename T>
void wireWrite(WireWriter &w, const std::vector<T> &v)
{
    if constexpr (kRawBlockList<T>) {
        if (v.size() > size_t(INT32_MAX))
            throw std::length_error("list too long for the engine");
        w.putRaw<int32_t>(int32_t(v.size()));
        w.putBytes(v.data(), v.size() * sizeof(T));
    } else {
        wireWriteEach(w, v);
    }
}
// The `count` items of a list into `v`, which is empty.
template<typename T>
void wireReadItems(WireReader &r, std::vector<T> &v, int32_t count)
{
    if constexpr (kRawBlockList<T>) {
        // Byte lists are strict about the count; the packed integer lists
        // follow the same rule so a bad count never reads past the end.
        if (count < 0)
            throw WireError(WireError::Kind::Range, "negative list length " + std::to_string(count));
        const uint8_t *p = r.take(size_t(count) * sizeof(T));
        v.resize(size_t(count));
        if (count)
            std::memcpy(v.data(), p, size_t(count) * sizeof(T));
    } else {
        if (count <= 0)
            return; // a negative count reads as an empty list
        // Each item needs at least one byte unless it has no bytes at all, so
        // the remaining payload bounds a sane reservation.
        v.reserve(std::min<size_t>(size_t(count), r.remaining()));
        for (int32_t i = 0; i < count; ++i)
            v.emplace_back(WireMaker<T>{r}); // decoded in place
    }
}
template<typename T>
void wireRead(WireReader &r, std::vector<T> &v)
{
    const int32_t count = r.getRaw<int32_t>();
    v.clear();
    wireReadItems(r, v, count);
}
template<typename T>
[[gnu::always_inline]] inline std::vector<T> wireMake(WireReader &r, WireTag<std::vector<T>>)
{
    std::vector<T> v;
    const int32_t count = r.getRaw<int32_t>();
    if (count != 0) // an empty list, the common case, is read inline
        wireReadItems(r, v, count);
    return v;
}

// List<String> into one pointer; a negative count reads as empty, as for
// every list of this kind.
inline void wireWrite(WireWriter &w, const TextList &v) { wireWriteEach(w, v); }
inline TextList wireMake(WireReader &r, WireTag<TextList>)
{
    const int32_t count = r.getRaw<int32_t>();
    if (count <= 0)
        return TextList();
    std::vector<std::string> items;
    wireReadItems(r, items, count);
    return TextList(std::move(items));
}
inline void wireRead(WireReader &r, TextList &v) { v = wireMake(r, WireTag<TextList>{}); }

template<typename... T>
void wireWrite(WireWriter &w, const std::tuple<T...> &v)
{
    std::apply([&](const auto &...e) { (wireWrite(w, e), ...); }, v);
}
template<typename... T>
void wireRead(WireReader &r, std::tuple<T...> &v)
{
    std::apply([&](auto &...e) { (wireRead(r, e), ...); }, v);
}

inline void wireWrite(WireWriter &w, const StringMap &m)
{
    w.putRaw<int32_t>(int32_t(m.size()));
    for (const auto &e : m.entries()) {
        wireWrite(w, e.first);
        wireWrite(w, e.second);
    }
}
inline void wireRead(WireReader &r, StringMap &m)
{
    const int32_t count = r.getRaw<int32_t>();
    m = StringMap();
    for (int32_t i = 0; i < count; ++i) {
        std::string key, value;
        wireRead(r, key);
        wireRead(r, value);
        m.insert(key, value);
    }
}

// ---- enums ----------------------------------------------------------------

// Enums cross as the i32 index of their variant; each enum declares its
// variant count through wireEnumCount(T{}).
template<typename E>
concept WireEnum = std::is_enum_v<E> && requires(E e) { wireEnumCount(e); };

template<WireEnum E>
void wireWrite(WireWriter &w, E v) { w.putRaw<int32_t>(int32_t(v)); }
template<WireEnum E>
void wireRead(WireReader &r, E &v)
{
    const int32_t index = r.getRaw<int32_t>();
    if (index < 0 || index >= wireEnumCount(E{}))
        throw WireError(WireError::Kind::Range, "enum index " + std::to_string(index) + " out of range");
    v = E(index);
}

// Convenience: encode one value into a fresh byte vector.
template<typename T>
std::vector<uint8_t> encodeToBytes(const T &value)
{
    VectorWriter w;
    wireWrite(w, value);
    return w.bytes();
}

template<typename T>
T decodeFromBytes(const uint8_t *data, size_t size)
{
    WireReader r(data, size);
    T value{};
    wireRead(r, value);
    return value;
}

} // namespace corvane::engine
