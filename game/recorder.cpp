// The journal the frames write into, and the recorder's thread, which digests it, compares the
// chunk files first read with their generated form and writes the recording's blocks.
#include "game/recorder.h"

#include "base/digest.h"
#include "platform/platform.h"
#include "store/atomic_file.h"
#include "store/player_file.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace game {
namespace {

// A batch a second: a game killed loses at most its last second of recording.
constexpr uint64_t FRAMES_PER_BATCH = 60;
// A temporary of --record's untouched for this long, and locked by no game, was left by a
// killed one (a game writes its own every second).
constexpr time_t LEFT_TEMPORARY_SECONDS = 10;
#if !defined(__EMSCRIPTEN__)
// More than this waiting for a disk that does not keep up, and the recording stops rather
// than fill the memory.
constexpr size_t MAX_QUEUED_BYTES = size_t{64} << 20;
#endif

// The game's lines reach the tap on the thread that prints them, which is the main thread:
// the journal is the main thread's alone.
bool take_line(void *context, std::string_view text, bool to_stderr) {
    // `context` is the attachment that attach_journal put in the tap. The line goes into the
    // journal first, so a quiet attachment still records it, and false then ends its way to the
    // stream. Otherwise the earlier tap's answer is passed back, or true if there was none.
    const auto *attachment = static_cast<const JournalAttachment *>(context);
    journal_text(*attachment->journal, text, to_stderr);
    if (attachment->listening.quiet) return false;
    // The journal only listens; the tap it took over decides what reaches the stream.
    const OutputTap &before = attachment->previous;
    return before.take == nullptr || before.take(before.context, text, to_stderr);
}

// Adapter between the world's file tap, which knows only an opaque context, and
// journal_chunk_read, which decides whether this read counts as a first one.
void take_chunk_read(void *context, Vec2i position, std::span<const uint8_t> bytes, bool longer) {
    journal_chunk_read(*static_cast<const JournalAttachment *>(context)->journal, position, bytes, longer);
}

void take_chunk_written(void *context, Vec2i position, std::span<const uint8_t> bytes) {
    journal_chunk_written(*static_cast<const JournalAttachment *>(context)->journal, position, bytes);
}

void tell_of_opening(void *context, int chunks_fd, Vec2i position) {
    const JournalListening &listening = static_cast<const JournalAttachment *>(context)->listening;
    if (listening.opening != nullptr) listening.opening(listening.opening_context, chunks_fd, position);
}

// The thread's work on one batch: the blocks it makes, in the order they are written.
std::string write_batch_blocks(Recorder &recorder, RecordingBatch &batch) {
    // The block order is fixed here: the prefix, the chunk files first read, the input, the
    // events, then END. The prefix has to lead, because the first batch carries the recording's
    // start in it.
    std::string out = std::move(batch.prefix);
    for (const FirstRead &read : batch.reads)
        append_block(out, BlockKind::CHUNK_FILE, encode_chunk_file_block(describe_first_read(read, recorder.seed)));
    if (batch.input_count > 0) append_block(out, BlockKind::INPUT, encode_input_block(batch.input_count, batch.input));
    if (!batch.events.empty()) {
        std::vector<RecordedEvent> events;
        events.reserve(batch.events.size());
        // Events are digested in the order they happened, because each one is folded into the
        // running digest that the next starts from. Swapping two of them would change the final
        // value.
        for (JournalEvent &event : batch.events) events.push_back(digest_event(std::move(event), recorder.digest));
        append_block(out, BlockKind::EVENTS, encode_events_block(events, recorder.last_event_frame));
        // The next EVENTS block is encoded against the frame this one ended on, so this line has
        // to come after the encoding above.
        recorder.last_event_frame = events.back().frame;
    }
    if (batch.last) {
        // The main thread leaves this digest at 0. It is filled in after the batch's own events
        // have been folded in, so that END covers the last of them too.
        batch.end.digest = recorder.digest;
        append_block(out, BlockKind::END, encode_end_block(batch.end));
    }
    return out;
}

void write_to_outputs(Recorder &recorder, const std::string &bytes) {
    for (RecordingOutput &output : recorder.outputs) {
        // An error is sticky: an output that failed once gets no more bytes, while the others go
        // on receiving theirs.
        if (output.error != 0 || bytes.empty()) continue;
        output.error = write_fully(output.fd, {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
        if (output.error != 0) {
            // The lock is taken just to add the message, not during the write above, so a slow
            // disk does not hold up the main thread when it queues a batch.
            const std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.failures.push_back(format_text("The recording %v stopped: %v; the game goes on without it%v",
                                                    output.path, std::strerror(output.error),
                                                    output.dir_fd >= 0 ? ", and the file is left as it was" : ""));
        }
    }
}

#if !defined(__EMSCRIPTEN__)
// The bytes a batch keeps waiting: input records, chunk files read and event contents. queue_batch
// adds this figure and the thread subtracts it, so both must measure in the same way.
size_t batch_bytes(const RecordingBatch &batch) {
    size_t size = batch.input.size();
    for (const FirstRead &read : batch.reads) size += read.bytes.size();
    for (const JournalEvent &event : batch.events) size += event.content.size();
    return size;
}

void run_recorder_thread(Recorder &recorder) {
    for (;;) {
        RecordingBatch batch;
        {
            std::unique_lock<std::mutex> lock(recorder.mutex);
            // The wait ends on work or on stopping, and the queue is looked at first afterwards. A
            // stop with three batches waiting therefore still writes all three before the thread
            // reports itself done.
            recorder.changed.wait(lock, [&] { return recorder.stopping || !recorder.queued.empty(); });
            if (recorder.queued.empty()) {
                recorder.thread_done = true;
                // Wakes finish_recording, which may be waiting on this same condition variable for
                // thread_done.
                recorder.changed.notify_all();
                return;
            }
            // Moved out under the lock, then encoded and written without it, so the main thread
            // can queue the next batch in the meantime.
            batch = std::move(recorder.queued.front());
            recorder.queued.pop_front();
        }
        const size_t size = batch_bytes(batch);
        write_to_outputs(recorder, write_batch_blocks(recorder, batch));
        const std::lock_guard<std::mutex> lock(recorder.mutex);
        // The batch counts as waiting until it is written, so one stuck in a write still weighs on
        // the limit. The minimum keeps the unsigned total from wrapping below zero.
        recorder.queued_bytes -= std::min(recorder.queued_bytes, size);
    }
}
#endif

#if defined(__EMSCRIPTEN__)
// No threads in a browser: the batch is written now.
void queue_batch(Recorder &recorder, RecordingBatch batch) {
    // Encoding and writing happen inside the frame here, and there is no queue to bound, so the
    // size limit of the threaded form does not apply.
    write_to_outputs(recorder, write_batch_blocks(recorder, batch));
}
#else
// Hands a batch to the thread, or ends the recording if the backlog would pass the limit. With 60
// MiB waiting, a batch of 5 MiB makes 65, over the 64 allowed: that batch is dropped, while those
// already queued are still written.
void queue_batch(Recorder &recorder, RecordingBatch batch) {
    const size_t size = batch_bytes(batch);
    {
        const std::lock_guard<std::mutex> lock(recorder.mutex);
        if (recorder.queued_bytes + size > MAX_QUEUED_BYTES) {
            recorder.failures.push_back("The game's recording stopped: the disk does not keep up with it; the game "
                                        "goes on without it");
            recorder.active = false;
            // Tells finish_recording that the recording has a missing end even though no write
            // failed, so that a temporary is removed instead of renamed into place.
            recorder.cut_off = true;
            // Input recording has to stop before the buffer is cleared, or later frames would go
            // on appending to a buffer that is no longer handed over.
            end_journal_input(recorder.attachment);
            recorder.input.clear();
            recorder.input_count = 0;
            return;
        }
        recorder.queued_bytes += size;
        recorder.queued.push_back(std::move(batch));
    }
    // Notified after the lock is released, so the woken thread does not at once block on the
    // mutex.
    recorder.changed.notify_one();
}
#endif

// Lines about the recording itself are no part of the game it records.
void say_failures(Recorder &recorder) {
    std::vector<std::string> failures;
    {
        const std::lock_guard<std::mutex> lock(recorder.mutex);
        // The lines are swapped out under the lock and printed without it. Each is therefore said
        // once, and the thread does not wait for the console.
        failures.swap(recorder.failures);
    }
    if (failures.empty()) return;
    // The tap from before the journal is put back while these lines are printed, then the current
    // one returns. After detach_journal the two are the same, which is why `previous` is kept
    // there.
    const OutputTap tap = set_output_tap(recorder.attachment.previous);
    for (const std::string &line : failures) write_stderr(line + "\n");
    set_output_tap(tap);
}

// Empties the input and the journal's two lists into a batch by swapping, without copying their
// contents. The journal's frame, cell and set of known files stay, since they span the whole game
// and not one batch.
RecordingBatch take_batch(Recorder &recorder) {
    RecordingBatch batch;
    batch.input.swap(recorder.input);
    batch.input_count = std::exchange(recorder.input_count, 0);
    batch.reads.swap(recorder.journal.reads);
    batch.events.swap(recorder.journal.events);
    return batch;
}

} // namespace

void attach_journal(JournalAttachment &attachment, Journal &journal, World &world, Vec2i cell,
                    JournalListening listening) {
    attachment.journal = &journal;
    attachment.world = &world;
    attachment.listening = listening;
    // A journal takes nothing down while its frame is 0, so this is what switches it on. It is set
    // before the taps go in, so that their first call is already kept.
    journal.frame = 1;
    journal.cell = cell;
    // Both taps hold the address of `attachment`, so it must not be moved or copied elsewhere
    // while attached.
    attachment.previous = set_output_tap({take_line, &attachment});
    world.file_tap = {take_chunk_read, take_chunk_written, listening.opening != nullptr ? tell_of_opening : nullptr,
                      &attachment};
    if (listening.input != nullptr) rl::RecordInput(listening.input, listening.input_count);
}

void end_journal_input(JournalAttachment &attachment) {
    // The null input pointer marks input that was not recorded or has already ended. The call can
    // therefore be repeated, as happens when a cut-off, finish_recording and detach_journal each
    // make it.
    if (attachment.listening.input == nullptr) return;
    rl::RecordInput(nullptr);
    attachment.listening.input = nullptr;
    attachment.listening.input_count = nullptr;
}

void detach_journal(JournalAttachment &attachment) {
    // A null journal means nothing is attached, so a second call does nothing and does not put an
    // old output tap back.
    if (attachment.journal == nullptr) return;
    end_journal_input(attachment);
    set_output_tap(attachment.previous);
    // Unlike the output tap, the world's file tap is not restored to what it was but simply
    // emptied.
    attachment.world->file_tap = ChunkFileTap{};
    // `previous` stays: lines about the recording itself still go around the journal.
    attachment.journal = nullptr;
    attachment.world = nullptr;
    attachment.listening = JournalListening{};
}

void journal_chunk_read(Journal &journal, Vec2i position, std::span<const uint8_t> bytes, bool longer) {
    // The order of the tests matters. Nothing is noted before the first frame; after that the
    // position is marked as known even when reads are not recorded. A chunk read in frame 5,
    // dropped and read again in frame 90 gives one entry, because the second insert fails.
    if (journal.frame == 0 || !journal.files_known.insert(position).second || !journal.records_reads) return;
    journal.reads.push_back(
        {position, std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size()), longer});
}

void journal_chunk_written(Journal &journal, Vec2i position, std::span<const uint8_t> bytes) {
    if (journal.frame == 0) return;
    // A file the game has written counts as known, so reading it back later is not taken for a
    // first read.
    journal.files_known.insert(position);
    JournalEvent &written = journal.events.emplace_back();
    written.event.frame = journal.frame;
    written.event.kind = EventKind::CHUNK_WRITTEN;
    written.event.position = position;
    // The bytes are copied because they are digested later, on the recorder's thread, when the
    // caller's span may no longer hold them.
    written.content.assign(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

void journal_text(Journal &journal, std::string_view text, bool to_stderr) {
    if (journal.frame == 0) return;
    const EventKind kind = to_stderr ? EventKind::LINE_ERR : EventKind::LINE_OUT;
    // The lines a frame prints one after another (the Space reports: a hundred of them) are
    // one event, digested whole.
    if (!journal.events.empty()) {
        JournalEvent &last = journal.events.back();
        // Only the newest event is extended. A chunk write or a line to the other stream in
        // between starts a new event, which keeps the order in which things happened.
        if (last.event.frame == journal.frame && last.event.kind == kind) {
            last.content += text;
            return;
        }
    }
    JournalEvent &line = journal.events.emplace_back();
    line.event.frame = journal.frame;
    line.event.kind = kind;
    line.content = text;
}

void journal_frame_done(Journal &journal, Vec2i cell) {
    const int64_t dx = cell.x - journal.cell.x;
    const int64_t dy = cell.y - journal.cell.y;
    if (journal.frame > 0 && (dx != 0 || dy != 0)) {
        // A frame moves the player by one cell at most on each axis (D and A cancel out);
        // anything else says so as a step that no frame takes.
        const bool one_step = dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
        // The kind is an offset on a 3 x 3 grid, x major. A step right (1, 0) gives 3 * 2 + 1 = 7,
        // a step up (0, -1) gives 3 * 1 + 0 = 3. Offset 4 is the centre, no movement, so it is
        // free to mark a jump such as (2, 0), whose position is then stored as (0, 0).
        JournalEvent &moved = journal.events.emplace_back();
        moved.event.frame = journal.frame;
        moved.event.kind =
            static_cast<EventKind>(static_cast<int>(EventKind::MOVED_FIRST) + (one_step ? 3 * (dx + 1) + (dy + 1) : 4));
        moved.event.position = one_step ? Vec2i{dx, dy} : Vec2i{0, 0};
    }
    // The cell and the frame advance after the step is noted, so the step belongs to the frame it
    // was made in and the next one is measured from here.
    journal.cell = cell;
    ++journal.frame;
}

RecordedEvent digest_event(JournalEvent &&event, uint64_t &digest) {
    RecordedEvent recorded = std::move(event.event);
    if (recorded.kind == EventKind::CHUNK_WRITTEN || recorded.kind == EventKind::LINE_OUT ||
        recorded.kind == EventKind::LINE_ERR) {
        // The digest covers the whole content, while the text kept for lines is cut at
        // LINE_SHOWN_BYTES. Two long lines that differ only past the cut still get different input
        // to the digest.
        recorded.digest = digest_text(event.content);
        if (recorded.kind != EventKind::CHUNK_WRITTEN) recorded.text = event.content.substr(0, LINE_SHOWN_BYTES);
    }
    // Runs for steps as well, which have no content to digest. It must follow the lines above,
    // since the event is folded in with its own digest and text filled in.
    digest = add_to_digest(digest, recorded);
    return recorded;
}

RecordedChunkFile describe_first_read(const FirstRead &read, int64_t seed) {
    RecordedChunkFile file;
    file.position = read.position;
    // A short file is kept as it is and not compared. Returning here also guarantees that the copy
    // of the first CHUNK_FILE_SIZE bytes further down stays inside the string.
    if (read.bytes.size() < CHUNK_FILE_SIZE) {
        file.held = ChunkFileHeld::SHORT;
        file.bytes.assign(read.bytes.begin(), read.bytes.end());
        return file;
    }
    ChunkBytes generated;
    encode_chunk(generate_chunk(read.position, seed), generated);
    const auto *bytes = reinterpret_cast<const uint8_t *>(read.bytes.data());
    const bool as_generated = std::equal(generated.begin(), generated.end(), bytes);
    if (as_generated) {
        // A file equal to its generated form is recorded without its bytes, since position and
        // seed are enough to make them again.
        file.held = read.longer ? ChunkFileHeld::GENERATED_LONGER : ChunkFileHeld::GENERATED;
    } else {
        file.held = read.longer ? ChunkFileHeld::WHOLE_LONGER : ChunkFileHeld::WHOLE;
        file.bytes.assign(read.bytes.begin(), read.bytes.begin() + CHUNK_FILE_SIZE);
    }
    return file;
}

std::string check_record_path(const std::string &path, bool &refused) {
    return check_output_path(path, {RECORDING_MAGIC, "a Vandrel recording", "record somewhere else"}, refused);
}

// Removes the temporaries beside --record's file `name` in `dir_fd` that killed games left:
// regular files of this user's, untouched for a while, that no game holds locked (a game
// locks its temporary while it writes it). Never follows a link.
void remove_left_temporaries(int dir_fd, const std::string &name, const Temporary &own) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's `dir_fd` stays open.
    const int listed = dup(dir_fd);
    DIR *dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    std::vector<std::string> left;
    while (const dirent *entry = readdir(dir)) {
        const std::string_view found = entry->d_name;
        // Names are gathered first and removed after the directory is closed, so the listing is
        // not changed while it is read. The game's own temporary is already there by now and is
        // skipped by name.
        if (found != own.name && is_temporary_name(found, [](std::string_view) { return true; }) &&
            get_temporary_target(found) == name)
            left.emplace_back(found);
    }
    closedir(dir);
    const time_t now = time(nullptr);
    for (const std::string &temporary : left) {
        struct stat info {};
        // A file changed 9 seconds ago is left alone, one changed 10 seconds ago may go. A time in
        // the future gives a negative age and is left too.
        if (fstatat(dir_fd, temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid() || info.st_nlink != 1 || now - info.st_mtime < LEFT_TEMPORARY_SECONDS)
            continue;
        // O_NONBLOCK keeps the open from hanging if the name has become a pipe since it was looked
        // at.
        const FileDescriptor file(openat(dir_fd, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        // Failing to get the lock means a game still writes the file. Comparing inode and device
        // makes sure that the file locked is the one examined above, and not another put under the
        // same name in between.
        if (file.fd < 0 || flock(file.fd, LOCK_EX | LOCK_NB) != 0 || fstat(file.fd, &opened) != 0 ||
            opened.st_ino != info.st_ino || opened.st_dev != info.st_dev)
            continue;
        unlinkat(dir_fd, temporary.c_str(), 0);
    }
}

std::string open_record_output(const std::string &path, RecordingOutput &output, bool &refused) {
    if (std::string problem = check_record_path(path, refused); !problem.empty()) return problem;
    // The directory is held open from here to the end, so the final rename happens in this
    // directory even if its path comes to lead elsewhere.
    FileDescriptor dir_fd(open(get_directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.fd < 0) return std::strerror(errno);
    output = RecordingOutput{};
    // For "out/a.rec" the slash is at 3 and the name starts at 4. Without a slash rfind gives
    // npos, and npos + 1 wraps to 0, so the whole path is the name.
    output.name = path.substr(path.rfind('/') + 1);
    FileDescriptor file;
    if (const int error = open_temporary(dir_fd.fd, output.name, 0644, output.temporary, file); error != 0)
        return std::strerror(error);
    // Held until the game ends: a later game knows from it that the temporary is in use.
    flock(file.fd, LOCK_EX | LOCK_NB);
    remove_left_temporaries(dir_fd.fd, output.name, output.temporary);
    output.path = path;
    // Ownership of both descriptors passes to `output` only now that nothing can fail any more;
    // the locals are left with -1. finish_recording closes them.
    output.fd = std::exchange(file.fd, -1);
    output.dir_fd = std::exchange(dir_fd.fd, -1);
    return "";
}

int open_flight_recording(const std::string &world_dir, std::string &problem) {
    const std::string last = get_world_file(world_dir, LAST_GAME_FILE);
    const std::string previous = get_world_file(world_dir, PREVIOUS_GAME_FILE);
    struct stat info {};
    // lstat looks at the name itself, so a symlink is seen as one and refused below. If nothing is
    // there, there is no last game to keep and the new file is made directly.
    if (lstat(last.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            problem = format_text("%v is not a file of the game's: this game is not recorded beside the world", last);
            return -1;
        }
        struct stat before {};
        // Checked before the rename, which would otherwise replace whatever non-directory stands
        // at that name.
        if (lstat(previous.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
            problem =
                format_text("%v is not a file of the game's: this game is not recorded beside the world", previous);
            return -1;
        }
        if (rename(last.c_str(), previous.c_str()) != 0) {
            problem = format_text("%v cannot be kept as %v (%v): this game is not recorded beside the world", last,
                                  previous, std::strerror(errno));
            return -1;
        }
    }
    // The name should be free after the rename. O_EXCL makes the open fail if something has
    // appeared there since, instead of writing into it.
    const int fd = open(last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = format_text("%v cannot be made (%v): this game is not recorded beside the world", last,
                              std::strerror(errno));
    }
    return fd;
}

void start_recording(Recorder &recorder, std::vector<RecordingOutput> outputs, std::string_view world_name,
                     int64_t seed) {
    // A recorder is used once per game; a process may play several (tests do).
    recorder.journal = Journal{};
    recorder.input.clear();
    recorder.input_count = 0;
    recorder.queued.clear();
    recorder.queued_bytes = 0;
    recorder.stopping = false;
    recorder.cut_off = false;
    recorder.failures.clear();
    recorder.digest = 0;
    recorder.last_event_frame = 0;
    // Without outputs the recorder stays inactive and starts no thread; finish_recording then
    // returns at once because `outputs` is empty.
    recorder.active = !outputs.empty();
    if (!recorder.active) return;
    recorder.seed = seed;
    recorder.outputs = std::move(outputs);
    recorder.journal.records_reads = true;

    RecordingBatch header;
    header.prefix = encode_recording_start();
    append_block(header.prefix, BlockKind::GAME,
                 encode_game_block(VANDREL_VERSION, world_name, seed, rl::GetInputRecordingVersion()));
#if !defined(__EMSCRIPTEN__)
    // The thread reads the seed and the outputs without the mutex, so they are set before it
    // starts. It works on this very Recorder, which must stay in place while the thread runs.
    recorder.thread = std::thread(run_recorder_thread, std::ref(recorder));
#endif
    queue_batch(recorder, std::move(header));
}

void attach_recording(Recorder &recorder, World &world, Vec2i cell) {
    JournalListening listening;
    // The platform appends straight into the recorder's own buffer and counter, which take_batch
    // empties between frames.
    listening.input = &recorder.input;
    listening.input_count = &recorder.input_count;
    attach_journal(recorder.attachment, recorder.journal, world, cell, listening);
}

void begin_recorded_frame(Recorder &recorder) {
    if (!recorder.active) {
        // Stopped during the game: what the frames take down goes nowhere.
        recorder.journal.reads.clear();
        // After a cut-off the taps stay attached and go on filling these lists, so they are
        // emptied each frame to keep them from growing until the game ends.
        recorder.journal.events.clear();
        return;
    }
    // The records of the frames before are in `input` by now.
    if (recorder.input_count < FRAMES_PER_BATCH) return;
    queue_batch(recorder, take_batch(recorder));
    // Says a cut-off made by the call above at once, and write errors the thread has met since the
    // last batch.
    say_failures(recorder);
}

void finish_recording(Recorder &recorder, uint64_t frames, Vec2i cell, int max_wait_ms) {
    if (recorder.outputs.empty()) return;
    // The input ends with the record in use, which ended the game.
    end_journal_input(recorder.attachment);
    // A recording that was cut off gets no END block. The last batch is queued even if it holds no
    // input or events, since END travels with it, and queueing it can itself hit the limit and cut
    // the recording off.
    if (recorder.active) {
        RecordingBatch batch = take_batch(recorder);
        batch.last = true;
        batch.end = {frames, cell, 0};
        queue_batch(recorder, std::move(batch));
    }
    detach_journal(recorder.attachment);
    {
        const std::lock_guard<std::mutex> lock(recorder.mutex);
        // Set after the last batch is queued: the thread leaves as soon as it finds the queue
        // empty while stopping, and would miss a batch added later.
        recorder.stopping = true;
    }
    recorder.changed.notify_all();
    if (recorder.thread.joinable()) {
        std::unique_lock<std::mutex> lock(recorder.mutex);
        const auto done = [&] { return recorder.thread_done; };
        if (max_wait_ms < 0) {
            recorder.changed.wait(lock, done);
        } else if (!recorder.changed.wait_for(lock, std::chrono::milliseconds(max_wait_ms), done)) {
            // The outputs are neither closed nor cleared on this path, because the detached thread
            // may still be writing to them. The recorder must therefore outlive it, up to the end
            // of the process.
            lock.unlock();
            // Blocked in a write on a disk that does not answer: it ends with the process.
            recorder.thread.detach();
            write_stderr("The game's recording could not be finished: the disk did not take it in time\n");
            recorder.active = false;
            return;
        }
        lock.unlock();
        recorder.thread.join();
    }
    for (RecordingOutput &output : recorder.outputs) {
        // Said already when it happened.
        const bool stopped = output.error != 0;
        // close can report a deferred write error (NFS, quotas).
        if (close(output.fd) != 0 && output.error == 0) output.error = errno;
        if (output.dir_fd < 0) continue;
        // Only a complete recording is renamed over the target; after a write error or a cut-off
        // the temporary is removed and the earlier file stays.
        if (output.error == 0 && !recorder.cut_off) {
            FileIdentity identity;
            output.error = commit_temporary(output.dir_fd, output.temporary, output.name, identity);
            // The directory is synced after the rename, so that the new name itself reaches the
            // disk and not just the file's contents.
            if (output.error == 0) output.error = sync_directory(output.dir_fd);
        } else {
            remove_temporary(output.dir_fd, output.temporary);
        }
        if (output.error != 0 && !stopped) {
            recorder.failures.push_back(format_text("The recording %v could not be written (%v): the file is left as "
                                                    "it was",
                                                    output.path, std::strerror(output.error)));
        } else if (recorder.cut_off) {
            recorder.failures.push_back(
                format_text("The recording %v was not finished: the file is left as it was", output.path));
        }
        close(output.dir_fd);
    }
    say_failures(recorder);
    // With no outputs left, a second call returns at its first line and closes nothing twice.
    recorder.outputs.clear();
    recorder.active = false;
}

} // namespace game
