// What the world store knows of one chunk, in one record: its tiles while it is not resident
// and its file lacks them, which cells the player changed, its file's state and its last
// problem. The store's own: the game reaches it only through the operations of world.h.
#pragma once

#include "base/math.h"
#include "store/atomic_file.h"
#include "store/chunk_file.h"
#include "terrain/tiles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace game {

// A cell the player set (set_tile), with the tile it held before: set back to that tile, the
// cell holds no change any more.
struct PlayerCell {
    Vec2i local;
    Tile before;
};

// What the store knows of a chunk's file.
struct ChunkFileState {
    // `bytes` is what the file holds, or will hold once the write in flight is on the disk.
    bool known = false;
    ChunkBytes bytes{};
    FileIdentity identity;           // when known and no write is in flight: the file as the game read or wrote it
    uint64_t write = 0;              // the write in flight with `bytes`, 0 when none is
    bool write_holds_change = false; // that write holds a change of the player's
    bool in_kernel = false;          // and its temporary is written
    float waiting_seconds = 0.0f;    // of frame time since that change's write was handed over, until then
    // A damaged file in the chunk's place that could not be moved aside: never written over,
    // moved aside first by the next write.
    bool damaged_in_place = false;
    // Why the file could not be read, for a reason that says nothing about the file (too many
    // open files, no memory, an input/output error): "cannot be opened (Too many open files)".
    // Such a file is never moved nor written over, and is read again once a second.
    std::string unreadable;
};

// One chunk, as the store knows it. A record is kept while its chunk is resident (World::chunks
// holds the tiles then), while its file lacks a change of the player's, while a write of it is
// in flight, and while its file could not be read; then it is dropped, and the chunk comes
// back from its file.
struct ChunkRecord {
    // The tiles of a chunk that has left memory while its file lacks a change in it: what the
    // player changed comes back from here, never from the older file. Held apart from the
    // record: every chunk that comes and goes has a record, only one whose save failed a copy.
    std::unique_ptr<Chunk> kept;
    // The cells the player changed since the chunk came from its file or the seed.
    std::vector<PlayerCell> player_cells;
    // The tiles are the seed's but for `player_cells`: the store generated them. A chunk read
    // from its file (which may hold an earlier game's changes) or handed to a save from
    // elsewhere is not known to be.
    bool as_generated = false;
    // Its file lacks a change of the player's that is neither in the kernel's hands nor on the
    // disk (the last write failed, a damaged file in its place could not be moved aside, or the
    // file cannot be read yet). Tried again once a second until a write succeeds.
    bool unsaved = false;
    // Was unsaved, and a write in flight holds it now: once that is on the disk, a line says so.
    bool saved_after_all = false;
    // The failure last said on standard error, until the chunk is saved: a retry that fails
    // the same way says nothing more. `failure` orders the failures of all chunks, so that the
    // warning on screen names the latest.
    std::string problem;
    uint64_t failure = 0;
    ChunkFileState file;
};

// Whether the chunk may hold a change of the player's, which a failed write must not lose: a
// cell the player changed, or tiles the store did not generate. One the seed makes again the
// same whenever its file is missing holds none. Touches nothing.
inline bool holds_change(const ChunkRecord &record) { return !record.as_generated || !record.player_cells.empty(); }

} // namespace game
