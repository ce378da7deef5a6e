// The writer thread of chunk files, the durable step it runs, and the start-up that finishes
// what a killed game's writer left undone.
#include "store/chunk_writer.h"

#include "base/format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace game {

namespace {

#ifndef __EMSCRIPTEN__
// How long the writer lets writes gather before it syncs them: well under the second in
// which a change is to be on the disk.
constexpr std::chrono::milliseconds WRITER_GATHERING{10};

// Takes whatever is queued, runs its durable step without the lock, hands it back; ends once
// asked to and nothing is left.
void run_writer(ChunkWriter &writer) {
    std::unique_lock<std::mutex> lock(writer.mutex);
    for (;;) {
        writer.changed.wait(lock, [&] { return writer.stopping || (!writer.queued.empty() && !writer.held); });
        if (writer.queued.empty()) break; // stopping, with nothing left
        // The rest of the frame's writes (a step brings in up to eight chunks) are gathered
        // first: one directory sync for all of them, and no sync while the frame still makes
        // files in the same directory.
        writer.changed.wait_for(lock, WRITER_GATHERING, [&] { return writer.stopping; });
        if (writer.held) continue;
        std::vector<std::unique_ptr<ChunkWrite>> batch(std::make_move_iterator(writer.queued.begin()),
                                                       std::make_move_iterator(writer.queued.end()));
        writer.queued.clear();
        writer.busy = batch.size();
        lock.unlock();
        run_durable_step(batch);
        lock.lock();
        for (std::unique_ptr<ChunkWrite> &write : batch) writer.done.push_back(std::move(write));
        writer.busy = 0;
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
    if (writer.thread.joinable()) return true;
    writer.stopping = false;
    writer.thread = std::thread(run_writer, std::ref(writer));
    return true;
#endif
}

void queue_chunk_write(ChunkWriter &writer, std::unique_ptr<ChunkWrite> write) {
    std::vector<std::unique_ptr<ChunkWrite>> dropped;
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        std::deque<std::unique_ptr<ChunkWrite>> kept;
        for (std::unique_ptr<ChunkWrite> &queued : writer.queued) {
            if (queued->position == write->position) {
                dropped.push_back(std::move(queued));
            } else {
                kept.push_back(std::move(queued));
            }
        }
        writer.queued = std::move(kept);
    }
    // Removed before the new write can be renamed, so that a game killed in between leaves
    // the newer temporary, never an older one beside a newer file.
    for (const std::unique_ptr<ChunkWrite> &old : dropped) remove_temporary(old->dir_fd, old->temporary);
    std::lock_guard<std::mutex> lock(writer.mutex);
    writer.queued.push_back(std::move(write));
    writer.changed.notify_all();
}

std::vector<std::unique_ptr<ChunkWrite>> take_finished_writes(ChunkWriter &writer) {
    std::lock_guard<std::mutex> lock(writer.mutex);
    return std::exchange(writer.done, {});
}

void stop_writer_thread(ChunkWriter &writer) {
    if (!writer.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.stopping = true;
        writer.held = false;
        writer.changed.notify_all();
    }
    writer.thread.join();
}

void hold_writer_thread(ChunkWriter &writer, bool held) {
    std::lock_guard<std::mutex> lock(writer.mutex);
    writer.held = held;
    writer.changed.notify_all();
}

void run_durable_step(std::span<const std::unique_ptr<ChunkWrite>> writes) {
    // Renames into one directory are put on the disk by one sync of it, after the last.
    std::vector<int> renamed_in;
    for (const std::unique_ptr<ChunkWrite> &write : writes) {
        write->error =
            commit_temporary(write->dir_fd, write->temporary, get_chunk_file_name(write->position), write->identity);
        if (write->error == 0 && std::find(renamed_in.begin(), renamed_in.end(), write->dir_fd) == renamed_in.end()) {
            renamed_in.push_back(write->dir_fd);
        }
    }
    for (int dir_fd : renamed_in) {
        const int error = sync_directory(dir_fd);
        if (error == 0) continue;
        // The new names may not be on the disk: the writes count as failed, to be saved again.
        for (const std::unique_ptr<ChunkWrite> &write : writes) {
            if (write->dir_fd == dir_fd && write->error == 0) write->error = error;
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
