// The recorded form of frame input records (frame_input.h), for RecordInput and ReplayInput:
// each record is coded against the one before it, so a frame in which nothing but the frame
// time changed costs one byte, and a run of identical records one byte for up to 64.
//
// A record starts with one byte:
//   0x00-0x7F  a still frame: the record before, with a frame time of STILL_FRAME_MICROSECONDS
//              + (byte - 64) microseconds;
//   0x80-0xBF  the record before, again, (byte - 0x7F) times;
//   0xC0       a record of its own: the record as a compound, coded against the one before.
// A compound (a record, by its list of fields in frame_input.h, or an array) is a varint with
// one bit for each part that changed, then each changed part: a compound again; a key or
// button set as the count of codes that changed and the codes, each a varint step up from the
// one before; an integer as a zigzag varint of its change; a flag changes by flipping and needs
// nothing; a float as a varint, 2 x zigzag(microseconds) for a whole number of microseconds,
// else 1 followed by its 4 bytes (little-endian). Varints are unsigned LEB128, at most 10
// bytes.
#pragma once

#include "platform/frame_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rl::recording {

// The frame time a still frame is coded against: 1/60 s, the game's frame rate.
constexpr long long STILL_FRAME_MICROSECONDS = 16667;

struct InputEncoder {
    FrameInput previous;      // the record last encoded (at first, the empty record)
    size_t run_at = SIZE_MAX; // where in the output the open run's byte is; SIZE_MAX: none
};

// Appends the record, coded against the previous one, to `out`. A record equal to the one
// before joins the run whose byte ends `out`, if there is one; the caller may take the bytes
// out of `out` between records (each record is whole).
void encode_frame_input(InputEncoder &encoder, const FrameInput &input, std::string &out);

struct InputDecoder {
    FrameInput previous;  // the record last decoded (at first, the empty record)
    size_t at = 0;        // the next byte of the records
    int repeats_left = 0; // of the run being decoded
    size_t decoded = 0;   // records decoded so far
};

// The next record of `records` into `input`. Returns "", or why the bytes hold no record
// there (cut short, an unknown kind, a value out of range, a key the layer does not know);
// the decoder is of no further use then.
std::string decode_frame_input(InputDecoder &decoder, std::string_view records, FrameInput &input);
// Whether every record of `records` has been decoded.
bool decoded_all(const InputDecoder &decoder, std::string_view records);

// Why the record cannot be a poll's ("" when it can): a key the layer does not know, a size
// outside 0..65535, a frame time that is negative, not finite or longer than a day, a wheel
// turned more than a million notches or not a number, a gamepad axis beyond -1..1.
std::string check_frame_input(const FrameInput &input);

} // namespace rl::recording
