// Images from memory and the window's icons, as the headless backend keeps the platform
// contract: only whole PNG data gives an image, and the window takes the icons that have
// pixels, none before it exists.
#include "platform/headless.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector and no error, so a test that depends on the
// content has to check the size. VANDREL_SOURCE_DIR must be defined as a string by the build.
std::vector<unsigned char> read_asset(const std::string &name) {
    std::ifstream file(std::string(VANDREL_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// SIZE_MAX in bytes stands for the whole file, whose size is not known when the table is built.
struct ImageCase {
    const char *name;
    const char *file_type;
    size_t bytes; // of assets/icon-64.png; 0: no data at all
    bool loads;
};

class ImageFromMemory : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageFromMemory, OnlyWholePngDataGivesAnImage) {
    const ImageCase &c = GetParam();
    const std::vector<unsigned char> png = read_asset("icon-64.png");
    // The CutShort case takes 100 bytes, which is a cut only if the file is longer.
    ASSERT_GT(png.size(), 100u);
    const size_t size = c.bytes == SIZE_MAX ? png.size() : c.bytes;
    // A size of 0 is passed with a null pointer, so that case covers both at once.
    const rl::Image image =
        rl::LoadImageFromMemory(c.file_type, size > 0 ? png.data() : nullptr, static_cast<int>(size));
    EXPECT_EQ(image.data != nullptr, c.loads);
    EXPECT_EQ(image.width, c.loads ? 64 : 0);
    EXPECT_EQ(image.height, c.loads ? 64 : 0);
    // Called for refused images as well, whose data is null.
    rl::UnloadImage(image);
}

INSTANTIATE_TEST_SUITE_P(
    Data, ImageFromMemory,
    testing::Values(ImageCase{"WholePng", ".png", SIZE_MAX, true}, ImageCase{"UpperCaseType", ".PNG", SIZE_MAX, true},
                    ImageCase{"AnotherType", ".jpg", SIZE_MAX, false}, ImageCase{"NoType", "", SIZE_MAX, false},
                    ImageCase{"CutShort", ".png", 100, false}, ImageCase{"JustTheSignature", ".png", 8, false},
                    ImageCase{"NoData", ".png", 0, false}),
    [](const testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

TEST(WindowIcons, TheWindowTakesTheImagesWithPixelsInTheirOrder) {
    rl::headless::reset();
    const std::vector<unsigned char> small = read_asset("icon.png");
    const std::vector<unsigned char> large = read_asset("icon-256.png");
    // The empty image stands between two real ones, so a loader that stopped at it would lose the
    // small icon.
    rl::Image images[] = {rl::LoadImageFromMemory(".png", large.data(), static_cast<int>(large.size())), rl::Image{},
                          rl::LoadImageFromMemory(".png", small.data(), static_cast<int>(small.size()))};

    rl::SetWindowIcons(images, 3);
    EXPECT_TRUE(rl::headless::window_icon_sizes().empty()) << "no window yet";

    rl::InitWindow(1280, 720, "Vandrel game");
    rl::SetWindowIcons(images, 3);
    // Only the empty image is left out; the others keep the order they were given in, not an order
    // by size.
    const std::vector<std::pair<int, int>> expected = {{256, 256}, {48, 48}};
    EXPECT_EQ(rl::headless::window_icon_sizes(), expected);
    for (const rl::Image &image : images) rl::UnloadImage(image);
    rl::headless::reset();
}

} // namespace
