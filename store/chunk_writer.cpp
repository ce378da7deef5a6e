// The writer's two threads (temporaries, then the durable step), the steps they run, and the
// start-up that finishes what a killed game's writer left undone.
#include "store/chunk_writer.h"

#include "base/format.h"
#include "base/output_queue.h"
#include "store/world_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

namespace game {

namespace {

constexpr mode_t CHUNK_FILE_MODE = 0644; // reduced by the umask

// Why the chunks directory may not be written now, or "": the game writes only into the one
// it opened, and only while the world's "chunks" still leads to it.
std::string check_chunks_dir(const ChunkWrite &write) {
    struct stat info {};
    if (fstatat(write.world_fd, CHUNKS_DIR_NAME, &info, 0) != 0) return std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
    if (info.st_dev != write.chunks_identity.device || info.st_ino != write.chunks_identity.inode) {
        return "the chunks directory was moved or replaced while the game ran";
    }
    return "";
}

// Whether a temporary that was to go is still there (a directory that takes no removal).
bool is_still_there(int dir_fd, const Temporary &temporary) {
    struct stat info {};
    return fstatat(dir_fd, temporary.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_dev == temporary.identity.device && info.st_ino == temporary.identity.inode;
}

// Remembers a temporary that could not be removed, for the chunk's next write to use again.
void keep_stuck_temporary(ChunkWriter *writer, const ChunkWrite &write) {
    if (writer == nullptr || !is_still_there(write.dir_fd, write.temporary)) return;
    const std::lock_guard<std::mutex> lock(writer->mutex);
    writer->stuck_temporaries.insert_or_assign(write.position, write.temporary);
}

// The first half of a write: whether it is needed, whether it may go in, and its temporary.
// Sets `in_kernel`, `skipped` or the problem. Waits for the disk, never for a sync.
void write_chunk_temporary(ChunkWrite &write, ChunkWriter *writer) {
    const std::string name = get_chunk_file_name(write.position);
    if (write.unless_known) {
        struct stat info {};
        if (fstatat(write.dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            get_file_identity(info) == write.known) {
            write.skipped = true;
            return;
        }
    }
    write.problem = check_chunks_dir(write);
    if (!write.problem.empty()) return;
    if (writer != nullptr && writer->abandoned) {
        write.problem = "the game was closed before the disk answered";
        return;
    }
    if (write.move_damaged_aside) {
        const int error = move_aside(write.dir_fd, name, write.moved_to);
        if (error != 0 && error != ENOENT) {
            write.error = error;
            write.problem = format_text("the damaged file there cannot be moved aside (%v)", std::strerror(error));
            return;
        }
        write.damaged_gone = true;
    }
    // A temporary of this chunk that a failed rename could not remove is written again rather
    // than joined by another one that could not be removed either.
    Temporary stuck;
    bool has_stuck = false;
    if (writer != nullptr) {
        const std::lock_guard<std::mutex> lock(writer->mutex);
        if (auto found = writer->stuck_temporaries.find(write.position); found != writer->stuck_temporaries.end()) {
            stuck = std::move(found->second);
            writer->stuck_temporaries.erase(found);
            has_stuck = true;
        }
    }
    int error = ENOENT;
    if (has_stuck) {
        error = rewrite_temporary(write.dir_fd, stuck, write.bytes, write.temporary);
        if (error != 0 && error != ENOENT && error != ESTALE) {
            // Still there and cannot be used: no new one joins it.
            if (writer != nullptr) {
                const std::lock_guard<std::mutex> lock(writer->mutex);
                writer->stuck_temporaries.insert_or_assign(write.position, stuck);
            }
            write.error = error;
            write.problem = std::strerror(error);
            return;
        }
    }
    if (error != 0) error = write_temporary(write.dir_fd, name, write.bytes, CHUNK_FILE_MODE, write.temporary);
    if (error != 0) {
        write.error = error;
        write.problem = std::strerror(error);
        return;
    }
    write.in_kernel = true;
}

#ifndef __EMSCRIPTEN__
// How long the durable step lets writes gather before it syncs them: well under the second in
// which a change is to be on the disk.
constexpr std::chrono::milliseconds WRITER_GATHERING{10};

// The first thread: takes each write as it comes (a player's change before chunks that were
// only generated), writes its temporary and hands it to the durable step.
void run_temporaries_thread(ChunkWriter &writer) {
    std::unique_lock<std::mutex> lock(writer.mutex);
    for (;;) {
        writer.handed.wait(lock, [&] {
            return (writer.stopping && writer.hold != WriterHold::EVERYTHING) ||
                   (!writer.queued.empty() && writer.hold != WriterHold::EVERYTHING);
        });
        if (writer.queued.empty()) break; // stopping, with nothing left
        auto taken = std::find_if(writer.queued.begin(), writer.queued.end(),
                                  [](const std::unique_ptr<ChunkWrite> &write) { return !write->generated; });
        if (taken == writer.queued.end()) taken = writer.queued.begin();
        std::unique_ptr<ChunkWrite> write = std::move(*taken);
        writer.queued.erase(taken);
        writer.writing_temporary = 1;
        lock.unlock();
        write_chunk_temporary(*write, &writer);
        if (write->output_ticket != 0) pass_write_ahead_of_output(write->output_ticket);
        lock.lock();
        if (!write->in_kernel) {
            writer.writing_temporary = 0;
            writer.done.push_back(std::move(write));
            writer.changed.notify_all();
            continue;
        }
        writer.newly_in_kernel.push_back(write->id);
        // An older write of the chunk that still waits for its rename is no longer wanted.
        std::vector<std::unique_ptr<ChunkWrite>> superseded;
        for (auto it = writer.written.begin(); it != writer.written.end();) {
            if ((*it)->position == write->position) {
                superseded.push_back(std::move(*it));
                it = writer.written.erase(it);
            } else {
                ++it;
            }
        }
        writer.written.push_back(std::move(write));
        if (!superseded.empty()) {
            // Still busy with this write until the temporaries it made obsolete are gone: the
            // writer is not idle while one lies beside the chunk files.
            lock.unlock();
            for (const std::unique_ptr<ChunkWrite> &old : superseded) {
                remove_temporary(old->dir_fd, old->temporary);
                old->superseded = true;
            }
            lock.lock();
            for (std::unique_ptr<ChunkWrite> &old : superseded) writer.done.push_back(std::move(old));
        }
        writer.writing_temporary = 0;
        writer.changed.notify_all();
    }
}

// The second thread: gathers what the first has written, syncs and renames it.
void run_durable_thread(ChunkWriter &writer) {
    std::unique_lock<std::mutex> lock(writer.mutex);
    auto nothing_left = [&] {
        return writer.queued.empty() && writer.writing_temporary == 0 && writer.written.empty();
    };
    for (;;) {
        writer.changed.wait(lock, [&] {
            const bool held = writer.hold == WriterHold::DURABLE_STEP || writer.hold == WriterHold::EVERYTHING;
            return (writer.stopping && nothing_left()) || (!writer.written.empty() && !held);
        });
        if (writer.written.empty()) break; // stopping, with nothing left
        // The rest of the frame's writes (a step brings in up to eight chunks) are gathered
        // first: one directory sync for all of them.
        writer.changed.wait_for(lock, WRITER_GATHERING, [&] { return writer.stopping; });
        if (writer.hold == WriterHold::DURABLE_STEP || writer.hold == WriterHold::EVERYTHING) continue;
        std::vector<std::unique_ptr<ChunkWrite>> batch = std::exchange(writer.written, {});
        writer.in_durable_step = batch.size();
        writer.changed.wait(lock, [&] { return writer.hold != WriterHold::IN_DURABLE_STEP; });
        lock.unlock();
        run_durable_step(batch, &writer);
        lock.lock();
        for (std::unique_ptr<ChunkWrite> &write : batch) writer.done.push_back(std::move(write));
        writer.in_durable_step = 0;
        writer.changed.notify_all();
    }
}
#endif

bool is_newer_or_same(const timespec &a, const timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

ChunkWriter::~ChunkWriter() { stop_writer_thread(*this); }

bool start_writer_thread(ChunkWriter &writer) {
#ifdef __EMSCRIPTEN__
    // The browser build has no threads; its file system is in memory and stored by the page.
    (void)writer;
    return false;
#else
    if (writer.temporaries_thread.joinable()) return true;
    writer.stopping = false;
    writer.temporaries_thread = std::thread(run_temporaries_thread, std::ref(writer));
    writer.durable_thread = std::thread(run_durable_thread, std::ref(writer));
    return true;
#endif
}

void queue_chunk_write(ChunkWriter &writer, std::unique_ptr<ChunkWrite> write) {
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        // Not written yet: only the newer bytes are written, in their own turn.
        for (auto it = writer.queued.begin(); it != writer.queued.end(); ++it) {
            if ((*it)->position != write->position) continue;
            // Its lines wait for the newer bytes now.
            write->output_ticket = std::max(write->output_ticket, (*it)->output_ticket);
            (*it)->superseded = true;
            writer.done.push_back(std::move(*it));
            writer.queued.erase(it);
            break;
        }
        writer.queued.push_back(std::move(write));
    }
    // The second thread has nothing new until the first has written the temporary.
    writer.handed.notify_one();
}

std::vector<std::unique_ptr<ChunkWrite>> take_finished_writes(ChunkWriter &writer, std::vector<uint64_t> *in_kernel) {
    std::lock_guard<std::mutex> lock(writer.mutex);
    if (in_kernel != nullptr) {
        in_kernel->insert(in_kernel->end(), writer.newly_in_kernel.begin(), writer.newly_in_kernel.end());
    }
    writer.newly_in_kernel.clear();
    return std::exchange(writer.done, {});
}

bool is_writer_idle(ChunkWriter &writer) {
    std::lock_guard<std::mutex> lock(writer.mutex);
    return writer.queued.empty() && writer.written.empty() && writer.writing_temporary == 0 &&
           writer.in_durable_step == 0;
}

void stop_writer_thread(ChunkWriter &writer) {
    if (!writer.temporaries_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.stopping = true;
        writer.hold = WriterHold::NONE;
        writer.handed.notify_all();
        writer.changed.notify_all();
    }
    writer.temporaries_thread.join();
    writer.durable_thread.join();
}

void abandon_writer_threads(ChunkWriter &writer) {
    writer.abandoned = true;
    if (writer.temporaries_thread.joinable()) writer.temporaries_thread.detach();
    if (writer.durable_thread.joinable()) writer.durable_thread.detach();
}

void hold_writer_thread(ChunkWriter &writer, WriterHold hold) {
    std::lock_guard<std::mutex> lock(writer.mutex);
    writer.hold = hold;
    writer.handed.notify_all();
    writer.changed.notify_all();
}

void wait_for_temporaries(ChunkWriter &writer) {
    std::unique_lock<std::mutex> lock(writer.mutex);
    writer.changed.wait(lock, [&] { return writer.queued.empty() && writer.writing_temporary == 0; });
}

void run_chunk_write(const std::unique_ptr<ChunkWrite> &write, ChunkWriter *writer) {
    write_chunk_temporary(*write, writer);
    if (write->output_ticket != 0) pass_write_ahead_of_output(write->output_ticket);
    if (write->in_kernel) run_durable_step(std::span<const std::unique_ptr<ChunkWrite>>(&write, 1), writer);
}

void run_durable_step(std::span<const std::unique_ptr<ChunkWrite>> writes, ChunkWriter *writer) {
    // Renames into one directory are put on the disk by one sync of it, after the last.
    std::vector<int> renamed_in;
    for (const std::unique_ptr<ChunkWrite> &write : writes) {
        // Left as a temporary, for the next start to finish, as the game said when it ended.
        if (writer != nullptr && writer->abandoned) {
            write->error = ECANCELED;
            write->problem = "the game was closed before the disk answered";
            continue;
        }
        write->error =
            commit_temporary(write->dir_fd, write->temporary, get_chunk_file_name(write->position), write->identity);
        if (write->error != 0) {
            write->problem = std::strerror(write->error);
            keep_stuck_temporary(writer, *write);
        }
        if (write->error == 0 && std::find(renamed_in.begin(), renamed_in.end(), write->dir_fd) == renamed_in.end()) {
            renamed_in.push_back(write->dir_fd);
        }
    }
    for (int dir_fd : renamed_in) {
        const int error = sync_directory(dir_fd);
        if (error == 0) continue;
        // The new names may not be on the disk: the writes count as failed, to be saved again.
        for (const std::unique_ptr<ChunkWrite> &write : writes) {
            if (write->dir_fd == dir_fd && write->error == 0) {
                write->error = error;
                write->problem = std::strerror(error);
            }
        }
    }
}

void finish_leftover_writes(int dir_fd, const std::string &dir_path) {
    const int listed = dup(dir_fd);
    DIR *handle = listed < 0 ? nullptr : fdopendir(listed);
    if (handle == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    // The temporaries of each chunk file, newest first: by their time, then by the counting
    // part of their names for two written in the same clock tick.
    std::map<std::string, std::vector<Temporary>> by_target;
    while (const dirent *entry = readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (!is_temporary_name(name, is_chunk_file_name)) continue;
        struct stat info {};
        // Only what the game itself creates: a regular file with one name, looked at without
        // following links. A hard link to a file is somebody's file.
        if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_nlink != 1) {
            continue;
        }
        by_target[std::string(get_temporary_target(name))].push_back(
            {std::string(name), get_file_identity(info), info.st_mtim});
    }
    closedir(handle);

    bool committed = false;
    for (auto &[target, temporaries] : by_target) {
        std::sort(temporaries.begin(), temporaries.end(), [](const Temporary &a, const Temporary &b) {
            if (a.modified.tv_sec != b.modified.tv_sec || a.modified.tv_nsec != b.modified.tv_nsec) {
                return !is_newer_or_same(b.modified, a.modified);
            }
            return get_temporary_sequence(a.name) > get_temporary_sequence(b.name);
        });
        Vec2i position;
        parse_chunk_file_name(target, position);
        struct stat existing {};
        const bool has_file = fstatat(dir_fd, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        const Temporary *chosen = nullptr;
        for (const Temporary &temporary : temporaries) {
            if (chosen == nullptr) {
                // What a power cut left of a write that never reached the disk (nothing, zeros)
                // is never whole; what a kill left is, as the kernel holds it.
                const ChunkFileRead read = read_chunk_file(dir_fd, temporary.name, position);
                const bool whole = read.verdict == ChunkFileVerdict::WHOLE && read.file_size == CHUNK_FILE_SIZE;
                if (whole && (!has_file || is_newer_or_same(temporary.modified, existing.st_mtim))) {
                    chosen = &temporary;
                    continue;
                }
            }
            remove_temporary(dir_fd, temporary);
        }
        if (chosen == nullptr) continue;
        // Something the game never writes in the chunk's place is kept, as a load would keep it.
        if (has_file && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
            std::string moved_to;
            if (move_aside(dir_fd, target, moved_to) != 0) {
                remove_temporary(dir_fd, *chosen);
                continue;
            }
            report_file_problem(format_text("Chunk file %v/%v is not a regular file: moved it to %v/%v and put "
                                            "the chunk the last game saved in its place",
                                            dir_path, target, dir_path, moved_to));
        }
        // Silent, as the last game's own rename would have been: nothing is lost or wrong.
        FileIdentity identity;
        committed = commit_temporary(dir_fd, *chosen, target, identity) == 0 || committed;
    }
    if (committed) sync_directory(dir_fd);
}

} // namespace game
