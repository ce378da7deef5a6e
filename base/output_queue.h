// The game's own printing, apart from its frames: once started, write_stdout and write_stderr
// hand their text to a queue of each stream that a thread of its own writes out, so that a
// standard output nobody reads (a pager past its screenful, a terminal paused with Ctrl+S, a
// slow pipe) never stops a frame. Without it (the tools, the tests, a browser) the writers
// write at once, as they always did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace game {

// What a stream holds back: at most this many bytes wait for a reader that does not keep up;
// text beyond it is not printed, and counted.
constexpr size_t OUTPUT_QUEUE_MAX_BYTES = 256 * 1024;
// How long a line waits for the write handed ahead of it (hand_write_ahead_of_output), in
// milliseconds, before it is printed all the same: a disk that does not answer holds up no
// output for longer.
constexpr int OUTPUT_HOLD_MAX_MS = 100;

// Starts the queues and their threads (nothing where there are no threads: a browser's console
// never blocks). From now on write_stdout and write_stderr never wait for their reader.
void start_output_queues();
// What standard output's reader has not taken, since the game began: lines dropped because the
// queue was full, and, once finish_output_queues has given up, those still waiting; lines
// waiting now; whether the reader has taken nothing for OUTPUT_STALLED_MS while some wait; and
// whether dropped lines have not been summed up on standard error yet. Never waits.
struct OutputLoss {
    uint64_t dropped_lines = 0;
    uint64_t waiting_lines = 0;
    bool stalled = false;
    bool unsummed = false;
};
// How long a reader may take nothing before the window says so, in milliseconds.
constexpr int OUTPUT_STALLED_MS = 1000;
OutputLoss get_output_loss();
// Waits up to `max_ms` for both queues to be written out; then says once on standard error how
// many lines of standard output could not be printed, if any (and waits for that line up to
// `max_ms` more). The queues' threads are left to the end of the process: a write blocked on a
// reader who never reads ends with it. Text written afterwards is written at once again.
// Returns the loss.
OutputLoss finish_output_queues(int max_ms);

// Ordering between a line and a write the game handed to another thread just before (a
// player's change, handed to the chunk writer): a line queued after it is printed once that
// write has reached the kernel, or after OUTPUT_HOLD_MAX_MS, so that whoever reads "Collected
// Tree ..." knows that the change would outlive a kill. Returns the write's ticket; the other
// thread passes it once the write is in the kernel's hands, or failed. Tickets pass in order.
uint64_t hand_write_ahead_of_output();
void pass_write_ahead_of_output(uint64_t ticket);

// For the stream writers in format.cpp: whether the text went to a queue (false: the caller
// writes it at once).
bool queue_output(int fd, const char *data, size_t size);

} // namespace game
