// Resampling of the stand-in tools against the filter evaluated directly,
// pixel by pixel over both axes at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "image.hpp"

namespace {

double cubic(double x, double b, double c) {
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0;
}

// The weight of every input pixel (edges repeated) in output pixel `o` along
// one axis: Mitchell-Netravali when making smaller, stretched to the output
// pixel's size, Catmull-Rom when enlarging; pixel centres at half-integers;
// the weights add up to one.
std::vector<double> weights(int in, int out, int o) {
    const double scale = static_cast<double>(out) / in;
    const bool smaller = scale < 1;
    const double centre = (o + 0.5) / scale, support = smaller ? 2 / scale : 2;
    std::vector<double> w(static_cast<std::size_t>(in), 0.0);
    double sum = 0;
    for (int i = static_cast<int>(std::floor(centre - support)) - 1; i <= static_cast<int>(std::ceil(centre + support)) + 1; ++i) {
        const double k = smaller ? cubic((i + 0.5 - centre) * scale, 1.0 / 3, 1.0 / 3) : cubic(i + 0.5 - centre, 0, 0.5);
        w[static_cast<std::size_t>(std::clamp(i, 0, in - 1))] += k;
        sum += k;
    }
    for (double& v : w) v /= sum;
    return w;
}

TEST(Resample, MatchesTheFilterEvaluatedDirectly) {
    struct Case {
        int in_w, in_h, out_w, out_h;
    };
    for (const Case& c : {Case{322, 90, 320, 89}, Case{160, 100, 102, 64}, Case{50, 25, 100, 50}, Case{97, 61, 13, 9},
                          Case{7, 5, 3, 2}, Case{1, 1, 4, 3}, Case{5, 1, 2, 1}}) {
        tools::Image in;
        in.width = c.in_w;
        in.height = c.in_h;
        std::mt19937 rng(static_cast<unsigned>(c.in_w * 1000 + c.out_w));
        for (int i = 0; i < c.in_w * c.in_h * 3; ++i) {
            // Flat stretches with hard edges, as on a screen, and some noise.
            in.rgb.push_back(static_cast<std::uint8_t>(i % 7 < 4 ? (i / 21 % 2) * 255 : rng() % 256));
        }
        const tools::Image out = tools::resample(in, c.out_w, c.out_h);
        ASSERT_EQ(out.width, c.out_w);
        ASSERT_EQ(out.height, c.out_h);
        ASSERT_EQ(out.rgb.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 3);
        int worst = 0;
        for (int oy = 0; oy < c.out_h; ++oy) {
            const auto wy = weights(c.in_h, c.out_h, oy);
            for (int ox = 0; ox < c.out_w; ++ox) {
                const auto wx = weights(c.in_w, c.out_w, ox);
                for (int ch = 0; ch < 3; ++ch) {
                    double v = 0;
                    for (int y = 0; y < c.in_h; ++y) {
                        if (wy[static_cast<std::size_t>(y)] == 0) continue;
                        for (int x = 0; x < c.in_w; ++x) {
                            v += wy[static_cast<std::size_t>(y)] * wx[static_cast<std::size_t>(x)] *
                                 in.rgb[(static_cast<std::size_t>(y) * c.in_w + x) * 3 + ch];
                        }
                    }
                    const int expected = static_cast<int>(std::clamp(v, 0.0, 255.0) + 0.5);
                    const int got = out.rgb[(static_cast<std::size_t>(oy) * c.out_w + ox) * 3 + ch];
                    worst = std::max(worst, std::abs(got - expected));
                }
            }
        }
        EXPECT_LE(worst, 1) << c.in_w << "x" << c.in_h << " to " << c.out_w << "x" << c.out_h;
    }
}

}  // namespace
