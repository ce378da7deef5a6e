// The world store's chunk records and their save policy: a chunk brought into memory (from a
// copy kept in memory, its write in flight, its file, or generated and written), the player's
// changes noted as they are made, when each chunk's file is written, what a failed write
// keeps, the retries, and the end of the game's saves.
#include "store/world.h"

#include "base/format.h"
#include "base/output_queue.h"
#include "terrain/terrain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace game {

namespace {

ChunkRecord *find_record(World &world, Vec2i position) {
    auto found = world.records.find(position);
    return found == world.records.end() ? nullptr : &found->second;
}

bool is_resident(const World &world, Vec2i position) { return world.chunks.count(position) != 0; }

// Whether anything waits for the once-a-second retry: an unsaved chunk or a file to read again.
bool has_retries(const World &world) {
    return std::any_of(world.records.begin(), world.records.end(),
                       [](const auto &entry) { return entry.second.unsaved || !entry.second.file.unreadable.empty(); });
}

// The positions of the records that `wanted` picks, in order: a save may add or drop records.
template <typename Wanted> std::vector<Vec2i> pick_records(const World &world, Wanted wanted) {
    std::vector<Vec2i> picked;
    for (const auto &[position, record] : world.records) {
        if (wanted(record)) picked.push_back(position);
    }
    std::sort(picked.begin(), picked.end(), [](Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return picked;
}

// Drops the record of a chunk that has left memory once it tells nothing more: its file holds
// the chunk, or will once no write is in flight.
void drop_if_left(World &world, Vec2i position) {
    const ChunkRecord *record = find_record(world, position);
    if (record == nullptr || is_resident(world, position) || record->unsaved || record->file.write != 0) return;
    world.records.erase(position);
}

// The record's file is the one just read, holding `read`'s first bytes.
void know_file(ChunkRecord &record, const ChunkFileRead &read) {
    record.file.known = true;
    record.file.bytes = read.bytes;
    record.file.identity = read.identity;
    record.file.write = 0;
}

// Records that the chunk's file lacks a change in it, keeping a copy of a chunk that is not
// resident.
void mark_unsaved(World &world, ChunkRecord &record, const Chunk &chunk) {
    if (!has_retries(world)) world.retry_timer = UNSAVED_RETRY_SECONDS;
    record.unsaved = true;
    record.saved_after_all = false;
    record.failure = ++world.last_failure;
    if (is_resident(world, chunk.position)) return;
    if (!record.kept) {
        record.kept = std::make_unique<Chunk>(chunk);
    } else if (record.kept.get() != &chunk) {
        *record.kept = chunk;
    }
}

// The chunk no longer needs keeping: its file holds it (or will, once its write in flight is
// on the disk), or it is made again the same from the seed.
void forget_unsaved(ChunkRecord &record) {
    record.unsaved = false;
    record.kept.reset();
}

// A save that did not put the chunk in the kernel's hands, or a write that did not reach the
// disk: the chunk is kept and retried if it holds a change, and forgotten if not.
void handle_failed_save(World &world, ChunkRecord &record, const Chunk &chunk, const std::string &problem) {
    // A write of it still in flight is older: what it finds is taken in no more.
    record.file.known = false;
    record.file.write = 0;
    record.file.write_holds_change = false;
    if (!holds_change(record)) {
        // Nothing of the player's is in it (a change undone comes here too): nothing is lost.
        record.saved_after_all = false;
        record.problem.clear();
        forget_unsaved(record);
        return;
    }
    // The chunk in memory keeps the change; the player hears once of each failure that the
    // file lacks it, not at every retry that fails the same way.
    mark_unsaved(world, record, chunk);
    if (record.problem == problem) return;
    record.problem = problem;
    report_file_problem(format_text("Could not save chunk file %v: %v; the chunk is kept in memory and saved as soon "
                                    "as the file can be written",
                                    get_chunk_path(world, chunk.position), problem));
}

// A write that is done: the file's identity once it is on the disk, or the chunk kept again
// when it failed. Only the latest write of a chunk counts; an earlier one is superseded.
void take_in_write(World &world, const ChunkWrite &write) {
    ChunkRecord *record = find_record(world, write.position);
    if (write.superseded || record == nullptr || record->file.write != write.id) return;
    if (write.damaged_gone) {
        record->file.damaged_in_place = false;
        if (!write.moved_to.empty()) {
            report_file_problem(format_text("Moved the damaged chunk file %v to %v/%v",
                                            get_chunk_path(world, write.position), get_chunks_dir(world),
                                            write.moved_to));
        }
    }
    if (write.skipped || write.problem.empty()) {
        // Bytes the file had, written after all: another program had replaced the file.
        if (!write.skipped && write.unless_known && world.file_tap.written != nullptr) {
            world.file_tap.written(world.file_tap.context, write.position, write.bytes);
        }
        record->file.write = 0;
        record->file.write_holds_change = false;
        if (!write.skipped) record->file.identity = write.identity;
        record->problem.clear();
        if (std::exchange(record->saved_after_all, false)) {
            report_file_problem(format_text("Saved chunk file %v: the changes kept in memory are on disk now",
                                            get_chunk_path(world, write.position)));
        }
        return;
    }
    // Its bytes are the chunk as it was saved: resident, it may hold more by now.
    auto resident = world.chunks.find(write.position);
    Chunk left;
    if (resident == world.chunks.end()) decode_chunk(write.bytes, left);
    handle_failed_save(world, *record, resident != world.chunks.end() ? resident->second : left, write.problem);
}

void take_in_finished_writes(World &world) {
    if (!world.writer) return;
    std::vector<uint64_t> in_kernel;
    std::vector<std::unique_ptr<ChunkWrite>> done = take_finished_writes(*world.writer, &in_kernel);
    for (uint64_t id : in_kernel) {
        for (auto &[position, record] : world.records) {
            if (record.file.write == id) record.file.in_kernel = true;
        }
    }
    for (const std::unique_ptr<ChunkWrite> &write : done) {
        take_in_write(world, *write);
        drop_if_left(world, write->position);
    }
}

// Who hands a chunk to be saved: the store itself, which has noted every change it made, or a
// caller of save_chunk, whose chunk may have been changed through a reference.
enum class SavedBy { STORE, CALLER };

// The save of a chunk with its record: hands the bytes to the writer, touching no file on the
// way. A chunk that the player left as generated is written as a generated one (after the
// player's changes, and never kept should the write fail).
void save_chunk_of_record(World &world, ChunkRecord &record, const Chunk &chunk, SavedBy saved_by = SavedBy::STORE) {
    const Vec2i position = chunk.position;
    ChunkBytes bytes;
    encode_chunk(chunk, bytes);
    const bool file_has_it = record.file.known && record.file.bytes == bytes;
    // Tiles that changed since the store last wrote them, but not by set_tile (which saves at
    // once), or the chunk of a caller that the store does not hold: not known to be the seed's.
    if (saved_by == SavedBy::CALLER && (record.file.known ? !file_has_it : !is_resident(world, position)))
        record.as_generated = false;
    // Leaving memory, or saved again unchanged: the file already has it (or its write in
    // flight does), so nothing is written unless another program changed the file, which
    // the writer looks at.
    bool unless_known = false;
    FileIdentity known_identity;
    if (file_has_it) {
        if (record.file.write != 0) {
            forget_unsaved(record);
            return;
        }
        unless_known = true;
        known_identity = record.file.identity;
    }

    std::string problem;
    if (!record.file.unreadable.empty()) {
        // Written over, the file would lose whatever it holds that the game could not read.
        problem = "its file " + record.file.unreadable;
    }
    if (problem.empty()) {
        if (int error = open_world_dirs(world); error != 0) problem = std::strerror(error);
    }
    if (!problem.empty()) {
        handle_failed_save(world, record, chunk, problem);
        return;
    }

    const bool change = holds_change(record);
    auto write = std::make_unique<ChunkWrite>();
    write->id = ++world.last_write;
    write->position = position;
    write->bytes = bytes;
    write->generated = !change;
    write->unless_known = unless_known;
    write->known = known_identity;
    write->move_damaged_aside = record.file.damaged_in_place;
    write->world_fd = world.dirs.world.fd;
    write->dir_fd = world.dirs.chunks.fd;
    write->chunks_identity = world.dirs.chunks_identity;
    // A player's change: what the game prints after it waits for its temporary.
    const bool new_change = change && !unless_known;
    if (new_change && world.writer) write->output_ticket = hand_write_ahead_of_output();
    if (!unless_known && world.file_tap.written != nullptr) {
        world.file_tap.written(world.file_tap.context, position, bytes);
    }
    record.file.known = true;
    record.file.bytes = bytes;
    record.file.identity = known_identity;
    record.file.write = write->id;
    record.file.write_holds_change = new_change;
    record.file.in_kernel = false;
    record.file.waiting_seconds = 0.0f;
    // The write holds the chunk now: should it fail, the chunk is kept again from its bytes.
    if (record.unsaved) {
        record.saved_after_all = true;
        forget_unsaved(record);
    }
    if (world.writer) {
        queue_chunk_write(*world.writer, std::move(write));
        return;
    }
    run_chunk_write(write);
    take_in_write(world, *write);
    // A generated chunk is saved as it comes into memory, before it is resident: its record
    // stays for it.
    if (change) drop_if_left(world, position);
}

// The world's tap hears what a read found in a regular file.
void tell_of_read(const World &world, Vec2i position, const ChunkFileRead &read) {
    if (world.file_tap.read == nullptr || read.bytes_read == 0 || read.verdict == ChunkFileVerdict::UNREADABLE) return;
    world.file_tap.read(world.file_tap.context, position, std::span(read.bytes.data(), read.bytes_read),
                        read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE));
}

// Reads the chunk's file through the chunks directory, with the tap told first.
ChunkFileRead read_file_of_chunk(World &world, Vec2i position) {
    const std::string name = get_chunk_file_name(position);
    if (world.file_tap.opening != nullptr)
        world.file_tap.opening(world.file_tap.context, world.dirs.chunks.fd, position);
    ChunkFileRead read = read_chunk_file(world.dirs.chunks.fd, name, position);
    tell_of_read(world, position, read);
    return read;
}

// Puts the cells the player set onto the chunk its file holds, which the chunk in memory
// played without. A cell the file already holds as the player left it is no change. Returns
// whether any change is left.
bool put_player_cells_onto(ChunkRecord &record, const Chunk &played, Chunk &from_file) {
    std::erase_if(record.player_cells, [&](PlayerCell &cell) {
        Tile &in_file = from_file.tiles[cell.local.x][cell.local.y];
        const Tile &set = played.tiles[cell.local.x][cell.local.y];
        if (tiles_equal(in_file, set)) return true;
        cell.before = in_file;
        in_file = set;
        return false;
    });
    return !record.player_cells.empty();
}

// Reads again the file of a chunk that could not be read. Once it can be, the chunk is its
// file's, with whatever the player changed meanwhile put onto it; a file that turns out to be
// gone or unusable leaves the chunk as it plays.
void read_unread_file(World &world, Vec2i position) {
    ChunkRecord &record = world.records.at(position);
    const ChunkFileRead read = world.dirs.chunks.fd < 0 ? ChunkFileRead{} : read_file_of_chunk(world, position);
    if (read.verdict == ChunkFileVerdict::UNREADABLE) {
        record.file.unreadable = describe_unusable(read);
        return;
    }
    record.file.unreadable.clear();
    auto resident = world.chunks.find(position);
    Chunk *chunk = resident != world.chunks.end() ? &resident->second : record.kept.get();
    // Neither resident nor changed: the next load reads the file.
    if (chunk == nullptr) {
        drop_if_left(world, position);
        return;
    }
    const std::string path = get_chunk_path(world, position);
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        Chunk from_file;
        decode_chunk(read.bytes, from_file);
        const bool changed = put_player_cells_onto(record, *chunk, from_file);
        *chunk = from_file;
        record.as_generated = false;
        if (read.file_size == static_cast<int64_t>(CHUNK_FILE_SIZE) && resident != world.chunks.end()) {
            know_file(record, read);
        }
        report_file_problem(format_text("Chunk file %v could be read after all: the chunk is as the file has it%v",
                                        path, changed ? ", with the changes made to it meanwhile" : ""));
        // An unchanged chunk is in its file; a changed one is saved with the other unsaved ones.
        if (!changed && resident == world.chunks.end()) {
            forget_unsaved(record);
            drop_if_left(world, position);
        }
        return;
    }
    if (is_unusable(read.verdict) && !set_aside_unusable_file(world.dirs.chunks.fd, get_chunks_dir(world),
                                                              get_chunk_file_name(position), describe_unusable(read))) {
        record.file.damaged_in_place = true;
    }
    // The file is gone or set aside: the chunk plays on as it is, and its file is made now.
    if (!record.unsaved) save_chunk_of_record(world, record, *chunk);
}

void read_unread_files(World &world) {
    for (Vec2i position :
         pick_records(world, [](const ChunkRecord &record) { return !record.file.unreadable.empty(); }))
        read_unread_file(world, position);
}

std::vector<std::string> list_unsaved_files(World &world) {
    std::vector<std::string> paths;
    for (Vec2i position : pick_records(world, [](const ChunkRecord &record) { return record.unsaved; }))
        paths.push_back(get_chunk_path(world, position));
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

World create_world(const std::string &name, int64_t seed) {
    World world;
    world.data_path = get_world_dir(name);
    world.seed = seed;
    make_missing_world_dirs(world);
    return world;
}

std::string get_chunk_path(const World &world, Vec2i pos) {
    return format_text("%v/%v", get_chunks_dir(world), get_chunk_file_name(pos));
}

void start_chunk_writer(World &world) {
    if (world.writer) return;
    auto writer = std::make_unique<ChunkWriter>();
    if (start_writer_thread(*writer)) world.writer = std::move(writer);
}

Chunk &get_chunk(World &world, Vec2i pos) {
    auto found = world.chunks.find(pos);
    if (found != world.chunks.end()) return found->second;
    // Obtained whole before the insertion, so the map never holds a half-read chunk. A chunk
    // that left unsaved comes back as the player left it, not as its older file has it.
    ChunkRecord *record = find_record(world, pos);
    Chunk chunk;
    if (record != nullptr && record->kept) {
        chunk = *record->kept;
        record->kept.reset();
    } else {
        chunk = load_chunk(pos, world);
    }
    return world.chunks.emplace(pos, chunk).first->second;
}

Chunk &get_chunk_from_world_pos(World &world, Vector2 pos) { return get_chunk(world, world_pos_to_chunk_pos(pos)); }

Tile &get_world_tile(World &world, Vec2i cell) {
    return get_chunk_tile(get_chunk(world, get_cell_chunk_pos(cell)), get_local_chunk_pos(cell));
}

void set_tile(World &world, Tile tile, Vec2i cell) {
    // One lookup, from the cell's own integers: no trip through floats.
    const Vec2i position = get_cell_chunk_pos(cell);
    const Vec2i local = get_local_chunk_pos(cell);
    Chunk &chunk = get_chunk(world, position);
    ChunkRecord &record = world.records[position];
    const Tile &was = get_chunk_tile(chunk, local);
    auto noted = std::find_if(record.player_cells.begin(), record.player_cells.end(),
                              [&](const PlayerCell &player_cell) { return player_cell.local == local; });
    if (noted == record.player_cells.end()) {
        if (!tiles_equal(was, tile)) record.player_cells.push_back({local, was});
    } else if (tiles_equal(noted->before, tile)) {
        record.player_cells.erase(noted);
    }
    set_chunk_tile(chunk, tile, local);
    save_chunk_of_record(world, record, chunk);
}

void save_chunk(const Chunk &chunk, World &world) {
    save_chunk_of_record(world, world.records[chunk.position], chunk, SavedBy::CALLER);
}

Chunk load_chunk(Vec2i position, World &world) {
    ChunkRecord &record = world.records[position];
    // Its write in flight holds it as it left memory: the file may still be older.
    if (record.file.write != 0) {
        Chunk chunk;
        decode_chunk(record.file.bytes, chunk);
        return chunk;
    }
    const std::string name = get_chunk_file_name(position);
    const int opened = open_world_dirs(world);
    ChunkFileRead read;
    if (opened == 0) {
        read = read_file_of_chunk(world, position);
    } else {
        // No chunks directory is no file; a directory that cannot be opened now says nothing.
        read.error = opened;
        const bool missing = opened == ENOENT || opened == ENOTDIR;
        read.verdict = missing ? ChunkFileVerdict::MISSING : ChunkFileVerdict::UNREADABLE;
    }
    record.player_cells.clear();
    Chunk chunk;
    if (read.verdict == ChunkFileVerdict::WHOLE) {
        decode_chunk(read.bytes, chunk);
        record.as_generated = false;
        // A longer file is not what the game writes: its next save makes it so.
        if (read.file_size > static_cast<int64_t>(CHUNK_FILE_SIZE)) {
            record.file.known = false;
        } else {
            know_file(record, read);
        }
        return chunk;
    }
    record.file.known = false;
    chunk = generate_chunk(position, world.seed);
    record.as_generated = true;
    const std::string path = get_chunk_path(world, position);
    if (read.verdict == ChunkFileVerdict::UNREADABLE) {
        // Nothing says the file is damaged: it is kept as it is and read again later.
        const std::string problem = describe_unusable(read);
        if (!has_retries(world)) world.retry_timer = UNSAVED_RETRY_SECONDS;
        if (std::exchange(record.file.unreadable, problem).empty()) {
            report_file_problem(format_text("Chunk file %v %v: the chunk plays as generated until the file can be "
                                            "read, which is tried every second; the file is left as it is",
                                            path, problem));
        }
        return chunk;
    }
    bool may_write = true;
    if (is_unusable(read.verdict)) {
        may_write = set_aside_unusable_file(world.dirs.chunks.fd, get_chunks_dir(world), name, describe_unusable(read));
    }
    if (may_write) {
        save_chunk_of_record(world, record, chunk);
    } else {
        // Said already in the line above. Nothing of the player's is in it; a change made to it
        // later is saved only once the file has been moved aside.
        record.file.damaged_in_place = true;
    }
    return chunk;
}

void save_world(World &world) {
    struct stat info {};
    const bool exists = stat(world.data_path.c_str(), &info) == 0;
    if (!exists || !S_ISDIR(info.st_mode)) {
        const std::string reason = exists ? "not a directory" : std::strerror(errno);
        write_stderr(format_text("World has invalid data_path\n%v: %v\n", world.data_path, reason));
        std::exit(EXIT_FAILURE);
    }
    // Every entry is resident, so this inserts nothing and the iteration stays valid.
    for (const auto &[key, chunk] : world.chunks) save_chunk(get_chunk(world, key), world);
}

void unload_chunk(Vec2i position, World &world) {
    auto found = world.chunks.find(position);
    if (found == world.chunks.end()) return;
    // The chunk leaves the block either way, as streaming expects; if its file still lacks a
    // change in it, its contents stay in memory until a retry saves them or the player comes
    // back. Whatever else it was is read from its file (or from its write in flight), or
    // generated, next time.
    save_chunk(found->second, world);
    ChunkRecord &record = world.records.at(position);
    if (record.unsaved) {
        record.kept = std::make_unique<Chunk>(found->second);
    } else {
        record.file.damaged_in_place = false;
        record.file.unreadable.clear();
    }
    world.chunks.erase(found);
    drop_if_left(world, position);
}

void take_in_writes_and_retry(World &world, float elapsed) {
    take_in_finished_writes(world);
    for (auto &[position, record] : world.records) {
        if (record.file.write != 0 && record.file.write_holds_change && !record.file.in_kernel)
            record.file.waiting_seconds += elapsed;
    }
    if (!has_retries(world)) return;
    world.retry_timer -= elapsed;
    if (world.retry_timer > 0.0f) return;
    world.retry_timer = UNSAVED_RETRY_SECONDS;
    save_unsaved_chunks(world);
}

std::vector<std::string> save_unsaved_chunks(World &world) {
    take_in_finished_writes(world);
    read_unread_files(world);
    for (Vec2i position : pick_records(world, [](const ChunkRecord &record) { return record.unsaved; })) {
        ChunkRecord &record = world.records.at(position);
        if (auto resident = world.chunks.find(position); resident != world.chunks.end()) {
            save_chunk_of_record(world, record, resident->second);
        } else if (record.kept) {
            // A copy: a save that hands the chunk over lets the kept one go.
            const Chunk kept = *record.kept;
            save_chunk_of_record(world, record, kept);
        } else {
            forget_unsaved(record); // nothing left to save
            drop_if_left(world, position);
        }
    }
    return list_unsaved_files(world);
}

UnsavedChanges count_unsaved_changes(const World &world) {
    UnsavedChanges counted;
    uint64_t latest = 0;
    for (const auto &[position, record] : world.records) {
        if (record.unsaved) {
            ++counted.unsaved;
            if (record.failure >= latest) {
                latest = record.failure;
                counted.problem = record.problem;
            }
        }
        const ChunkFileState &file = record.file;
        if (file.write != 0 && file.write_holds_change && !file.in_kernel &&
            file.waiting_seconds >= CHANGE_WAITING_SECONDS)
            ++counted.waiting;
    }
    return counted;
}

void stop_chunk_writer(World &world) {
    if (!world.writer) return;
    stop_writer_thread(*world.writer);
    take_in_finished_writes(world);
    world.writer.reset();
}

void hold_chunk_writer(World &world, WriterHold hold) {
    if (world.writer) hold_writer_thread(*world.writer, hold);
}

void begin_saving_before_exit(World &world) {
    // A file replaced behind the game's back gets the chunk back; one that is the game's own
    // is not written again.
    for (const auto &[key, chunk] : world.chunks) save_chunk(chunk, world);
    save_unsaved_chunks(world);
    world.tried_at_exit = false;
}

ExitWait continue_saving_before_exit(World &world) {
    take_in_finished_writes(world);
    ExitWait wait;
    for (const auto &[position, record] : world.records) {
        if (record.file.write == 0) continue;
        ++wait.files;
        if (record.file.write_holds_change) ++wait.changes;
    }
    if (world.writer && !is_writer_idle(*world.writer)) return wait;
    take_in_finished_writes(world);
    // A write that failed on its way to the disk has made its chunk unsaved again: one more try.
    if (!world.tried_at_exit && count_unsaved_changes(world).unsaved != 0) {
        world.tried_at_exit = true;
        save_unsaved_chunks(world);
        return continue_saving_before_exit(world);
    }
    wait.finished = true;
    return wait;
}

std::vector<std::string> finish_saving_before_exit(World &world) {
    stop_chunk_writer(world);
    return list_unsaved_files(world);
}

std::vector<UnsavedAtExit> give_up_saving_before_exit(World &world) {
    take_in_finished_writes(world);
    std::vector<UnsavedAtExit> lost;
    for (const auto &[position, record] : world.records) {
        if (record.unsaved) {
            lost.push_back({get_chunk_path(world, position), false});
        } else if (record.file.write != 0 && record.file.write_holds_change) {
            lost.push_back({get_chunk_path(world, position), record.file.in_kernel});
        }
    }
    std::sort(lost.begin(), lost.end(), [](const UnsavedAtExit &a, const UnsavedAtExit &b) { return a.path < b.path; });
    // Its threads may wait for the disk for ever: they are left to the end of the process, and
    // what they use is never freed. So are the world's descriptors: closing a file on a disk
    // that does not answer waits for it too (a FUSE disk's flush), and the writer's thread
    // would go on meanwhile.
    if (world.writer) {
        abandon_writer_threads(*world.writer);
        (void)world.writer.release();
    }
    for (FileDescriptor *held : {&world.dirs.world, &world.dirs.chunks, &world.dirs.lock_file}) held->fd = -1;
    return lost;
}

std::vector<std::string> save_before_exit(World &world) {
    begin_saving_before_exit(world);
    while (!continue_saving_before_exit(world).finished) {
        if (world.writer) {
            // Nothing but the disk is waited for: the writer ends once it has taken every write.
            stop_chunk_writer(world);
        }
    }
    return finish_saving_before_exit(world);
}

} // namespace game
