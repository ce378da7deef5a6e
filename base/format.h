// The one text formatter of the game, used for console lines and the status line.
// Verbs: %v (a value in its default form) and %i (an integer in signed decimal).
// Default forms: integers in decimal, text unchanged, enumerations by member name,
// Vec2i as Vec2i{x = 3, y = -2}, f32 in the shortest plain decimal that reads back as the
// same value (12.179999, 25, 12.5).
#pragma once

#include "base/math.h"

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace game {

// One argument of a format call, captured by value.
struct FormatArg {
    enum class Kind { INTEGER, TEXT, FLOAT, VEC2I, ENUM, BOOL };
    Kind kind = Kind::INTEGER;
    int64_t integer = 0;
    std::string_view text;
    float real = 0.0f;
    Vec2i vec;
    std::span<const std::string_view> enum_names; // member names indexed by value
};

// An enumeration prints by name when enum_member_names(value) is found for it: a span of
// its member names indexed by the member's value.
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
    { enum_member_names(value) } -> std::convertible_to<std::span<const std::string_view>>;
};

inline FormatArg make_format_arg(bool value) { return {.kind = FormatArg::Kind::BOOL, .integer = value}; }
template <std::integral T>
requires(!std::same_as<T, bool>) FormatArg make_format_arg(T value) {
    return {.kind = FormatArg::Kind::INTEGER, .integer = static_cast<int64_t>(value)};
}
inline FormatArg make_format_arg(float value) { return {.kind = FormatArg::Kind::FLOAT, .real = value}; }
inline FormatArg make_format_arg(std::string_view value) { return {.kind = FormatArg::Kind::TEXT, .text = value}; }
inline FormatArg make_format_arg(const char *value) { return make_format_arg(std::string_view(value)); }
inline FormatArg make_format_arg(const std::string &value) { return make_format_arg(std::string_view(value)); }
inline FormatArg make_format_arg(Vec2i value) { return {.kind = FormatArg::Kind::VEC2I, .vec = value}; }
template <NamedEnum T> FormatArg make_format_arg(T value) {
    return {.kind = FormatArg::Kind::ENUM,
            .integer = static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(value)),
            .enum_names = enum_member_names(value)};
}

// Appends one value in its default form.
void append_value(std::string &out, const FormatArg &arg);
std::string format_args(std::string_view format, std::span<const FormatArg> args);
// The values separated by single spaces, then a newline.
std::string join_line(std::span<const FormatArg> args);
// While set, everything write_stdout and write_stderr are given goes to the tap first: a
// recording of the game digests its lines, and a headless replay prints only its result.
// Set and called on the main thread only.
struct OutputTap {
    // Takes one text as it is written, and whether it is for standard error; returns whether
    // it goes to the stream as well.
    bool (*take)(void *context, std::string_view text, bool to_stderr) = nullptr;
    void *context = nullptr;
};
// Sets the tap (OutputTap{} removes it); returns the one it replaces.
OutputTap set_output_tap(OutputTap tap);

// Writes text to standard output and flushes it; once the game has started its output queues
// (base/output_queue.h), hands it to standard output's queue instead and never waits.
void write_stdout(std::string_view text);
// write_stdout without the tap: the platform's log lines, which are no part of the game that a
// recording digests.
void write_stdout_untapped(std::string_view text);
// Writes text to standard error and flushes it, after flushing standard output, so that
// on a terminal both show in the order they were written (through the queues, as write_stdout).
// The one way the game and its tools write standard error (but from a signal handler).
void write_stderr(std::string_view text);

// The lowest `digits` hex digits of value, in lower case, with leading zeros (at most 16).
std::string hex_digits(uint64_t value, int digits);

template <class... Args> std::string format_text(std::string_view format, const Args &...args) {
    const FormatArg captured[] = {make_format_arg(args)..., FormatArg{}};
    return format_args(format, std::span<const FormatArg>(captured, sizeof...(Args)));
}

// Prints the values separated by single spaces and ends the line; flushed at once.
template <class... Args> void print_line(const Args &...args) {
    const FormatArg captured[] = {make_format_arg(args)..., FormatArg{}};
    write_stdout(join_line(std::span<const FormatArg>(captured, sizeof...(Args))));
}

} // namespace game
