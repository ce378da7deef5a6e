// Decodes the built-in icon files and hands them to the window.
#include "game/window_icon.h"

#include "platform/platform.h"

#include <vector>

namespace game {

void set_window_icons() {
#if defined(VANDREL_PAGE_ICON)
    // The page's icon is the window's already (game/CMakeLists.txt).
#else
    std::vector<rl::Image> images;
    for (int i = 0; i < window_icon_file_count; ++i) {
        const WindowIconFile &file = window_icon_files[i];
        const rl::Image image = rl::LoadImageFromMemory(".png", file.bytes, file.size);
        if (image.data != nullptr) images.push_back(image);
    }
    if (!images.empty()) rl::SetWindowIcons(images.data(), static_cast<int>(images.size()));
    for (const rl::Image &image : images) rl::UnloadImage(image);
#endif
}

} // namespace game
