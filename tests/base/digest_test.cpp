// The digest is XXH64 exactly, read in little-endian order, so a recording's digest is one
// number on every CPU: the published values of the hash, through every path of the code
// (the 32-byte stripes, 8- and 4-byte words, single bytes), and its seed.
#include "base/digest.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace game {
namespace {

struct DigestCase {
    const char *text;
    uint64_t seed;
    uint64_t expected;
};

TEST(Digest, IsXxh64OfTheBytes) {
    const DigestCase cases[] = {
        {"", 0, 0xEF46DB3751D8E999ull},
        {"a", 0, 0xD24EC4F1A98C6E5Bull},
        {"abc", 0, 0x44BC2CF5AD770999ull},
        // 39 bytes: one stripe, then a word of 8 bytes, one of 4 and three single bytes.
        {"Nobody inspects the spammish repetition", 0, 0xFBCEA83C8A378BF1ull},
    };
    for (const DigestCase &c : cases) EXPECT_EQ(digest_text(c.text, c.seed), c.expected) << c.text;
}

TEST(Digest, TheSeedChangesTheDigest) {
    EXPECT_NE(digest_text("abc", 1), digest_text("abc", 0));
    EXPECT_EQ(digest_text("abc", 1), digest_text("abc", 1));
}

} // namespace
} // namespace game
