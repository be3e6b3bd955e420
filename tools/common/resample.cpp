#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "image.hpp"

namespace tools {
namespace {

// The cubic filters of Mitchell and Netravali, with their two parameters.
double cubic(double x, double b, double c) {
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0;
}

// How the pixels of one output line are made from an input line of `in`
// pixels: output pixel o is the sum over j < n of weight(o, j) times input
// pixel first[o] + j. Pixel centres lie at half-integers; the filter is
// stretched to the output's pixel size when making smaller; pixels beyond
// the edges repeat the edge pixel. The weights of each output pixel add up
// to one.
struct Taps {
    int n = 0;
    std::vector<int> first;
    std::vector<float> weights;  // n per output pixel
};

Taps taps_for(int in, int out) {
    const double scale = static_cast<double>(out) / in;
    const bool smaller = scale < 1;
    const double b = smaller ? 1.0 / 3 : 0.0, c = smaller ? 1.0 / 3 : 0.5;
    const double support = smaller ? 2 / scale : 2;  // in input pixels
    // The input pixels within the filter's reach of an output pixel's centre.
    auto reach = [&](int o) {
        const double centre = (o + 0.5) / scale;
        return std::pair{static_cast<int>(std::floor(centre - support - 0.5)) + 1,
                         static_cast<int>(std::ceil(centre + support - 0.5)) - 1};
    };
    Taps t;
    for (int o = 0; o < out; ++o) {
        auto [lo, hi] = reach(o);
        t.n = std::max(t.n, std::min(hi, in - 1) - std::max(lo, 0) + 1);
    }
    t.first.resize(static_cast<std::size_t>(out));
    t.weights.assign(static_cast<std::size_t>(out) * t.n, 0.0f);
    std::vector<double> w(static_cast<std::size_t>(t.n));
    for (int o = 0; o < out; ++o) {
        auto [lo, hi] = reach(o);
        const int first = std::min(std::max(lo, 0), in - t.n);
        const double centre = (o + 0.5) / scale;
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            const double k = cubic((i + 0.5 - centre) * (smaller ? scale : 1.0), b, c);
            w[static_cast<std::size_t>(std::clamp(i, 0, in - 1) - first)] += k;
            sum += k;
        }
        t.first[static_cast<std::size_t>(o)] = first;
        for (int j = 0; j < t.n; ++j) {
            t.weights[static_cast<std::size_t>(o) * t.n + j] = static_cast<float>(w[static_cast<std::size_t>(j)] / sum);
        }
    }
    return t;
}

// The horizontal taps laid out for whole runs of output pixels whose first
// input pixel keeps the same distance from them, so that each run is a plain
// sum of shifted lines over its three channels.
struct Runs {
    struct Run {
        int begin = 0, end = 0;  // output pixels
        int shift = 0;           // first input pixel minus output pixel
    };
    int n = 0;
    std::vector<Run> runs;
    std::vector<float> weights;  // n lines of out * 3, each weight once per channel
};

Runs runs_for(const Taps& t, int out) {
    Runs r;
    r.n = t.n;
    const auto line = static_cast<std::size_t>(out) * 3;
    r.weights.resize(line * t.n);
    for (int o = 0; o < out; ++o) {
        const int shift = t.first[static_cast<std::size_t>(o)] - o;
        if (r.runs.empty() || r.runs.back().shift != shift) r.runs.push_back({o, o, shift});
        r.runs.back().end = o + 1;
        for (int j = 0; j < t.n; ++j) {
            for (int ch = 0; ch < 3; ++ch) {
                r.weights[line * j + static_cast<std::size_t>(o) * 3 + ch] =
                    t.weights[static_cast<std::size_t>(o) * t.n + j];
            }
        }
    }
    return r;
}

// Rounded and held within 0 to 255; the sums stay far from the limits of
// an int, and whole-number clamping lets the compiler convert many at once.
std::uint8_t to_byte(float v) {
    const int i = static_cast<int>(v + 0.5f);  // below zero either way when negative
    return static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

}  // namespace

Image resample(const Image& image, int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    const Taps vertical = taps_for(image.height, height);
    const Runs horizontal = runs_for(taps_for(image.width, width), width);
    const auto in_line = static_cast<std::size_t>(image.width) * 3, out_line = static_cast<std::size_t>(width) * 3;

    // Input rows resampled across, each made once: the rows an output row
    // needs lie in a window that only moves down, so row r keeps slot r % n.
    const auto slots = static_cast<std::size_t>(vertical.n);
    std::vector<float> across(slots * out_line);
    std::vector<int> held(slots, -1);
    std::vector<float> line(in_line);
    auto across_row = [&](int r) -> const float* {
        float* acc = across.data() + out_line * (static_cast<std::size_t>(r) % slots);
        if (held[static_cast<std::size_t>(r) % slots] == r) return acc;
        held[static_cast<std::size_t>(r) % slots] = r;
        const std::uint8_t* src = image.rgb.data() + in_line * static_cast<std::size_t>(r);
        for (std::size_t i = 0; i < in_line; ++i) line[i] = src[i];
        std::fill(acc, acc + out_line, 0.0f);
        // Each run of output pixels adds up shifted stretches of the line.
        for (const auto& run : horizontal.runs) {
            const auto begin = static_cast<std::size_t>(run.begin) * 3;
            const auto count = static_cast<std::size_t>(run.end - run.begin) * 3;
            if (count < 24) {  // a short run (a much smaller picture): pixel by pixel
                for (int o = run.begin; o < run.end; ++o) {
                    const float* s = line.data() + static_cast<std::size_t>(o + run.shift) * 3;
                    float* a = acc + static_cast<std::size_t>(o) * 3;
                    for (int j = 0; j < horizontal.n; ++j, s += 3) {
                        const float w = horizontal.weights[out_line * static_cast<std::size_t>(j) + static_cast<std::size_t>(o) * 3];
                        a[0] += w * s[0];
                        a[1] += w * s[1];
                        a[2] += w * s[2];
                    }
                }
                continue;
            }
            for (int j = 0; j < horizontal.n; ++j) {
                const float* w = horizontal.weights.data() + out_line * static_cast<std::size_t>(j) + begin;
                const float* s = line.data() + static_cast<std::size_t>(run.begin + run.shift + j) * 3;
                float* a = acc + begin;
                for (std::size_t i = 0; i < count; ++i) a[i] += w[i] * s[i];
            }
        }
        return acc;
    };

    std::vector<float> row(out_line);
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        for (int k = 0; k < vertical.n; ++k) {
            const float w = vertical.weights[static_cast<std::size_t>(y) * vertical.n + k];
            if (w == 0.0f) continue;
            const float* src = across_row(vertical.first[static_cast<std::size_t>(y)] + k);
            for (std::size_t i = 0; i < out_line; ++i) row[i] += w * src[i];
        }
        std::uint8_t* dst = out.rgb.data() + out_line * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < out_line; ++i) dst[i] = to_byte(row[i]);
    }
    return out;
}

}  // namespace tools
