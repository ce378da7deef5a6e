// The window's icon: the same pictures that are installed for the menu entry, built into the
// game at every size, so that the window needs no file of its own at run time.
#pragma once

namespace game {

// One PNG file, as it is in assets/.
struct WindowIconFile {
    const unsigned char *bytes = nullptr;
    int size = 0;
};

// 48, 64, 128 and 256 pixels, generated from the committed icons by the build.
extern const WindowIconFile window_icon_files[];
extern const int window_icon_file_count;

// Gives the open window every icon size (in a browser nothing: the page has the icon); changes
// nothing else.
void set_window_icons();

} // namespace game
