// The `map` command: a region of chunks rendered one pixel a cell, generated on several
// threads at once (chunks are pure functions of position and seed, so any order gives
// the same picture), then written as a PNG with libpng.
#include "tools/terrain_tool.h"

#include "base/format.h"
#include "terrain/terrain.h"
#include "terrain/tiles.h"

#include <png.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace game::terrain_tool {

namespace {

constexpr Color EMPTY_GROUND_COLOR{40, 40, 40, 255}; // nothing_tile's own tint is black
constexpr int64_t PROGRESS_BAR_MIN_CHUNKS = 256;     // smaller maps finish before a bar helps
constexpr int PROGRESS_BAR_WIDTH = 40;               // characters

// Pixels as RGB bytes, row by row; row 0 is the smallest cell y, as on screen.
struct Picture {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgb;
};

void put_pixel(Picture &picture, int64_t px, int64_t py, Color color) {
    uint8_t *pixel = picture.rgb.data() + (py * picture.width + px) * 3;
    pixel[0] = color.r;
    pixel[1] = color.g;
    pixel[2] = color.b;
}

void render_chunk(const MapRequest &request, Vec2i chunk_position, Picture &picture) {
    const int64_t left = (chunk_position.x - request.from.x) * CHUNK_SIZE;
    const int64_t top = (chunk_position.y - request.from.y) * CHUNK_SIZE;
    if (request.biomes) {
        for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
            for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
                const Biome biome =
                    get_biome_type(chunk_position.x * CHUNK_SIZE + i, chunk_position.y * CHUNK_SIZE + j, request.seed);
                put_pixel(picture, left + i, top + j, biome.color);
            }
        }
        return;
    }
    const Chunk chunk = generate_chunk(chunk_position, request.seed);
    for (int64_t i = 0; i < CHUNK_SIZE; ++i) {
        for (int64_t j = 0; j < CHUNK_SIZE; ++j) {
            const Tile &tile = chunk.tiles[i][j];
            put_pixel(picture, left + i, top + j, tile.type == TileType::NOTHING ? EMPTY_GROUND_COLOR : tile.tint);
        }
    }
}

void draw_progress(int64_t done, int64_t total) {
    const int filled = static_cast<int>(done * PROGRESS_BAR_WIDTH / total);
    std::string bar = "\r[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(PROGRESS_BAR_WIDTH - filled), '.');
    bar += format_text("] %v/%v chunks", done, total);
    write_stderr(bar);
}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto *bytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void flush_png_bytes(png_structp) {}

// The whole PNG in memory, so that it reaches its file through the one replacing write.
// Kept free of objects with destructors: libpng reports errors by longjmp back here.
bool encode_png(std::vector<uint8_t> *bytes, const Picture &picture, std::string &error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng could not encode the picture";
        return false;
    }
    png_set_write_fn(png, bytes, append_png_bytes, flush_png_bytes);
    // Maps are large flat areas: fast compression loses little here.
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int64_t row = 0; row < picture.height; ++row) {
        png_write_row(png, picture.rgb.data() + row * picture.width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string write_png_replacing(const std::string &path, const Picture &picture) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!encode_png(&bytes, picture, error)) return error;
    return write_output(path, bytes);
}

} // namespace

int run_map(const MapRequest &request) {
    const int64_t columns = request.to.x - request.from.x + 1;
    const int64_t rows = request.to.y - request.from.y + 1;
    const int64_t total = columns * rows;
    Picture picture{.width = columns * CHUNK_SIZE, .height = rows * CHUNK_SIZE};
    picture.rgb.resize(static_cast<size_t>(picture.width * picture.height * 3));

    const unsigned threads = static_cast<unsigned>(std::min<int64_t>(request.threads, total));
    // Chunks are handed out one at a time, so fast and slow chunks even out across threads,
    // down each column first: chunks taken at the same moment lie one above the other and
    // write different picture rows, so threads seldom share a cache line.
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
    const auto start = std::chrono::steady_clock::now();
    // Set by the one thread that finishes the last chunk, read after every thread is joined.
    auto finish = start;
    auto work = [&] {
        for (int64_t index = next++; index < total; index = next++) {
            render_chunk(request, {request.from.x + index / rows, request.from.y + index % rows}, picture);
            if (++done == total) finish = std::chrono::steady_clock::now();
        }
    };

    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    if (total >= PROGRESS_BAR_MIN_CHUNKS) {
        // This thread draws the bar while the others work, and one more thread takes its share.
        std::thread last_worker(work);
        auto drawn = start - std::chrono::seconds(1);
        while (done.load() < total) {
            const auto now = std::chrono::steady_clock::now();
            if (now - drawn >= std::chrono::milliseconds(100)) {
                draw_progress(done.load(), total);
                drawn = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        last_worker.join();
        draw_progress(total, total);
        write_stderr("\n");
    } else {
        work();
    }
    for (std::thread &worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(finish - start).count();

    if (std::string error = write_png_replacing(request.out, picture); !error.empty()) {
        report_error("cannot write " + request.out + ": " + error);
        return EXIT_FAILED;
    }
    char timing[96];
    std::snprintf(timing, sizeof timing, "%.3f s on %u %s (%.0f chunks/s)", seconds, threads,
                  threads == 1 ? "thread" : "threads", static_cast<double>(total) / seconds);
    const std::string summary = format_text("Made %v chunks in %v; wrote %v (%v x %v pixels)\n", total, timing,
                                            request.out, picture.width, picture.height);
    // A PNG sent to standard output keeps it to itself.
    if (request.out == "-") {
        write_stderr(summary);
    } else {
        write_stdout(summary);
    }
    return EXIT_OK;
}

} // namespace game::terrain_tool
