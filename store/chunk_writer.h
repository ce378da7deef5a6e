// Chunk files on their way to the disk, apart from the frame. A save hands the chunk's bytes
// to the writer whole; the writer's first thread checks that the chunks directory is still
// the world's (and, for bytes the file had already, whether it still has them), writes the
// temporary beside the chunk's file at once (then the bytes are in the kernel's hands: a
// killed game loses nothing, start-up finishes the job) and hands it to the second thread,
// whose durable step syncs the temporary's data, renames it over the chunk's file and syncs
// the directory, so that every chunk file reaches its name whole and on the disk. No frame
// waits for either, and a sync that takes long holds up no temporary. Without threads (the
// browser, most tests) a save runs every step at once. Knows chunk files and directories,
// not the world store.
#pragma once

#include "base/math.h"
#include "store/atomic_file.h"
#include "store/chunk_file.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace game {

// One chunk file on its way to the disk.
struct ChunkWrite {
    uint64_t id = 0; // counts up within a world: the latest write of a chunk has the highest
    Vec2i position;
    ChunkBytes bytes{};     // kept until the write is on the disk, in case it never gets there
    bool generated = false; // the chunk as generated: nothing of the player's is in it
    // Bytes the file already had: written only when the file at the chunk's name is no longer
    // `known` (another program replaced or rewrote it).
    bool unless_known = false;
    FileIdentity known;
    // A damaged file in the chunk's place that could not be moved aside when it was read: it
    // is moved aside first, and the chunk written only once it is.
    bool move_damaged_aside = false;
    int world_fd = -1; // the world's directory, whose "chunks" must still lead to `dir_fd`
    int dir_fd = -1;   // the chunks directory, held open by the world
    FileIdentity chunks_identity;
    uint64_t output_ticket = 0; // lines printed after this change wait for its temporary
    Temporary temporary;

    // What became of it, for the main thread. `problem`, when the write failed, says why in
    // the game's words (`error` the errno, when there is one).
    bool in_kernel = false;  // the temporary is written
    bool skipped = false;    // unless_known, and the file was still the known one
    bool superseded = false; // a newer write of the chunk took its place before its rename
    int error = 0;
    std::string problem;
    bool damaged_gone = false; // move_damaged_aside, and no damaged file is in the chunk's place now
    std::string moved_to;      // where the damaged file went, when it was moved
    FileIdentity identity;     // the file's at its name, once renamed
};

// For tests: where the writer stops taking writes.
enum class WriterHold {
    NONE,
    EVERYTHING,      // no write is taken: each stays queued, its temporary unwritten
    DURABLE_STEP,    // temporaries are written, but none is synced and renamed
    IN_DURABLE_STEP, // the durable step takes its writes and waits before it commits them
};

// The writer's two threads and the writes between them. The main thread only ever holds
// `mutex` for a moment (writes are handed over by pointer: nothing is copied under it); neither
// thread holds it while it waits for the disk.
struct ChunkWriter {
    std::mutex mutex;
    std::condition_variable handed;                   // for the first thread alone: a write was handed over
    std::condition_variable changed;                  // for the second thread and those who wait for the writer
    std::deque<std::unique_ptr<ChunkWrite>> queued;   // handed over, the temporary not written
    std::vector<std::unique_ptr<ChunkWrite>> written; // temporaries written, for the durable step
    std::vector<std::unique_ptr<ChunkWrite>> done;    // on the disk, skipped or failed
    std::vector<uint64_t> newly_in_kernel;            // ids whose temporary was written, for the main thread
    // Temporaries that could not be removed after a failed rename (a directory that only takes
    // new names, chattr +a): the next write of the chunk writes into its own again.
    std::unordered_map<Vec2i, Temporary, Vec2iHash> stuck_temporaries;
    size_t writing_temporary = 0; // the first thread busy with a write, obsolete temporaries removed too
    size_t in_durable_step = 0;   // taken by the second thread
    bool stopping = false;
    // Given up on (abandon_writer_threads): a thread that the disk lets go of starts nothing more.
    std::atomic<bool> abandoned{false};
    WriterHold hold = WriterHold::NONE;
    std::thread temporaries_thread;
    std::thread durable_thread;

    ~ChunkWriter(); // waits for every write, as stop_writer_thread does
};

// Starts the threads. Returns false, and starts nothing, where the game has no threads (the
// browser): the caller then runs the writer's steps itself (run_chunk_write).
bool start_writer_thread(ChunkWriter &writer);
// Hands a write to the threads. A queued write of the same chunk whose temporary is not
// written yet is dropped for it. Never waits for the disk.
void queue_chunk_write(ChunkWriter &writer, std::unique_ptr<ChunkWrite> write);
// The news since the last call: the ids of writes whose temporary has been written, and the
// writes that are done, in the order they were done. Never waits.
std::vector<std::unique_ptr<ChunkWrite>> take_finished_writes(ChunkWriter &writer,
                                                              std::vector<uint64_t> *in_kernel = nullptr);
// Whether every write handed over is done (and taken or waiting in `done`). Never waits.
bool is_writer_idle(ChunkWriter &writer);
// Waits until every write is done, and ends the threads.
void stop_writer_thread(ChunkWriter &writer);
// Leaves the threads to the end of the process, whatever they wait for (a disk that does not
// answer): should the disk answer before the process ends, they write and rename nothing more,
// so that the chunk files the game named as left behind are so. `writer` must never be
// destroyed then. Never waits.
void abandon_writer_threads(ChunkWriter &writer);
// For tests: where the threads stop taking writes.
void hold_writer_thread(ChunkWriter &writer, WriterHold hold);
// For tests: waits until every write handed over has its temporary written or has failed
// (unless held from it).
void wait_for_temporaries(ChunkWriter &writer);

// Every step of one write at once, as the threads do them: the checks, the temporary, and for
// one that is in the kernel's hands the durable step. Waits for the disk.
void run_chunk_write(const std::unique_ptr<ChunkWrite> &write, ChunkWriter *writer = nullptr);

// The durable step: commits each write's temporary over its chunk's file, then syncs the
// directory once; sets each write's error or identity. Waits for the disk. This is the one
// place where a platform would put its chunk files somewhere durable in another way: in the
// browser, where it runs within the save, the page stores each file renamed here in IndexedDB
// at the end of the frame (platform/web/vandrel_storage.js watches the renames).
void run_durable_step(std::span<const std::unique_ptr<ChunkWrite>> writes, ChunkWriter *writer = nullptr);

// At start-up, once the world is the game's: a save that a killed game left undone is
// finished, when its temporary is whole, holds its chunk and is at least as new as the
// chunk's file; every other temporary of the game's own shape (a regular file with no other
// name) is removed. Symlinks, directories and every other name are left alone. A thing that
// is no file in the chunk's place is set aside first, with a line naming it as
// `dir_path`/name. Waits for the disk.
void finish_leftover_writes(int dir_fd, const std::string &dir_path);

} // namespace game
