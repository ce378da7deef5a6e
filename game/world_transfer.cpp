// --export and --import on the desktop, and the page's calls for the same in a browser:
// messages and exit statuses around store/world_file.h.
#include "game/world_transfer.h"

#include "base/format.h"
#include "game/game.h"
#include "store/atomic_file.h"
#include "store/player_file.h"
#include "store/world_file.h"
#include "store/world_layout.h"
#include "store/world_seed.h"

#include <cstring>
#include <vector>

namespace game {
namespace {

const PlayerFileKind WORLD_FILE_KIND{WORLD_FILE_MAGIC, "a Vandrel world file", "save it somewhere else"};

std::string count_chunk_files(size_t count) {
    return format_text(count == 1 ? "%v chunk file" : "%v chunk files", count);
}

std::string describe_size(size_t bytes) {
    return bytes < 10000 ? format_text("%v bytes", bytes) : format_text("%v KB", (bytes + 500) / 1000);
}

// The export without its messages: "" or why not, with `status` its exit status.
std::string write_world_file(const std::string &name, const std::string &path, WorldExport &made, int &status) {
    status = STATUS_REFUSED;
    bool refused = false;
    if (std::string problem = check_output_path(path, WORLD_FILE_KIND, refused); !problem.empty()) {
        if (!refused) status = TRANSFER_FAILED;
        return format_text("%v: %v", path, problem);
    }
    if (std::string problem = export_world(WORLDS_DIR, name, VANDREL_VERSION, made); !problem.empty()) {
        if (!made.refused) status = TRANSFER_FAILED;
        return problem;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(made.bytes.data());
    if (const int error = write_file_atomically(path, {bytes, made.bytes.size()}, 0644); error != 0) {
        status = TRANSFER_FAILED;
        return format_text("%v cannot be written: %v", path, std::strerror(error));
    }
    status = TRANSFER_DONE;
    return "";
}

// The import without its messages: "" or why not, with `status` its exit status. `name` is
// the world's name to give it, or empty for the file's own; `world` holds views into `bytes`.
std::string read_and_import(const std::string &path, const std::string &name, const std::string &worlds_dir,
                            std::vector<uint8_t> &bytes, WorldFile &world, WorldImport &made, int &status) {
    status = STATUS_REFUSED;
    if (std::string problem = read_player_file(path, MAX_WORLD_FILE_BYTES, TOO_LARGE_WORLD_FILE, bytes);
        !problem.empty())
        return problem;
    if (std::string problem = read_world_file(bytes, world); !problem.empty()) return problem;
    const std::string world_name = name.empty() ? world.world_name : name;
    if (std::string problem = import_world(worlds_dir, world_name, world, made); !problem.empty()) {
        if (!made.refused) status = TRANSFER_FAILED;
        return problem;
    }
    world.world_name = world_name;
    status = TRANSFER_DONE;
    return "";
}

} // namespace

int export_world_file(const GameOptions &options) {
    const std::string name = options.world_name.empty() ? WORLD_NAME : options.world_name;
    WorldExport made;
    int status = 0;
    const std::string problem = write_world_file(name, options.export_path, made, status);
    for (const std::string &left : made.left_out)
        write_stderr(format_text("vandrel: chunk file %v: left out, as the game would set it aside\n", left));
    if (!problem.empty()) {
        write_stderr(format_text("vandrel: the world %v cannot be exported: %v; nothing is written\n", name, problem));
        return status;
    }
    write_stdout(format_text("The world %v (seed %i, %v) is in %v, %v\n", name, made.seed,
                             count_chunk_files(made.chunk_files), options.export_path,
                             describe_size(made.bytes.size())));
    return TRANSFER_DONE;
}

int import_world_file(const GameOptions &options) {
    std::vector<uint8_t> bytes;
    WorldFile world;
    WorldImport made;
    int status = 0;
    const std::string problem =
        read_and_import(options.import_path, options.world_name, WORLDS_DIR, bytes, world, made, status);
    if (!problem.empty()) {
        write_stderr(format_text("vandrel: the world file %v cannot be opened: %v; nothing is written\n",
                                 options.import_path, problem));
        return status;
    }
    write_stdout(format_text("The world file %v is the new world %v (seed %i, %v) in %v: play it with --world=%v\n",
                             options.import_path, world.world_name, world.seed, count_chunk_files(world.chunks.size()),
                             made.world_dir, world.world_name));
    return TRANSFER_DONE;
}

#if defined(__EMSCRIPTEN__)
// The page's "Save this world to a file" and "Open a world file", in the page's memory: the world
// file is written to and read from `path` there, and the page moves it between the player and the
// browser's storage. Each returns "" or why not (the text lasts until the next call).
extern "C" __attribute__((used)) const char *vandrel_export_world(const char *name, const char *path) {
    static std::string problem;
    WorldExport made;
    int status = 0;
    problem = write_world_file(name, path, made, status);
    return problem.c_str();
}

// The world file at `path` made a new world in `worlds_dir`, a directory of the page's memory
// outside data/ that the page stores nothing of: the page checks that no world of that name
// is stored or played, stores the world's files itself and removes them there. `name`: the new
// world's name, or "" for the file's own. Returns "+", the seed, the count of chunk files and the
// world's name, apart by spaces, or "-" and why not.
extern "C" __attribute__((used)) const char *vandrel_import_world(const char *path, const char *name,
                                                                  const char *worlds_dir) {
    static std::string answer;
    std::vector<uint8_t> bytes;
    WorldFile world;
    WorldImport made;
    int status = 0;
    const std::string problem = read_and_import(path, name, worlds_dir, bytes, world, made, status);
    answer =
        problem.empty() ? format_text("+%i %v %v", world.seed, world.chunks.size(), world.world_name) : "-" + problem;
    return answer.c_str();
}
#endif

} // namespace game
