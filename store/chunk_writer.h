// The durable step of chunk files, apart from the frame. A save writes the chunk's bytes to a
// temporary beside its file at once (then they are in the kernel's hands: a killed game
// loses nothing, start-up finishes the job); the durable step syncs the temporary's data,
// renames it over the chunk's file and syncs the directory, so that every chunk file reaches
// its name whole and on the disk. The desktop game runs that step on a writer thread of its
// own, so that no frame waits for the disk; without one (the browser, most tests) the save
// runs it at once. Knows chunk files and directories, not the world store.
#pragma once

#include "base/math.h"
#include "store/atomic_file.h"
#include "store/chunk_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace game {

// One chunk file on its way to the disk.
struct ChunkWrite {
    uint64_t id = 0; // counts up within a world: the latest write of a chunk has the highest
    Vec2i position;
    ChunkBytes bytes{};     // kept until the write is on the disk, in case it never gets there
    bool generated = false; // the chunk as generated: nothing of the player's is in it
    int dir_fd = -1;        // the chunks directory, held open by the world
    Temporary temporary;
    // Once done: 0, or the errno of the step that failed; and the file's identity at its name.
    int error = 0;
    FileIdentity identity;
};

// The writer thread and the writes waiting for it. The main thread only ever holds `mutex`
// for a moment (writes are handed over by pointer: nothing is copied under it); the thread
// never holds it while it waits for the disk.
struct ChunkWriter {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<ChunkWrite>> queued; // not yet taken by the thread
    std::vector<std::unique_ptr<ChunkWrite>> done;  // on the disk or failed, for the main thread
    size_t busy = 0;                                // taken by the thread and not yet done
    bool stopping = false;
    bool held = false; // for tests: the thread takes nothing while held
    std::thread thread;

    ~ChunkWriter(); // waits for every queued write, as stop_writer_thread does
};

// Starts the thread. Returns false, and starts nothing, where the game has no threads (the
// browser): the caller then runs the durable step itself.
bool start_writer_thread(ChunkWriter &writer);
// Hands a write whose temporary is written to the thread. A queued write of the same chunk
// that the thread has not taken yet is dropped and its temporary removed first, so that the
// newest temporary of a chunk is always the last one left. Never waits for the disk.
void queue_chunk_write(ChunkWriter &writer, std::unique_ptr<ChunkWrite> write);
// The writes done since the last call, in the order they were queued. Never waits.
std::vector<std::unique_ptr<ChunkWrite>> take_finished_writes(ChunkWriter &writer);
// Waits until every queued write is done, and ends the thread.
void stop_writer_thread(ChunkWriter &writer);
// For tests: while held, the thread takes no queued write.
void hold_writer_thread(ChunkWriter &writer, bool held);

// The durable step: commits each write's temporary over its chunk's file, then syncs the
// directory once; sets each write's error or identity. Waits for the disk. This is the one
// place where a platform would put its chunk files somewhere durable in another way: in the
// browser, where it runs within the save, the page stores each file renamed here in IndexedDB
// at the end of the frame (platform/web/vandrel_storage.js watches the renames).
void run_durable_step(std::span<const std::unique_ptr<ChunkWrite>> writes);

// At start-up, once the world is the game's: a save that a killed game left undone is
// finished, when its temporary is whole, holds its chunk and is at least as new as the
// chunk's file; every other temporary of the game's own shape (a regular file with no other
// name) is removed. Symlinks, directories and every other name are left alone. A thing that
// is no file in the chunk's place is set aside first, with a line naming it as
// `dir_path`/name. Waits for the disk.
void finish_leftover_writes(int dir_fd, const std::string &dir_path);

} // namespace game
