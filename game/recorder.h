// Recording a game as it is played: the journal that the frames write into (the chunk files
// the game first read, every chunk file written, every line printed, the player's steps), and
// the recorder that turns it into a recording file (recording.h) once a second on a thread of
// its own, so that no frame waits for a disk or digests anything. The desktop game always
// keeps one beside its world (the flight recorder), and --record=FILE writes the same to FILE.
// A replay (replay.h) keeps the same journal to compare with the recording.
#pragma once

#include "base/format.h"
#include "base/math.h"
#include "game/recording.h"
#include "store/atomic_file.h"
#include "store/world.h"
#include "store/world_layout.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace game {

// A chunk file the game read before it wrote it itself in this game: its first bytes (at most
// CHUNK_FILE_SIZE), whether the file was longer, for the recorder to compare with the chunk
// as generated.
struct FirstRead {
    Vec2i position;
    std::string bytes;
    bool longer = false;
};

// Something the game did, not yet digested: the bytes of a chunk file or the text of a line.
struct JournalEvent {
    RecordedEvent event;
    std::string content;
};

// What the frames did since it was last taken (main thread only). Nothing is taken down
// before the first frame or while `frame` is 0.
struct Journal {
    uint64_t frame = 0;           // the frame in progress, from 1; 0 before the first
    bool records_reads = false;   // a recording keeps the first reads; a replay has no use for them
    std::vector<FirstRead> reads; // in order
    std::vector<JournalEvent> events;
    std::unordered_set<Vec2i, Vec2iHash> files_known; // read or written in this game
    Vec2i cell;                                       // the player's cell after the last frame
};

// How a journal listens to a game, besides the lines it prints and the chunk files its world
// reads and writes, which every journal hears.
struct JournalListening {
    bool quiet = false; // the lines reach the journal alone, no stream (a headless replay)
    // A recording's: every frame's input record, appended to *input and counted in *input_count.
    std::string *input = nullptr;
    size_t *input_count = nullptr;
    // A replay's: told just before the world looks for a chunk's file in its chunks directory.
    void (*opening)(void *context, int chunks_fd, Vec2i position) = nullptr;
    void *opening_context = nullptr;
};

// A journal attached to a game, and what it took over: the output tap the lines passed through
// before (they pass on through it), and the world's chunk file tap.
struct JournalAttachment {
    Journal *journal = nullptr;
    World *world = nullptr;
    JournalListening listening;
    OutputTap previous;
};

// The one place a journal is attached to a game, the game's own recording's and a replay's:
// the journal begins with the first frame and the player at `cell`, and from now on hears
// every line the game prints, every chunk file `world` reads and writes, and what `listening`
// asks for. Call it once the world is the game's, just before the first frame; `attachment`
// must live until detach_journal.
void attach_journal(JournalAttachment &attachment, Journal &journal, World &world, Vec2i cell,
                    JournalListening listening = {});
// The game's recorded input ends here, the record in use the last one: what comes after (the
// end's wait for the disk) is no part of the game. Its lines and chunk files still reach the
// journal.
void end_journal_input(JournalAttachment &attachment);
// Lets the game go: its lines pass through the output tap from before again, and its world
// tells no journal of its chunk files.
void detach_journal(JournalAttachment &attachment);

// The store's and the formatter's news, into the journal.
void journal_chunk_read(Journal &journal, Vec2i position, std::span<const uint8_t> bytes, bool longer);
void journal_chunk_written(Journal &journal, Vec2i position, std::span<const uint8_t> bytes);
void journal_text(Journal &journal, std::string_view text, bool to_stderr);
// A frame is over: the player's step in it, if any, and the next frame begins.
void journal_frame_done(Journal &journal, Vec2i cell);

// The event with its digest and shown text filled in, and the running digest after it.
RecordedEvent digest_event(JournalEvent &&event, uint64_t &digest);
// What a first read found, against the chunk generated from `seed`.
RecordedChunkFile describe_first_read(const FirstRead &read, int64_t seed);

// One second of the game, handed to the recorder's thread.
struct RecordingBatch {
    std::string prefix; // bytes that go first (the file's start and GAME block)
    std::string input;  // input records
    size_t input_count = 0;
    std::vector<FirstRead> reads;
    std::vector<JournalEvent> events;
    bool last = false; // with the END block
    RecordedEnd end;   // frames and cell; the digest is the thread's
};

// A file the recording goes to.
struct RecordingOutput {
    int fd = -1;
    std::string path; // as the player sees it, for messages
    int error = 0;    // the errno of the write that failed; nothing more is written then
    // --record's file is replaced only whole: the recording goes to `temporary` in the
    // directory `dir_fd`, renamed over `name` there once it is complete, so that a game that
    // fails at any point leaves an earlier file as it was. -1 for a file written in place
    // (the flight recorder's, which a killed game leaves readable up to its last second).
    int dir_fd = -1;
    Temporary temporary;
    std::string name;
};

struct Recorder {
    bool active = false;
    int64_t seed = 0;
    Journal journal;
    std::string input;      // RecordInput's records since the last batch
    size_t input_count = 0; // records in `input`, as the platform counts them
    JournalAttachment attachment;

    // The thread's side; `mutex` guards the queue, the failures and `done`.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<RecordingBatch> queued;
    size_t queued_bytes = 0; // of chunk files and input, to bound a stalled disk's backlog
    bool stopping = false;
    bool cut_off = false;                 // the recording stopped before the game's end (a disk that did not keep up)
    std::vector<RecordingOutput> outputs; // written by the thread only, once started
    std::vector<std::string> failures;    // said by the main thread, once each
    std::thread thread;
    bool thread_done = false;      // the thread has written everything and ended
    uint64_t digest = 0;           // thread only
    uint64_t last_event_frame = 0; // thread only
};

// Whether --record may write into `path`: a new name or an earlier recording (told by its
// first bytes), in an existing directory outside every world's directory. Opens nothing for
// writing. Returns "" or why not, with `refused` whether the name itself cannot be used (a
// symlink, a directory or other file that is no recording, a place inside a world).
std::string check_record_path(const std::string &path, bool &refused);
// --record's output, once the world is the game's: `path` checked again, and a temporary
// beside it that the recording is written to. Returns "" and fills `output`, or why not, as
// check_record_path does.
std::string open_record_output(const std::string &path, RecordingOutput &output, bool &refused);
// The flight recorder of a world the game holds: its last game becomes the previous one, and
// this game's file is made. Returns the descriptor, or -1 when the world keeps none this time
// (said in `problem`; something that is not the game's file at one of the names is left alone).
int open_flight_recording(const std::string &world_dir, std::string &problem);

// Starts recording the game into the outputs (descriptors the recorder closes at the end):
// the thread that writes once a second, and its first block; then attach_recording hears the
// game. Call it before the first frame, with the window open.
void start_recording(Recorder &recorder, std::vector<RecordingOutput> outputs, std::string_view world_name,
                     int64_t seed);
// Attaches the recorder's journal to the game (attach_journal), with the input records.
void attach_recording(Recorder &recorder, World &world, Vec2i cell);
// At the start of every frame: counts it, and once a second hands the second to the thread.
// Says on standard error (outside the recording) when an output stopped.
void begin_recorded_frame(Recorder &recorder);
// After shutdown: the journal detached, the last records, the END block with `frames` and
// `cell`, and the wait for the thread to write them, for at most `max_wait_ms` (negative: no
// limit): a disk that does not answer keeps the thread, which is left to the end of the
// process, with a line on standard error, and leaves --record's file as it was. Closes the outputs once written; a
// whole recording replaces --record's file (synced, then renamed over it), any other leaves
// the file as it was and says so.
void finish_recording(Recorder &recorder, uint64_t frames, Vec2i cell, int max_wait_ms = -1);

} // namespace game
