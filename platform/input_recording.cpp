// The recorded form of frame input records: the encoder and the decoder side by side, field
// by field through frame_input_fields, so a new field of FrameInput is coded as soon as it is
// listed there (its type's coder below, or a new one for a new type).
#include "platform/input_recording.h"

#include "platform/backend.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

namespace rl::recording {
namespace {

constexpr uint8_t FIRST_RUN_BYTE = 0x80;
constexpr uint8_t LAST_RUN_BYTE = 0xBF;
constexpr uint8_t OWN_RECORD_BYTE = 0xC0;
constexpr int STILL_FRAME_SPAN = 64; // a still frame's byte is its frame time's offset + 64
constexpr int MAX_VARINT_BYTES = 10;
constexpr int MAX_SCREEN_SIZE = 65535;
constexpr float MAX_FRAME_TIME = 86400.0f; // seconds
// Floats further than this from zero are never taken for whole microseconds.
constexpr long long MAX_GRID_MICROSECONDS = 1ll << 40;

constexpr size_t FIELD_COUNT = std::tuple_size_v<decltype(frame_input_fields(std::declval<FrameInput &>()))>;
static_assert(FIELD_COUNT <= 63, "the changed fields' mask is one varint of at most 63 bits");

void put_varint(std::string &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

uint64_t zigzag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }
int64_t unzigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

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
    if (!std::isfinite(value) || std::fabs(static_cast<double>(value)) * 1e6 > double(MAX_GRID_MICROSECONDS))
        return false;
    microseconds = std::llround(static_cast<double>(value) * 1e6);
    return float_bits(frame_time_from_microseconds(microseconds)) == float_bits(value);
}

// Bitwise equality, field by field: -0 is not 0, and a NaN equals its own bits.
template <size_t N> bool same(const std::bitset<N> &a, const std::bitset<N> &b) { return a == b; }
inline bool same(int a, int b) { return a == b; }
inline bool same(bool a, bool b) { return a == b; }
inline bool same(float a, float b) { return float_bits(a) == float_bits(b); }
template <typename T, size_t N> bool same(const std::array<T, N> &a, const std::array<T, N> &b) {
    for (size_t i = 0; i < N; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// Calls visit(index, field of a, the same field of b) for every field, in order.
template <typename A, typename B, typename Visit> void for_each_field_pair(A &a, B &b, Visit &&visit) {
    auto fields_a = frame_input_fields(a);
    auto fields_b = frame_input_fields(b);
    [&]<size_t... I>(std::index_sequence<I...>) { (visit(I, std::get<I>(fields_a), std::get<I>(fields_b)), ...); }
    (std::make_index_sequence<FIELD_COUNT>{});
}

bool same_record(const FrameInput &a, const FrameInput &b) {
    bool all = true;
    for_each_field_pair(a, b, [&](size_t, const auto &x, const auto &y) { all = all && same(x, y); });
    return all;
}

// The coders: each writes a changed field's new value against its old one.
template <size_t N> void put_field(std::string &out, const std::bitset<N> &before, const std::bitset<N> &now) {
    const std::bitset<N> changed = before ^ now;
    put_varint(out, changed.count());
    size_t next = 0; // the lowest code the next step can reach
    for (size_t code = 0; code < N; ++code) {
        if (!changed[code]) continue;
        put_varint(out, code - next);
        next = code + 1;
    }
}
inline void put_field(std::string &out, int before, int now) {
    put_varint(out, zigzag(static_cast<int64_t>(now) - static_cast<int64_t>(before)));
}
inline void put_field(std::string &, bool, bool) {}
inline void put_field(std::string &out, float, float now) {
    long long microseconds = 0;
    if (whole_microseconds(now, microseconds)) {
        put_varint(out, zigzag(microseconds) << 1);
        return;
    }
    put_varint(out, 1);
    const uint32_t bits = float_bits(now);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}
template <typename T, size_t N>
void put_field(std::string &out, const std::array<T, N> &before, const std::array<T, N> &now) {
    for (size_t i = 0; i < N; ++i) put_field(out, before[i], now[i]);
}

// Reads the records' bytes for the decoder; every read says whether the bytes were there.
struct Reader {
    std::string_view bytes;
    size_t at = 0;

    bool byte(uint8_t &value) {
        if (at >= bytes.size()) return false;
        value = static_cast<uint8_t>(bytes[at++]);
        return true;
    }
    bool varint(uint64_t &value) {
        value = 0;
        for (int i = 0; i < MAX_VARINT_BYTES; ++i) {
            uint8_t part = 0;
            if (!byte(part)) return false;
            if (i == MAX_VARINT_BYTES - 1 && part > 1) return false; // beyond 64 bits
            value |= uint64_t{part & 0x7Fu} << (7 * i);
            if ((part & 0x80) == 0) return true;
        }
        return false;
    }
};

template <size_t N> const char *get_field(Reader &in, const std::bitset<N> &before, std::bitset<N> &now) {
    uint64_t count = 0;
    if (!in.varint(count)) return "the record is cut short";
    if (count > N) return "more keys change than there are";
    now = before;
    uint64_t next = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t step = 0;
        if (!in.varint(step)) return "the record is cut short";
        if (step >= N - next) return "a key code beyond the last";
        const uint64_t code = next + step;
        now.flip(code);
        next = code + 1;
    }
    return nullptr;
}
inline const char *get_field(Reader &in, int before, int &now) {
    uint64_t change = 0;
    if (!in.varint(change)) return "the record is cut short";
    const int64_t value = static_cast<int64_t>(before) + unzigzag(change);
    if (value < INT32_MIN || value > INT32_MAX) return "a number out of range";
    now = static_cast<int>(value);
    return nullptr;
}
inline const char *get_field(Reader &, bool before, bool &now) {
    now = !before;
    return nullptr;
}
inline const char *get_field(Reader &in, float, float &now) {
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
        bits |= uint32_t{part} << (8 * i);
    }
    now = float_of_bits(bits);
    return nullptr;
}
template <typename T, size_t N>
const char *get_field(Reader &in, const std::array<T, N> &before, std::array<T, N> &now) {
    for (size_t i = 0; i < N; ++i)
        if (const char *wrong = get_field(in, before[i], now[i])) return wrong;
    return nullptr;
}

std::string at_record(size_t index, const std::string &what) {
    return "input record " + std::to_string(index) + ": " + what;
}

} // namespace

void encode_frame_input(InputEncoder &encoder, const FrameInput &input, std::string &out) {
    const FrameInput &before = encoder.previous;
    if (same_record(before, input)) {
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
    encoder.run_at = SIZE_MAX;

    FrameInput time_only = input;
    time_only.frame_time = before.frame_time;
    long long microseconds = 0;
    if (same_record(before, time_only) && whole_microseconds(input.frame_time, microseconds) &&
        microseconds - STILL_FRAME_MICROSECONDS >= -STILL_FRAME_SPAN &&
        microseconds - STILL_FRAME_MICROSECONDS < STILL_FRAME_SPAN) {
        out.push_back(static_cast<char>(microseconds - STILL_FRAME_MICROSECONDS + STILL_FRAME_SPAN));
        encoder.previous = input;
        return;
    }

    uint64_t mask = 0;
    for_each_field_pair(before, input, [&](size_t index, const auto &old_value, const auto &new_value) {
        if (!same(old_value, new_value)) mask |= uint64_t{1} << index;
    });
    out.push_back(static_cast<char>(OWN_RECORD_BYTE));
    put_varint(out, mask);
    for_each_field_pair(before, input, [&](size_t index, const auto &old_value, const auto &new_value) {
        if ((mask >> index) & 1) put_field(out, old_value, new_value);
    });
    encoder.previous = input;
}

std::string decode_frame_input(InputDecoder &decoder, std::string_view records, FrameInput &input) {
    const size_t index = decoder.decoded;
    if (decoder.repeats_left > 0) {
        --decoder.repeats_left;
        input = decoder.previous;
        ++decoder.decoded;
        return "";
    }
    Reader in{records, decoder.at};
    uint8_t kind = 0;
    if (!in.byte(kind)) return at_record(index, "there is none: the records end");
    FrameInput next = decoder.previous;
    if (kind < FIRST_RUN_BYTE) {
        next.frame_time = frame_time_from_microseconds(STILL_FRAME_MICROSECONDS + kind - STILL_FRAME_SPAN);
    } else if (kind <= LAST_RUN_BYTE) {
        decoder.repeats_left = kind - FIRST_RUN_BYTE;
    } else if (kind == OWN_RECORD_BYTE) {
        uint64_t mask = 0;
        if (!in.varint(mask)) return at_record(index, "the record is cut short");
        if ((mask >> FIELD_COUNT) != 0) return at_record(index, "it changes fields that a record does not have");
        const char *wrong = nullptr;
        for_each_field_pair(decoder.previous, next, [&](size_t field, const auto &old_value, auto &new_value) {
            if (wrong == nullptr && ((mask >> field) & 1)) wrong = get_field(in, old_value, new_value);
        });
        if (wrong != nullptr) return at_record(index, wrong);
        if (mask == 0) return at_record(index, "a record of its own that changes nothing");
    } else {
        return at_record(index, "an unknown kind of record (byte " + std::to_string(kind) + ")");
    }
    if (const std::string problem = check_frame_input(next); !problem.empty()) return at_record(index, problem);
    decoder.at = in.at;
    decoder.previous = next;
    ++decoder.decoded;
    input = next;
    return "";
}

bool decoded_all(const InputDecoder &decoder, std::string_view records) {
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
    if (!std::isfinite(input.frame_time) || input.frame_time < 0.0f || input.frame_time > MAX_FRAME_TIME)
        return "a frame time of " + std::to_string(input.frame_time) + " seconds";
    return "";
}

} // namespace rl::recording
