// The queues of standard output and standard error, each written out by a thread of its own,
// in the order the game wrote them (across both streams, while both readers keep up), bounded,
// and the hold of a line behind the write handed ahead of it.
#include "base/output_queue.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace game {

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

uint64_t count_lines(std::string_view text) {
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Entry {
    std::string text;
    uint64_t order = 0;  // across both streams
    uint64_t ticket = 0; // the write handed ahead of it, 0 for none
    int64_t queued_ns = 0;
};

struct Stream {
    int fd = -1;
    std::condition_variable changed; // for its thread: an entry, or the other stream's progress
    std::deque<Entry> entries;
    size_t bytes = 0;             // in `entries`
    uint64_t queued_lines = 0;    // in `entries`
    uint64_t in_hand_lines = 0;   // in the entry in hand when it was taken
    bool writing = false;         // the thread has an entry in hand
    uint64_t writing_order = 0;   //
    int64_t write_started_ns = 0; // when the piece in hand was handed to write(2)
    std::string left_in_hand;     // what the reader has not taken of the entry in hand
    uint64_t dropped_lines = 0;   // since the start
    uint64_t unsummed_lines = 0;  // dropped and not yet said on standard error
};

struct Queues {
    std::mutex mutex;
    std::condition_variable drained; // for finish_output_queues
    Stream out;
    Stream err;
    bool started = false;
    bool finished = false;
    uint64_t next_order = 1;
    uint64_t handed_ticket = 0;
    uint64_t passed_ticket = 0; // passed by the other thread, or given up on
};

// Never destroyed: its threads may be blocked in a write when the process ends.
Queues &queues() {
    static Queues *instance = [] {
        auto *made = new Queues;
        made->out.fd = 1;
        made->err.fd = 2;
        return made;
    }();
    return *instance;
}

void notify_all_of(Queues &q) {
    q.out.changed.notify_one();
    q.err.changed.notify_one();
    q.drained.notify_all();
}

std::string summing_up(uint64_t lines) {
    return "Standard output was not read fast enough: " + std::to_string(lines) + " line" + (lines == 1 ? "" : "s") +
           " could not be printed\n";
}

void push(Queues &q, Stream &stream, std::string text) {
    stream.bytes += text.size();
    stream.queued_lines += count_lines(text);
    stream.entries.push_back({std::move(text), q.next_order++, q.handed_ticket, monotonic_ns()});
}

#ifndef __EMSCRIPTEN__
// A stream's reader that has not taken a write for this long (in nanoseconds) no longer holds
// up the other stream: lines of standard error still come out beside a stopped standard output.
constexpr int64_t STALLED_NS = 50'000'000;
// Bytes handed to write(2) at once, so that what is left of a text stays known for the count.
constexpr size_t WRITE_PIECE = 4096;

// Whether the head of `stream` may be written now; if not, `wait_ns` is set to how long to wait
// at most before asking again.
bool is_ready(Queues &q, Stream &stream, Stream &other, int64_t now, int64_t &wait_ns) {
    const Entry &head = stream.entries.front();
    if (head.ticket > q.passed_ticket) {
        const int64_t held = now - head.queued_ns;
        if (held < OUTPUT_HOLD_MAX_MS * NS_PER_MS) {
            wait_ns = OUTPUT_HOLD_MAX_MS * NS_PER_MS - held;
            return false;
        }
        // A disk that does not answer: the lines go on without it.
        q.passed_ticket = head.ticket;
    }
    const bool other_earlier = (!other.entries.empty() && other.entries.front().order < head.order) ||
                               (other.writing && other.writing_order < head.order);
    if (!other_earlier) return true;
    if (other.writing && now - other.write_started_ns >= STALLED_NS) return true;
    wait_ns = STALLED_NS;
    return false;
}

void run_stream(Stream &stream, Stream &other) {
    Queues &q = queues();
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (stream.entries.empty()) {
            stream.changed.wait(lock);
            continue;
        }
        int64_t wait_ns = 0;
        if (!is_ready(q, stream, other, monotonic_ns(), wait_ns)) {
            stream.changed.wait_for(lock, std::chrono::nanoseconds(wait_ns));
            continue;
        }
        Entry entry = std::move(stream.entries.front());
        stream.entries.pop_front();
        stream.bytes -= entry.text.size();
        stream.in_hand_lines = count_lines(entry.text);
        stream.queued_lines -= stream.in_hand_lines;
        stream.writing = true;
        stream.writing_order = entry.order;
        stream.left_in_hand = std::move(entry.text);
        while (!stream.left_in_hand.empty()) {
            const size_t size = std::min(stream.left_in_hand.size(), WRITE_PIECE);
            std::string piece = stream.left_in_hand.substr(0, size);
            stream.write_started_ns = monotonic_ns();
            lock.unlock();
            ssize_t written = write(stream.fd, piece.data(), piece.size());
            const int error = written < 0 ? errno : 0;
            if (error == EAGAIN) {
                // A descriptor that someone else made non-blocking: wait for room instead.
                pollfd room{stream.fd, POLLOUT, 0};
                poll(&room, 1, -1);
            }
            lock.lock();
            if (error == EINTR || error == EAGAIN) continue;
            // A reader that went away (`vandrel | head -1`) or any other failure: the text is
            // lost, as it was when the game wrote it itself.
            if (written <= 0) {
                stream.left_in_hand.clear();
                break;
            }
            stream.left_in_hand.erase(0, static_cast<size_t>(written));
        }
        stream.writing = false;
        stream.in_hand_lines = 0;
        other.changed.notify_one();
        if (stream.entries.empty()) q.drained.notify_all();
        // Caught up after it had to drop lines: said once, with how many.
        if (stream.fd == 1 && stream.entries.empty() && stream.unsummed_lines > 0 && !q.finished) {
            push(q, q.err, summing_up(stream.unsummed_lines));
            stream.unsummed_lines = 0;
            q.err.changed.notify_one();
        }
    }
}

#endif

uint64_t lines_waiting(const Stream &stream) {
    uint64_t lines = count_lines(stream.left_in_hand);
    for (const Entry &entry : stream.entries) lines += count_lines(entry.text);
    return lines;
}

} // namespace

void start_output_queues() {
#ifndef __EMSCRIPTEN__
    Queues &q = queues();
    const std::lock_guard<std::mutex> lock(q.mutex);
    if (q.started) return;
    q.started = true;
    std::thread(run_stream, std::ref(q.out), std::ref(q.err)).detach();
    std::thread(run_stream, std::ref(q.err), std::ref(q.out)).detach();
#endif
}

OutputLoss get_output_loss() {
    Queues &q = queues();
    const std::lock_guard<std::mutex> lock(q.mutex);
    const bool stalled =
        q.out.writing && monotonic_ns() - q.out.write_started_ns >= int64_t{OUTPUT_STALLED_MS} * NS_PER_MS;
    return {q.out.dropped_lines, q.out.queued_lines + q.out.in_hand_lines, stalled, q.out.unsummed_lines > 0};
}

OutputLoss finish_output_queues(int max_ms) {
    Queues &q = queues();
    std::unique_lock<std::mutex> lock(q.mutex);
    if (!q.started || q.finished) return {q.out.dropped_lines, 0, false, false};
    auto drained = [&] { return q.out.entries.empty() && !q.out.writing && q.err.entries.empty() && !q.err.writing; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    q.drained.wait_until(lock, deadline, drained);
    q.finished = true;
    // What standard output still holds will not be printed: said on standard error, once.
    const uint64_t out_left = lines_waiting(q.out);
    q.out.dropped_lines += out_left;
    q.out.unsummed_lines += out_left;
    q.out.entries.clear();
    q.out.bytes = 0;
    q.out.queued_lines = 0;
    if (q.out.unsummed_lines > 0) {
        push(q, q.err, summing_up(q.out.unsummed_lines));
        q.out.unsummed_lines = 0;
        notify_all_of(q);
        q.drained.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms),
                             [&] { return q.err.entries.empty() && !q.err.writing; });
    }
    return {q.out.dropped_lines, 0, false, false};
}

uint64_t hand_write_ahead_of_output() {
    Queues &q = queues();
    const std::lock_guard<std::mutex> lock(q.mutex);
    return ++q.handed_ticket;
}

void pass_write_ahead_of_output(uint64_t ticket) {
    Queues &q = queues();
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        q.passed_ticket = std::max(q.passed_ticket, ticket);
    }
    notify_all_of(q);
}

bool queue_output(int fd, const char *data, size_t size) {
    Queues &q = queues();
    Stream &stream = fd == 2 ? q.err : q.out;
    {
        const std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.started || q.finished) return false;
        const std::string_view text(data, size);
        if (stream.bytes + size > OUTPUT_QUEUE_MAX_BYTES) {
            // The reader is far behind: the newest text waits no longer, it is counted instead.
            const uint64_t lines = std::max<uint64_t>(count_lines(text), 1);
            stream.dropped_lines += lines;
            if (fd == 1) stream.unsummed_lines += lines;
            return true;
        }
        push(q, stream, std::string(text));
    }
    // Only the stream's own thread has anything new to do.
    stream.changed.notify_one();
    return true;
}

} // namespace game
