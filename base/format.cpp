// The default forms of the formatter's values, and the %v / %i verbs.
#include "base/format.h"

#include "base/output_queue.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace game {

namespace {

void append_integer(std::string &out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void append_float(std::string &out, float value) {
    // Shortest digits that read back as the same f32, never with an exponent. Written with
    // the C library alone, which every standard library has (not all have the floating-point
    // std::to_chars): the first count of decimals whose correctly rounded digits read back as
    // the value. Where the value is a power of two, the gap below it is half the gap above,
    // so the digits one step above the rounded ones may read back when the rounded ones do
    // not; they are shortest too and are taken then.
    char buffer[64];
    if (!std::isfinite(value)) {
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
        out += buffer;
        return;
    }
    for (int decimals = 0;; ++decimals) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value) break;
        const double step = std::pow(10.0, -decimals);
        const double rounded = std::strtod(buffer, nullptr);
        const double away = rounded < static_cast<double>(value) ? rounded + step : rounded - step;
        char other[64];
        std::snprintf(other, sizeof other, "%.*f", decimals, away);
        if (std::strtof(other, nullptr) == value) {
            std::memcpy(buffer, other, sizeof buffer);
            break;
        }
    }
    out += buffer;
}

} // namespace

void append_value(std::string &out, const FormatArg &arg) {
    switch (arg.kind) {
    case FormatArg::Kind::INTEGER:
        append_integer(out, arg.integer);
        break;
    case FormatArg::Kind::BOOL:
        out += arg.integer ? "true" : "false";
        break;
    case FormatArg::Kind::TEXT:
        out += arg.text;
        break;
    case FormatArg::Kind::FLOAT:
        append_float(out, arg.real);
        break;
    case FormatArg::Kind::VEC2I:
        out += "Vec2i{x = ";
        append_integer(out, arg.vec.x);
        out += ", y = ";
        append_integer(out, arg.vec.y);
        out += "}";
        break;
    case FormatArg::Kind::ENUM:
        if (arg.integer >= 0 && static_cast<uint64_t>(arg.integer) < arg.enum_names.size()) {
            out += arg.enum_names[static_cast<size_t>(arg.integer)];
        } else {
            out += "%!(BAD ENUM VALUE=";
            append_integer(out, arg.integer);
            out += ")";
        }
        break;
    }
}

std::string format_args(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next_arg = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
        } else if (verb == 'v' || verb == 'i') {
            if (next_arg < args.size()) {
                append_value(out, args[next_arg++]);
            } else {
                out += "%!";
                out += verb;
                out += "(MISSING)";
            }
        } else {
            out += "%!";
            out += verb;
            out += "(BAD VERB)";
        }
    }
    return out;
}

std::string join_line(std::span<const FormatArg> args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        append_value(out, args[i]);
    }
    out += '\n';
    return out;
}

namespace {

OutputTap output_tap;

} // namespace

OutputTap set_output_tap(OutputTap tap) {
    const OutputTap before = output_tap;
    output_tap = tap;
    return before;
}

void write_stdout(std::string_view text) {
    if (output_tap.take != nullptr && !output_tap.take(output_tap.context, text, false)) return;
    write_stdout_untapped(text);
}

void write_stdout_untapped(std::string_view text) {
    if (queue_output(1, text.data(), text.size())) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void write_stderr(std::string_view text) {
    if (output_tap.take != nullptr && !output_tap.take(output_tap.context, text, true)) return;
    if (queue_output(2, text.data(), text.size())) return;
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace game
