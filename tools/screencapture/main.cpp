// screencapture [-x] [-o] [-t png] [-l window-id | -R x,y,w,h] file
//
// Writes a PNG picture of one window (by its X window id, decorations
// included) or of a rectangle of the screen (root coordinates), or of the
// whole screen when neither is given. -x (no sound) and -o (no shadow) are
// accepted and change nothing here.
//
// Exit status 0 on success. A picture that cannot be taken exits 1 with
// "could not create image from window" or "could not create image from rect"
// on standard error; bad arguments and a file that cannot be written exit 2.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "args.hpp"
#include "image.hpp"
#include "x11_grab.hpp"

namespace {

int usage() {
    std::fputs("usage: screencapture [-x] [-o] [-t png] [-l windowid | -R x,y,w,h] file\n", stderr);
    return 2;
}

bool parse_rect(const std::string& s, tools::Rect& rect) {
    long v[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = i < 3 ? s.find(',', pos) : s.size();
        if (end == std::string::npos) return false;
        if (!tools::parse_long(s.substr(pos, end - pos), v[i])) return false;
        pos = end + 1;
    }
    rect = tools::Rect{v[0], v[1], v[2], v[3]};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string window_arg, rect_arg;
    bool by_window = false, by_rect = false;
    int opt;
    while ((opt = ::getopt(argc, argv, "xot:l:R:")) != -1) {
        switch (opt) {
            case 'x':
            case 'o':
                break;
            case 't':
                if (std::strcmp(optarg, "png") != 0 && std::strcmp(optarg, "PNG") != 0) {
                    std::fprintf(stderr, "screencapture: unsupported image format %s\n", optarg);
                    return 2;
                }
                break;
            case 'l':
                by_window = true;
                window_arg = optarg;
                break;
            case 'R':
                by_rect = true;
                rect_arg = optarg;
                break;
            default:
                return usage();
        }
    }
    if (optind != argc - 1 || (by_window && by_rect)) return usage();
    const std::string path = argv[optind];

    tools::Rect rect;
    if (by_rect && !parse_rect(rect_arg, rect)) {
        std::fputs("screencapture: the rectangle must be x,y,width,height\n", stderr);
        return 2;
    }
    const char* failure = by_window ? "could not create image from window\n" : "could not create image from rect\n";

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs(failure, stderr);
        return 1;
    }
    tools::trap_x_errors();

    std::optional<tools::Image> image;
    if (by_window) {
        long id = 0;
        std::optional<tools::Rect> frame;
        if (tools::parse_long(window_arg, id) && id > 0) frame = tools::window_frame(display, static_cast<Window>(id));
        if (frame) image = tools::grab_rect(display, *frame);
    } else if (by_rect) {
        image = tools::grab_rect(display, rect);
    } else {
        image = tools::grab_rect(display, tools::Rect{0, 0, DisplayWidth(display, DefaultScreen(display)),
                                                      DisplayHeight(display, DefaultScreen(display))});
    }
    XCloseDisplay(display);
    if (!image) {
        std::fputs(failure, stderr);
        return 1;
    }

    std::string error;
    // The picture is a working file that is read once and deleted: speed over size.
    auto png = tools::encode_png(*image, /*fast=*/true, error);
    if (!png || !tools::write_file_in_place(path, *png, error)) {
        std::fprintf(stderr, "screencapture: cannot write file to intended destination, %s: %s\n", path.c_str(),
                     error.c_str());
        return 2;
    }
    return 0;
}
