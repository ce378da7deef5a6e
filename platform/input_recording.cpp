// The recorded form of frame input records: the encoder and the decoder side by side, field
// by field through the records' lists of fields (record_fields, frame_input.h), so a new
// field is coded as soon as it is listed there (its type's coder below, or a new one for a
// new type).
#include "platform/input_recording.h"

#include "base/byte_code.h"
#include "base/format.h"
#include "platform/backend.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace rl::recording {
namespace {

using game::put_varint;
using game::unzigzag;
using game::zigzag;

constexpr uint8_t FIRST_RUN_BYTE = 0x80;
// The low six bits hold the repeats beyond the first, so one byte covers 1 (0x80) to 64 (0xBF)
// records.
constexpr uint8_t LAST_RUN_BYTE = 0xBF;
constexpr uint8_t OWN_RECORD_BYTE = 0xC0;
// Offsets run from -64 to 63 microseconds, which fills the bytes 0x00 to 0x7F exactly and stays
// below FIRST_RUN_BYTE.
constexpr int STILL_FRAME_SPAN = 64; // a still frame's byte is its frame time's offset + 64
constexpr int MAX_SCREEN_SIZE = 65535;
constexpr float MAX_FRAME_TIME = 86400.0f; // seconds
constexpr float MAX_WHEEL_NOTCHES = 1e6f;  // in one frame
// Floats further than this from zero are never taken for whole microseconds.
constexpr long long MAX_GRID_MICROSECONDS = 1ll << 40;
// A record's (or an array's) changed parts are one varint mask.
constexpr size_t MAX_PARTS = 63;

template <typename T>
concept Record = requires(T &value) {
    record_fields(value);
};

template <typename T> struct IsArray : std::false_type {};
template <typename T, size_t N> struct IsArray<std::array<T, N>> : std::true_type {};
// The const is dropped because the encoder compares and writes const values, while the decoder
// fills non-const ones.
template <typename T>
concept Array = IsArray<std::remove_const_t<T>>::value;

template <Record T> constexpr size_t part_count() {
    return std::tuple_size_v<decltype(record_fields(std::declval<T &>()))>;
}
template <Array T> constexpr size_t part_count() { return std::tuple_size_v<std::remove_const_t<T>>; }

uint32_t float_bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float float_of_bits(uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Whether the float is exactly frame_time_from_microseconds of some whole number.
bool whole_microseconds(float value, long long &microseconds) {
    // The range is tested before rounding, because llround has no defined result for a NaN or a
    // number too big for long long. get_part refuses whole microseconds beyond the same limit, so
    // both sides must use one constant.
    if (!std::isfinite(value) || std::fabs(static_cast<double>(value)) * 1e6 > double(MAX_GRID_MICROSECONDS))
        return false;
    microseconds = std::llround(static_cast<double>(value) * 1e6);
    // Rounding only proposes a number. It counts only if the function the decoder calls turns it
    // back into the same bits; otherwise the float must travel as raw bytes. `microseconds` is set
    // even when this fails, so callers read it only after true.
    return float_bits(frame_time_from_microseconds(microseconds)) == float_bits(value);
}

// Calls visit(index, part of a, the same part of b) for every field of a record, or every
// element of an array, in order.
template <typename A, typename B, typename Visit> void for_each_part(A &a, B &b, Visit &&visit) {
    if constexpr (Record<A>) {
        // The decoder changes a record through these parts, so record_fields has to hand out
        // references, not copies.
        auto parts_a = record_fields(a);
        auto parts_b = record_fields(b);
        // The fold over the comma operator runs left to right, so the index a part gets is its
        // place in the list. That index is its bit in the mask, and reordering a list of fields
        // changes the recorded form.
        [&]<size_t... I>(std::index_sequence<I...>) { (visit(I, std::get<I>(parts_a), std::get<I>(parts_b)), ...); }
        (std::make_index_sequence<part_count<A>()>{});
    } else {
        for (size_t i = 0; i < a.size(); ++i) visit(i, a[i], b[i]);
    }
}

// Bitwise equality, part by part: -0 is not 0, and a NaN equals its own bits.
template <size_t N> bool same(const std::bitset<N> &a, const std::bitset<N> &b) { return a == b; }
inline bool same(int a, int b) { return a == b; }
inline bool same(bool a, bool b) { return a == b; }
inline bool same(float a, float b) { return float_bits(a) == float_bits(b); }
template <typename T>
requires Record<T> || Array<T>
bool same(const T &a, const T &b) {
    bool all = true;
    for_each_part(a, b, [&](size_t, const auto &x, const auto &y) { all = all && same(x, y); });
    return all;
}

// The coders: each writes a changed part's new value against its old one.
template <size_t N> void put_part(std::string &out, const std::bitset<N> &before, const std::bitset<N> &now) {
    const std::bitset<N> changed = before ^ now;
    put_varint(out, changed.count());
    // Steps count from just past the last code written: if codes 65 and 68 change, the output is 2
    // (the count), 65, then 68 - 66 = 2.
    size_t next = 0; // the lowest code the next step can reach
    for (size_t code = 0; code < N; ++code) {
        if (!changed[code]) continue;
        put_varint(out, code - next);
        next = code + 1;
    }
}
inline void put_part(std::string &out, int before, int now) {
    // Both values are widened first, since the difference of two ints may not fit in an int.
    put_varint(out, zigzag(static_cast<int64_t>(now) - static_cast<int64_t>(before)));
}
// The bit in the enclosing mask already says that the flag changed, and the decoder flips the
// value it holds.
inline void put_part(std::string &, bool, bool) {}
// The old value is ignored: a float is written whole, not as a difference, so no rounding can
// build up from record to record.
inline void put_part(std::string &out, float, float now) {
    long long microseconds = 0;
    if (whole_microseconds(now, microseconds)) {
        // The shift leaves the lowest bit 0, which marks this form: 500000 microseconds has the
        // zigzag 1000000 and is written as 2000000. The limit in whole_microseconds keeps the
        // shift far from overflowing.
        put_varint(out, zigzag(microseconds) << 1);
        return;
    }
    put_varint(out, 1);
    const uint32_t bits = float_bits(now);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}
// A record or an array: a mask of the parts that changed, then those parts.
template <typename T>
requires Record<T> || Array<T>
void put_part(std::string &out, const T &before, const T &now) {
    // With 64 parts the decoder's shift of the mask by part_count would be undefined.
    static_assert(part_count<T>() <= MAX_PARTS);
    uint64_t mask = 0;
    // The mask has to come before the parts in the output, so one pass finds the changes and a
    // second writes them.
    for_each_part(before, now, [&](size_t index, const auto &old_value, const auto &new_value) {
        if (!same(old_value, new_value)) mask |= uint64_t{1} << index;
    });
    put_varint(out, mask);
    for_each_part(before, now, [&](size_t index, const auto &old_value, const auto &new_value) {
        // Nested records and arrays recurse here. The coder for a built-in type must be declared
        // above this template, or this call would not find it.
        if ((mask >> index) & 1) put_part(out, old_value, new_value);
    });
}

// Reads the records' bytes for the decoder, with nothing read past their end.
using Reader = game::ByteReader;

// The decoders: each reads a changed part's new value into `now`, which holds the old one.
template <size_t N> const char *get_part(Reader &in, std::bitset<N> &now) {
    uint64_t count = 0;
    if (!in.varint(count)) return "the record is cut short";
    if (count > N) return "more keys or buttons change than there are";
    uint64_t next = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t step = 0;
        if (!in.varint(step)) return "the record is cut short";
        // Comparing with what is left, rather than adding first, keeps a huge step from wrapping
        // around. `next` is at most N, so the subtraction cannot wrap either, and after the last
        // code every step is refused.
        if (step >= N - next) return "a key or button code beyond the last";
        const uint64_t code = next + step;
        now.flip(code);
        next = code + 1;
    }
    return nullptr;
}
inline const char *get_part(Reader &in, int &now) {
    uint64_t change = 0;
    if (!in.varint(change)) return "the record is cut short";
    const int64_t value = static_cast<int64_t>(now) + unzigzag(change);
    if (value < INT32_MIN || value > INT32_MAX) return "a number out of range";
    now = static_cast<int>(value);
    return nullptr;
}
inline const char *get_part(Reader &, bool &now) {
    now = !now;
    return nullptr;
}
inline const char *get_part(Reader &in, float &now) {
    uint64_t tag = 0;
    if (!in.varint(tag)) return "the record is cut short";
    if ((tag & 1) == 0) {
        const int64_t microseconds = unzigzag(tag >> 1);
        if (microseconds < -MAX_GRID_MICROSECONDS || microseconds > MAX_GRID_MICROSECONDS)
            return "a number out of range";
        now = frame_time_from_microseconds(microseconds);
        return nullptr;
    }
    if (tag != 1) return "an unknown kind of number";
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t part = 0;
        if (!in.byte(part)) return "the record is cut short";
        // The byte is widened to unsigned before the shift, so that a top byte of 0x80 or more
        // does not reach the sign bit of an int.
        bits |= uint32_t{part} << (8 * i);
    }
    now = float_of_bits(bits);
    return nullptr;
}
template <typename T>
requires Record<T> || Array<T>
const char *get_part(Reader &in, T &now) {
    uint64_t mask = 0;
    if (!in.varint(mask)) return "the record is cut short";
    if ((mask >> part_count<T>()) != 0) return "it changes parts that a record does not have";
    // The encoder writes a compound only where something differs, so it never produces an empty
    // mask.
    if (mask == 0) return "a record, or a part of one, that changes nothing";
    const char *wrong = nullptr;
    // `now` is passed twice only because the walk takes a pair; the second part goes unused. The
    // walk cannot be stopped, so after the first error the remaining parts are skipped, and `now`
    // may be left half changed.
    for_each_part(now, now, [&](size_t index, auto &part, auto &) {
        if (wrong == nullptr && ((mask >> index) & 1)) wrong = get_part(in, part);
    });
    return wrong;
}

std::string at_record(size_t index, const std::string &what) {
    return "input record " + std::to_string(index) + ": " + what;
}

} // namespace

void encode_frame_input(InputEncoder &encoder, const FrameInput &input, std::string &out) {
    const FrameInput &before = encoder.previous;
    if (same(before, input)) {
        // A run can grow only while its byte is still the last in `out` and below the maximum.
        // After 64 equal records the byte is 0xBF, and the 65th starts a new 0x80. The test for
        // empty comes before size() - 1 and back(), which need at least one byte.
        const bool run_open = encoder.run_at != SIZE_MAX && !out.empty() && encoder.run_at == out.size() - 1 &&
                              static_cast<uint8_t>(out.back()) < LAST_RUN_BYTE;
        if (run_open) {
            out.back() = static_cast<char>(static_cast<uint8_t>(out.back()) + 1);
        } else {
            out.push_back(static_cast<char>(FIRST_RUN_BYTE));
            encoder.run_at = out.size() - 1;
        }
        return;
    }
    // Any other record closes the run. If the caller had emptied `out`, this record's byte could
    // land at the old position, and a later repeat would raise it as though it were a run byte.
    encoder.run_at = SIZE_MAX;

    // With the old frame time put into a copy, one comparison tells whether everything else is
    // unchanged, including fields listed later.
    FrameInput time_only = input;
    time_only.frame_time = before.frame_time;
    long long microseconds = 0;
    if (same(before, time_only) && whole_microseconds(input.frame_time, microseconds) &&
        microseconds - STILL_FRAME_MICROSECONDS >= -STILL_FRAME_SPAN &&
        microseconds - STILL_FRAME_MICROSECONDS < STILL_FRAME_SPAN) {
        // For example, 16700 microseconds is 33 above the still frame's time and becomes the byte
        // 97.
        out.push_back(static_cast<char>(microseconds - STILL_FRAME_MICROSECONDS + STILL_FRAME_SPAN));
        encoder.previous = input;
        return;
    }

    out.push_back(static_cast<char>(OWN_RECORD_BYTE));
    put_part(out, before, input);
    encoder.previous = input;
}

std::string decode_frame_input(InputDecoder &decoder, std::string_view records, FrameInput &input) {
    const size_t index = decoder.decoded;
    // The rest of a run needs no bytes: `at` already stands past the run's byte, and the record
    // was checked when the run began.
    if (decoder.repeats_left > 0) {
        --decoder.repeats_left;
        input = decoder.previous;
        ++decoder.decoded;
        return "";
    }
    Reader in{{reinterpret_cast<const uint8_t *>(records.data()), records.size()}, decoder.at};
    uint8_t kind = 0;
    if (!in.byte(kind)) return at_record(index, "there is none: the records end");
    // Decoding works on a copy, so a failure part way leaves `input` and `previous` untouched. A
    // run's byte changes nothing in it, which makes the copy the repeated record.
    FrameInput next = decoder.previous;
    if (kind < FIRST_RUN_BYTE) {
        next.frame_time = frame_time_from_microseconds(STILL_FRAME_MICROSECONDS + kind - STILL_FRAME_SPAN);
    } else if (kind <= LAST_RUN_BYTE) {
        // This call delivers the first record of the run itself, so 0x80 leaves 0 to come and 0xBF
        // leaves 63.
        decoder.repeats_left = kind - FIRST_RUN_BYTE;
    } else if (kind == OWN_RECORD_BYTE) {
        if (const char *wrong = get_part(in, next)) return at_record(index, wrong);
    } else {
        return at_record(index, "an unknown kind of record (byte " + std::to_string(kind) + ")");
    }
    // Well-formed bytes can still carry impossible values, such as a raw float that is a NaN, so
    // the finished record is checked before it is accepted.
    if (const std::string problem = check_frame_input(next); !problem.empty()) return at_record(index, problem);
    decoder.at = in.at;
    decoder.previous = next;
    ++decoder.decoded;
    input = next;
    return "";
}

bool decoded_all(const InputDecoder &decoder, std::string_view records) {
    // The position alone is not enough: when the last byte is a run, `at` reaches the end while
    // repeats are still due.
    return decoder.repeats_left == 0 && decoder.at == records.size();
}

std::string check_frame_input(const FrameInput &input) {
    for (int key = 0; key < KEY_CODE_COUNT; ++key) {
        if ((input.keys_held[key] || input.keys_pressed[key]) && !backend::is_known_key(key))
            return "key code " + std::to_string(key) + " is no key of the game";
    }
    if (input.screen_width < 0 || input.screen_width > MAX_SCREEN_SIZE || input.screen_height < 0 ||
        input.screen_height > MAX_SCREEN_SIZE)
        return "a window of " + std::to_string(input.screen_width) + " x " + std::to_string(input.screen_height) +
               " pixels";
    // A NaN is neither below 0 nor above the limit, so it needs the isfinite test.
    if (!std::isfinite(input.frame_time) || input.frame_time < 0.0f || input.frame_time > MAX_FRAME_TIME)
        return "a frame time of " + game::format_text("%v", input.frame_time) + " seconds";
    // The condition is a negated "within the limit" so that a NaN, for which every such comparison
    // is false, is refused too. The gamepad axes below use the same form.
    for (float turns : {input.mouse_wheel.x, input.mouse_wheel.y})
        if (!(std::fabs(turns) <= MAX_WHEEL_NOTCHES))
            return "a mouse wheel turned " + game::format_text("%v", turns) + " notches";
    for (const GamepadInput &gamepad : input.gamepads) {
        for (float axis : gamepad.axes)
            if (!(std::fabs(axis) <= 1.0f)) return "a gamepad axis at " + game::format_text("%v", axis);
    }
    return "";
}

} // namespace rl::recording
