// Build step: turns the page's build output into a C++ table of page files,
// and derives the content-security policy they are served with (own scripts
// only, the inline scripts of "/index.html" allowed by hash; own styles and
// inline style elements, which the select boxes' scroll lock inserts while a
// list is open). Also turns the window icon's PNG into raw RGBA for the
// program.
//
//   pellmarsh_embed <page folder> <output .cpp>
//   pellmarsh_embed --icon <png file> <output .cpp>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string mime_of(const fs::path& p) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".map", "application/json"},
        {".md", "text/markdown; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".ico", "image/x-icon"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".wasm", "application/wasm"},
    };
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = kTypes.find(ext);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The bodies of the <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        const std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        const std::string attrs = low.substr(pos + 7, tag_end - pos - 7);
        const std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = false;
        for (std::size_t a = attrs.find("src"); a != std::string::npos; a = attrs.find("src", a + 3)) {
            const bool starts = a == 0 || std::isspace(static_cast<unsigned char>(attrs[a - 1]));
            std::size_t after = a + 3;
            while (after < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[after]))) ++after;
            if (starts && after < attrs.size() && attrs[after] == '=') has_src = true;
        }
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return out;
}

std::string sha256_base64(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return b64;
}

void write_literal(std::ostream& out, const std::string& bytes) {
    constexpr std::size_t kLine = 100;
    if (bytes.empty()) {
        out << "\"\"";
        return;
    }
    std::size_t col = 0;
    out << '"';
    for (unsigned char c : bytes) {
        if (col >= kLine) {
            out << "\"\n    \"";
            col = 0;
        }
        if (c == '\\' || c == '"') {
            out << '\\' << c;
            col += 2;
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out << c;
            col += 1;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out << buf;
            col += 4;
        }
    }
    out << '"';
}

std::string cpp_string(const std::string& s) {
    std::ostringstream ss;
    write_literal(ss, s);
    return ss.str();
}

// Writes `text` to `target` unless it holds it already (keeping its timestamp).
void write_if_changed(const fs::path& target, const std::string& text) {
    if (fs::exists(target) && read_all(target) == text) return;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
}

// The window icon as 8-bit RGBA, rows from the top, alpha not premultiplied.
int embed_icon(const fs::path& png, const fs::path& target) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        std::cerr << "pellmarsh_embed: " << png.string() << ": " << image.message << "\n";
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    std::string rgba(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::cerr << "pellmarsh_embed: " << png.string() << ": " << image.message << "\n";
        return 1;
    }
    std::ostringstream out;
    out << "// Generated from " << png.filename().string()
        << "; do not edit.\n"
           "#include \"settings/app_config.hpp\"\n\n"
           "namespace settings::app_config {\nnamespace {\n\nconst char kIcon[] =\n    ";
    write_literal(out, rgba);
    out << ";\n\n}  // namespace\n\n"
           "platform::TrayImage embedded_window_icon() {\n    return {\"window-icon\", "
        << image.width << ", " << image.height
        << ", std::string_view(kIcon, sizeof kIcon - 1)};\n}\n\n}  // namespace settings::app_config\n";
    write_if_changed(target, out.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--icon") return embed_icon(argv[2], argv[3]);
    if (argc != 3) {
        std::cerr << "usage: pellmarsh_embed <page folder> <output .cpp>\n"
                     "       pellmarsh_embed --icon <png file> <output .cpp>\n";
        return 2;
    }
    if (sodium_init() < 0) return 1;
    const fs::path root = argv[1];
    std::vector<std::pair<std::string, fs::path>> files;
    if (fs::is_directory(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            files.emplace_back("/" + fs::relative(entry.path(), root).generic_string(), entry.path());
        }
    }
    std::sort(files.begin(), files.end());

    std::string script_hashes;
    for (const auto& [path, file] : files) {
        if (path != "/index.html") continue;
        for (const auto& body : inline_scripts(read_all(file))) script_hashes += " 'sha256-" + sha256_base64(body) + "'";
    }
    const std::string csp = "default-src 'self'; script-src 'self'" + script_hashes +
                            "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
                            "connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'; "
                            "frame-ancestors 'none'";

    std::ostringstream out;
    out << "// Generated from the page's build output; do not edit.\n"
           "#include \"settings/app_config.hpp\"\n\n"
           "namespace settings::app_config {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].first << "\nconst char kFile" << i << "[] =\n    ";
        write_literal(out, read_all(files[i].second));
        out << ";\n\n";
    }
    out << "const platform::PageFile kFiles[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << cpp_string(files[i].first) << ", " << cpp_string(mime_of(files[i].second))
            << ", std::string_view(kFile" << i << ", sizeof kFile" << i << " - 1)},\n";
    }
    if (files.empty()) out << "    {\"\", \"\", \"\"},\n";
    out << "};\n\n}  // namespace\n\n"
           "platform::PageFiles embedded_page_files() { return platform::PageFiles(kFiles, "
        << files.size()
        << "); }\n\n"
           "std::string_view embedded_content_security_policy() {\n    return "
        << cpp_string(csp) << ";\n}\n\n}  // namespace settings::app_config\n";

    write_if_changed(argv[2], out.str());
    return 0;
}
