// The world store: the world's directory and seed, the chunks resident in memory keyed by
// chunk coordinates, the arithmetic between pixels, cells, chunks and local cells, and the
// chunk files on disk.
//
// A reference to a chunk or tile obtained here is valid only until the next chunk is
// inserted into or removed from `chunks`; copy what you need before the next get_chunk.
#pragma once

#include "game/math.h"
#include "game/tiles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace game {

struct World {
    std::string data_path; // "data/worlds/<name>"
    std::unordered_map<Vec2i, Chunk, Vec2iHash> chunks;
    int64_t seed = 0;
    // Chunks whose file lacks their latest contents (its last write failed, or a damaged file
    // in its place could not be moved aside), resident or not. They are tried again until a
    // write succeeds.
    std::unordered_set<Vec2i, Vec2iHash> unsaved;
    // The contents of the unsaved chunks that have left `chunks`: what the player changed
    // comes back from here, never from the older file.
    std::unordered_map<Vec2i, Chunk, Vec2iHash> unsaved_chunks;
    // Damaged files that could not be moved aside: never written over, moved first.
    std::unordered_set<Vec2i, Vec2iHash> damaged_in_place;
    float retry_timer = 0.0f; // seconds until the unsaved chunks are tried again
};

// How often unsaved chunks are tried again while the game runs.
constexpr float UNSAVED_RETRY_SECONDS = 1.0f;

// Bytes of one tile record in a chunk file; the packed Tile has the same size.
constexpr size_t TILE_RECORD_SIZE = 23;
static_assert(sizeof(Tile) == TILE_RECORD_SIZE);
// Bytes of one chunk file: position (16), 1024 tile records, biome id (4).
constexpr size_t CHUNK_FILE_SIZE = 16 + CHUNK_SIZE * CHUNK_SIZE * TILE_RECORD_SIZE + 4;
static_assert(CHUNK_FILE_SIZE == 23572);

World create_world(const std::string &name, int64_t seed);

Chunk &get_chunk(World &world, Vec2i pos);
Chunk &get_chunk_from_world_pos(World &world, Vector2 pos);
Vec2i world_pos_to_chunk_pos(Vector2 pos);
Vec2i get_local_chunk_pos(Vec2i cell);
Tile &get_world_tile(World &world, Vec2i cell);
Tile &get_chunk_tile(Chunk &chunk, Vec2i local);
void set_chunk_tile(Chunk &chunk, Tile tile, Vec2i local);
void set_tile(World &world, Tile tile, Vec2i cell);

// Chunk files
std::string get_chunk_path(const World &world, Vec2i pos);
void encode_chunk(const Chunk &chunk, std::span<uint8_t, CHUNK_FILE_SIZE> out);
void decode_chunk(std::span<const uint8_t, CHUNK_FILE_SIZE> in, Chunk &chunk);
void save_chunk(const Chunk &chunk, World &world);
Chunk load_chunk(Vec2i position, World &world);
void save_world(World &world);
void unload_chunk(Vec2i position, World &world);
// Counts `elapsed` seconds down and, once a second, tries every unsaved chunk again.
void retry_unsaved_chunks(World &world, float elapsed);
// Tries every unsaved chunk once now; returns the files that still lack their chunk.
std::vector<std::string> save_unsaved_chunks(World &world);

} // namespace game
