// sips [-s format jpeg|png] [-s formatOptions low|normal|high|best|<percent>]
//      [--resampleWidth <pixels>] <image> [--out <file or folder>]
//
// Reads a PNG or JPEG picture, resamples it to the width asked for (keeping
// its proportions) and writes it in the format asked for (the input's own by
// default) to the --out path, or over the input without one. The written
// file replaces any earlier one at once and whole.
//
// On success prints the input path and, indented, the output path, and exits
// 0; on failure prints "Error: ..." on standard error and exits 1.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "args.hpp"
#include "image.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<tools::ImageFormat> format;
    int quality = 75;
    std::optional<long> width;
    std::string input, out;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::size_t n) -> bool { return i + n < args.size(); };
        if (a == "-s" || a == "--setProperty") {
            if (!value(2)) return fail(a + " needs a property and a value");
            const std::string key = args[i + 1], v = lower(args[i + 2]);
            i += 2;
            if (key == "format") {
                if (v == "jpeg" || v == "jpg") {
                    format = tools::ImageFormat::jpeg;
                } else if (v == "png") {
                    format = tools::ImageFormat::png;
                } else {
                    return fail("unsupported format " + args[i]);
                }
            } else if (key == "formatOptions") {
                long q = 0;
                if (v == "low") {
                    quality = 25;
                } else if (v == "normal") {
                    quality = 50;
                } else if (v == "high") {
                    quality = 75;
                } else if (v == "best") {
                    quality = 100;
                } else if (tools::parse_long(v, q) && q >= 0 && q <= 100) {
                    quality = static_cast<int>(std::max(1L, q));
                } else {
                    return fail("invalid formatOptions " + args[i]);
                }
            } else {
                return fail("unsupported property " + key);
            }
        } else if (a == "--resampleWidth") {
            long w = 0;
            if (!value(1) || !tools::parse_long(args[i + 1], w) || w < 1 || w > 65535) {
                return fail("--resampleWidth needs a width in pixels");
            }
            width = w;
            ++i;
        } else if (a == "--out" || a == "-o") {
            if (!value(1)) return fail(a + " needs a path");
            out = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else if (input.empty()) {
            input = a;
        } else {
            return fail("one image at a time");
        }
    }
    if (input.empty()) return fail("no file was specified");

    std::string error;
    auto image = tools::read_image(input, error);
    if (!image) return fail("cannot read " + input + ": " + error);
    if (!format) format = tools::sniff_format(input);

    if (width && *width != image->width) {
        long height = std::lround(static_cast<double>(image->height) * static_cast<double>(*width) / image->width);
        image = tools::resample(*image, static_cast<int>(*width), static_cast<int>(std::max(1L, height)));
    }

    std::filesystem::path target = out.empty() ? std::filesystem::path(input) : std::filesystem::path(out);
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) {
        auto name = std::filesystem::path(input).filename();
        name.replace_extension(*format == tools::ImageFormat::jpeg ? ".jpg" : ".png");
        target /= name;
    }

    auto bytes = *format == tools::ImageFormat::jpeg ? tools::encode_jpeg(*image, quality, error)
                                                      : tools::encode_png(*image, /*fast=*/false, error);
    if (!bytes || !tools::write_file_replacing(target, *bytes, error)) {
        return fail("cannot write " + target.string() + ": " + error);
    }
    std::printf("%s\n  %s\n", std::filesystem::absolute(input, ec).c_str(), std::filesystem::absolute(target, ec).c_str());
    return 0;
}
