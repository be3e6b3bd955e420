// The four tray images as the program embeds them: sizes, byte counts and
// the shapes and colours that tell them apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/tray_images.hpp"

namespace {

using app::tray::TrayImageKind;

struct Pixel {
    int r, g, b, a;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "rgba(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

Pixel at(const platform::TrayImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = reinterpret_cast<const unsigned char*>(image.rgba.data()) + (y * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kWhite{255, 255, 255, 255};

TEST(TrayImages, EmbeddedWithTheirSizesAndByteCounts) {
    struct Case {
        TrayImageKind kind;
        std::string path, name;
        std::uint32_t side;
        std::size_t bytes;
    };
    for (const auto& c : {Case{TrayImageKind::Default, "/tray-default.rgba", "tray-default", 36, 5184},
                          Case{TrayImageKind::Paused, "/tray-paused.rgba", "tray-paused", 18, 1296},
                          Case{TrayImageKind::Error, "/tray-error.rgba", "tray-error", 18, 1296},
                          Case{TrayImageKind::Unrelated, "/tray-unrelated.rgba", "tray-unrelated", 18, 1296}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(app::tray::tray_image_path(c.kind), c.path);
        const auto image = app::tray::tray_image(c.kind);
        EXPECT_EQ(image.name, c.name);
        EXPECT_EQ(image.width, c.side);
        EXPECT_EQ(image.height, c.side);
        EXPECT_EQ(image.rgba.size(), c.bytes);
        EXPECT_TRUE(image.valid());
    }
}

TEST(TrayImages, AMissingOrShortFileGivesAnInvalidImage) {
    EXPECT_FALSE(app::tray::tray_image(TrayImageKind::Error, platform::PageFiles{}).valid());
    const platform::PageFile files[] = {{"/tray-error.rgba", "application/octet-stream", "too short"}};
    EXPECT_FALSE(app::tray::tray_image(TrayImageKind::Error, files).valid());
}

TEST(TrayImages, ShapesAndColours) {
    const auto def = app::tray::tray_image(TrayImageKind::Default);
    EXPECT_EQ(at(def, 0, 0), kClear);                   // outside the disc
    EXPECT_EQ(at(def, 35, 35), kClear);
    EXPECT_EQ(at(def, 18, 3), (Pixel{0x7C, 0x6C, 0xF5, 255}));  // violet fill
    EXPECT_EQ(at(def, 18, 18), kWhite);                 // the dot
    EXPECT_GT(at(def, 18, 6).r, 0xC0);                  // the near-white ring, about 12 px out
    const Pixel inner = at(def, 18, 10);                // the fainter ring, about 8 px out
    EXPECT_GT(inner.r, 0x7C);
    EXPECT_LT(inner.r, at(def, 18, 6).r);

    const auto paused = app::tray::tray_image(TrayImageKind::Paused);
    for (std::uint32_t y = 0; y < 18; ++y) {
        for (std::uint32_t x = 0; x < 18; ++x) {
            const bool bar = y >= 3 && y <= 14 && ((x >= 4 && x <= 6) || (x >= 11 && x <= 13));
            ASSERT_EQ(at(paused, x, y), bar ? kWhite : kClear) << x << "," << y;
        }
    }

    const auto error = app::tray::tray_image(TrayImageKind::Error);
    EXPECT_EQ(at(error, 8, 2), kClear);
    EXPECT_EQ(at(error, 8, 3), (Pixel{0xB4, 0x53, 0x09, 180}));  // the apex, an edge
    EXPECT_EQ(at(error, 3, 13), (Pixel{0xB4, 0x53, 0x09, 180}));  // the left edge
    EXPECT_EQ(at(error, 5, 13), (Pixel{0xF5, 0x9E, 0x0B, 255}));  // amber inside
    EXPECT_EQ(at(error, 3, 14), (Pixel{0xF5, 0x9E, 0x0B, 255}));  // 12 px wide at the base
    EXPECT_EQ(at(error, 14, 14), (Pixel{0xF5, 0x9E, 0x0B, 255}));
    EXPECT_EQ(at(error, 2, 14), kClear);
    EXPECT_EQ(at(error, 15, 14), kClear);
    for (std::uint32_t y = 11; y <= 14; ++y) {
        for (std::uint32_t x = 7; x <= 10; ++x) EXPECT_EQ(at(error, x, y), kWhite) << x << "," << y;
    }
    EXPECT_EQ(at(error, 9, 15), kClear);

    const auto red = app::tray::tray_image(TrayImageKind::Unrelated);
    EXPECT_EQ(at(red, 9, 9), (Pixel{0xEF, 0x44, 0x44, 255}));
    EXPECT_EQ(at(red, 2, 9), (Pixel{0xB9, 0x1C, 0x1C, 255}));   // the rim, two pixels
    EXPECT_EQ(at(red, 3, 9), (Pixel{0xB9, 0x1C, 0x1C, 255}));
    EXPECT_EQ(at(red, 4, 9), (Pixel{0xEF, 0x44, 0x44, 255}));
    EXPECT_EQ(at(red, 15, 8), (Pixel{0xB9, 0x1C, 0x1C, 255}));
    EXPECT_EQ(at(red, 1, 9), kClear);
    EXPECT_EQ(at(red, 16, 9), kClear);
    EXPECT_EQ(at(red, 2, 2), kClear);
}

}  // namespace
