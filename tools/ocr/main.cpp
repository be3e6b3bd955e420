// ocr <image>
//
// Prints the text that Tesseract reads on a PNG or JPEG picture (English) on
// standard output and exits 0. A missing argument exits 2; a picture or
// language data that cannot be read exits 1 with a line on standard error.
//
// Tesseract's thread pool (OpenMP) reads its thread limit when the library is
// loaded, before main runs; so the program starts itself once more with the
// limit set to one thread unless it already is.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kThreadLimit = "OMP_THREAD_LIMIT";

void run_on_one_thread(char** argv) {
    const char* limit = std::getenv(kThreadLimit);
    if (limit && std::strcmp(limit, "1") == 0) return;
    ::setenv(kThreadLimit, "1", 1);
    ::execv("/proc/self/exe", argv);
    // Could not start again: go on; Tesseract then uses what OpenMP gives it.
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ocr <image>\n", stderr);
        return 2;
    }
    run_on_one_thread(argv);

    setMsgSeverity(L_SEVERITY_NONE);  // our own line says what went wrong
    Pix* pix = pixRead(argv[1]);
    if (!pix) {
        std::fprintf(stderr, "ocr: cannot read the picture %s\n", argv[1]);
        return 1;
    }
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        pixDestroy(&pix);
        std::fputs("ocr: cannot load Tesseract's English language data\n", stderr);
        return 1;
    }
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(pix);
    // Screens show about 96 dots per inch; saying so spares the estimate.
    api.SetSourceResolution(96);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.End();
    pixDestroy(&pix);
    if (!text) {
        std::fputs("ocr: recognition failed\n", stderr);
        return 1;
    }
    std::fputs(text.get(), stdout);
    return 0;
}
