#pragma once
// Pictures as the stand-in tools pass them around, and their files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// 8-bit RGB, rows from the top, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

enum class ImageFormat { png, jpeg };

// Reads a PNG or JPEG file (told apart by its first bytes). Transparent
// pixels are laid over white.
std::optional<Image> read_image(const std::filesystem::path& path, std::string& error);

// The file's format by its first bytes, when it is one of ours.
std::optional<ImageFormat> sniff_format(const std::filesystem::path& path);

// Encodes to PNG. `fast` trades a larger file for much less time.
std::optional<std::string> encode_png(const Image& image, bool fast, std::string& error);

// Encodes to baseline JPEG at `quality` (1 to 100).
std::optional<std::string> encode_jpeg(const Image& image, int quality, std::string& error);

// The picture resampled to `width` x `height` with a Mitchell filter
// (Catmull-Rom when enlarging).
Image resample(const Image& image, int width, int height);

// Writes `bytes` to `path`, replacing its content. The file is created with
// mode 0600 when missing; an existing file keeps its owner and mode. A
// symbolic link at `path` is refused.
bool write_file_in_place(const std::filesystem::path& path, const std::string& bytes, std::string& error);

// Writes `bytes` to a new file beside `path` (mode 0600) and renames it over
// `path`, so that readers never see a partial file.
bool write_file_replacing(const std::filesystem::path& path, const std::string& bytes, std::string& error);

}  // namespace tools
