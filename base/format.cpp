// The default forms of the formatter's values, and the %v / %i verbs.
#include "base/format.h"

#include "base/bit_cast.h"
#include "base/output_queue.h"

#include <charconv>
#include <cstdint>

namespace game {

namespace {

void append_integer(std::string &out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// A whole number of up to 512 bits, little-endian in 32-bit limbs: enough for any f32 times
// the powers of ten and two that its shortest fixed digits need (at most 46 decimals).
struct Wide {
    static constexpr int LIMBS = 16;
    uint32_t limb[LIMBS] = {};
};

Wide wide_from(uint64_t value) {
    Wide w;
    w.limb[0] = static_cast<uint32_t>(value);
    w.limb[1] = static_cast<uint32_t>(value >> 32);
    return w;
}

void multiply(Wide &w, uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t &limb : w.limb) {
        const uint64_t product = uint64_t{limb} * factor + carry;
        limb = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
}

void shift_left(Wide &w, int bits) {
    if (bits <= 0) return;
    Wide shifted;
    const int limbs = bits / 32, rest = bits % 32;
    for (int i = Wide::LIMBS - 1; i >= limbs; --i) {
        uint64_t part = uint64_t{w.limb[i - limbs]} << rest;
        if (rest > 0 && i - limbs > 0) part |= w.limb[i - limbs - 1] >> (32 - rest);
        shifted.limb[i] = static_cast<uint32_t>(part);
    }
    w = shifted;
}

void shift_right(Wide &w, int bits) {
    if (bits <= 0) return;
    Wide shifted;
    const int limbs = bits / 32, rest = bits % 32;
    for (int i = 0; i + limbs < Wide::LIMBS; ++i) {
        uint64_t part = w.limb[i + limbs] >> rest;
        if (rest > 0 && i + limbs + 1 < Wide::LIMBS) part |= uint64_t{w.limb[i + limbs + 1]} << (32 - rest);
        shifted.limb[i] = static_cast<uint32_t>(part);
    }
    w = shifted;
}

bool bit_of(const Wide &w, int bit) { return bit >= 0 && (w.limb[bit / 32] >> (bit % 32) & 1) != 0; }

bool any_bit_below(const Wide &w, int bit) {
    for (int i = 0; i < bit / 32; ++i)
        if (w.limb[i] != 0) return true;
    return bit % 32 != 0 && (w.limb[bit / 32] & ((uint32_t{1} << (bit % 32)) - 1)) != 0;
}

void add_one(Wide &w) {
    for (uint32_t &limb : w.limb)
        if (++limb != 0) return;
}

void subtract_one(Wide &w) {
    for (uint32_t &limb : w.limb)
        if (limb-- != 0) return;
}

int compare(const Wide &a, const Wide &b) {
    for (int i = Wide::LIMBS - 1; i >= 0; --i)
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
}

bool is_zero(const Wide &w) { return compare(w, Wide{}) == 0; }

// The digits of n / 10^decimals, with at least one digit before the point.
void append_fixed(std::string &out, Wide n, int decimals) {
    std::string digits;
    while (!is_zero(n) || static_cast<int>(digits.size()) <= decimals) {
        uint64_t remainder = 0;
        for (int i = Wide::LIMBS - 1; i >= 0; --i) {
            const uint64_t part = remainder << 32 | n.limb[i];
            n.limb[i] = static_cast<uint32_t>(part / 10);
            remainder = part % 10;
        }
        digits += static_cast<char>('0' + remainder);
    }
    for (size_t i = digits.size(); i-- > 0;) {
        out += digits[i];
        if (decimals > 0 && i == static_cast<size_t>(decimals)) out += '.';
    }
}

void append_float(std::string &out, float value) {
    // Shortest digits that read back as the same f32, never with an exponent: the first count
    // of decimals whose correctly rounded digits (ties to even) read back as the value. Where
    // the value is a power of two, the gap below it is half the gap above, so the digits one
    // step above the rounded ones may read back when the rounded ones do not; they are
    // shortest too and are taken then. Worked out in whole numbers, exactly, so that every
    // build gives the same digits without the C library's decimal conversions.
    const uint32_t bits = bit_cast<uint32_t>(value);
    if (bits >> 31 != 0) out += '-';
    const uint32_t exponent_bits = bits >> 23 & 0xFF, fraction = bits & 0x7FFFFF;
    if (exponent_bits == 0xFF) {
        out += fraction != 0 ? "nan" : "inf";
        return;
    }
    if (exponent_bits == 0 && fraction == 0) {
        out += '0';
        return;
    }
    // The value is m * 2^e; it reads back from any number between its two neighbours' midpoints,
    // (4m - below) * 2^(e-2) and (4m + 2) * 2^(e-2), and from either midpoint when m is even.
    const uint64_t m = exponent_bits == 0 ? fraction : fraction | 0x800000u;
    const int e = exponent_bits == 0 ? -149 : static_cast<int>(exponent_bits) - 150;
    const uint64_t below = exponent_bits > 1 && fraction == 0 ? 1 : 2;
    const int g = e - 2;
    Wide low = wide_from(4 * m - below), high = wide_from(4 * m + 2), scaled = wide_from(m);
    shift_left(low, g);
    shift_left(high, g);
    // Whether n / 10^decimals reads back as the value, low and high being its bounds times 10^decimals.
    const auto reads_back = [&](Wide n) {
        shift_left(n, -g);
        const int to_low = compare(n, low), to_high = compare(n, high);
        return (to_low > 0 && to_high < 0) || ((to_low == 0 || to_high == 0) && m % 2 == 0);
    };
    for (int decimals = 0;; ++decimals) {
        // scaled is m * 10^decimals; rounded, the value times 10^decimals to the nearest whole.
        Wide rounded = scaled;
        bool exact = true;
        if (e >= 0) {
            shift_left(rounded, e);
        } else {
            const bool half = bit_of(scaled, -e - 1), more = any_bit_below(scaled, -e - 1);
            exact = !half && !more;
            shift_right(rounded, -e);
            if (half && (more || (rounded.limb[0] & 1) != 0)) add_one(rounded);
        }
        if (reads_back(rounded)) {
            append_fixed(out, rounded, decimals);
            return;
        }
        if (!exact) {
            // The other whole number beside the value times 10^decimals.
            Wide truncated = scaled;
            shift_right(truncated, -e);
            Wide away = rounded;
            if (compare(rounded, truncated) == 0)
                add_one(away);
            else
                subtract_one(away);
            if (reads_back(away)) {
                append_fixed(out, away, decimals);
                return;
            }
        }
        multiply(scaled, 10);
        multiply(low, 10);
        multiply(high, 10);
    }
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

std::string hex_digits(uint64_t value, int digits) {
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = "0123456789abcdef"[value & 15];
    return text;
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
