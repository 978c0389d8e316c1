#pragma once

// A small JSON value with a strict parser and a compact writer, enough for the
// transcript and units files and the JSON texts that cross into the engine.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine::model {

class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : m_type(Type::Bool), m_bool(b) {}
    Json(double d) : m_type(Type::Number), m_number(d) {}
    Json(int v) : m_type(Type::Number), m_number(v) {}
    Json(int64_t v) : m_type(Type::Number), m_number(double(v)) {}
    Json(uint64_t v) : m_type(Type::Number), m_number(double(v)) {}
    Json(const char *s) : m_type(Type::String), m_string(s) {}
    Json(std::string s) : m_type(Type::String), m_string(std::move(s)) {}
    static Json array() { Json j; j.m_type = Type::Array; return j; }
    static Json object() { Json j; j.m_type = Type::Object; return j; }

    // Throws std::runtime_error with the offset of the fault.
    static Json parse(std::string_view text);
    std::string dump() const;

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isBool() const { return m_type == Type::Bool; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isString() const { return m_type == Type::String; }
    bool isArray() const { return m_type == Type::Array; }
    bool isObject() const { return m_type == Type::Object; }

    bool asBool(bool fallback = false) const { return isBool() ? m_bool : fallback; }
    double asNumber(double fallback = 0) const { return isNumber() ? m_number : fallback; }
    const std::string &asString() const;
    const Array &items() const;
    const Object &members() const;

    // Object access: null for a missing member or a non-object.
    const Json &operator[](std::string_view key) const;
    bool contains(std::string_view key) const;
    void set(std::string key, Json value);
    void push(Json value);

    std::optional<std::string> optString(std::string_view key) const;

private:
    Type m_type = Type::Null;
    bool m_bool = false;
    double m_number = 0;
    std::string m_string;
    Array m_array;
    Object m_object;
};

} // namespace corvane::engine::model
