// The screenshots folder commands: paths, measuring and emptying the folder,
// opening it and one screenshot, data URLs, and the refusal of every path
// that is not a screenshot of the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/dispatcher.hpp"
#include "capture/screenshots_folder.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace shots = capture::screenshots_folder;

constexpr const char* kRefused = "Not a screenshot in the screenshots folder";

struct Home {
    test::TempHome home;
    test::StandInTools tools;
    fs::path folder = home.path() / ".tarnwick" / "screenshots";

    Home() { tools.add("open"); }

    // The calls of "open", waited for: it is started and not waited for.
    std::vector<std::vector<std::string>> open_calls(std::size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto calls = tools.calls("open");
            if (calls.size() >= expected || std::chrono::steady_clock::now() > deadline) return calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void write(const fs::path& path, std::size_t bytes) {
        fs::create_directories(path.parent_path());
        test::write_text(path, std::string(bytes, 'x'));
    }
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Runs one command through the dispatcher's table; gives its JSON or error.
app::dispatcher::Answer run_command(const std::string& name, const std::string& args = "{}") {
    for (auto& e : app::dispatcher::command_table()) {
        if (e.name != name) continue;
        auto decoded = app::dispatcher::decode(name, e.params, util::json::parse(args).value());
        if (!decoded) return util::make_error(decoded.error());
        return e.handler(*decoded, app::dispatcher::Context{});
    }
    return util::make_error("no such command");
}

TEST(ScreenshotsFolder, WithoutAFolderOnlyClearingAndOpeningCreateIt) {
    Home h;
    const std::string path = h.folder.string();

    EXPECT_EQ(shots::get_screenshots_dir().value(), path);
    EXPECT_EQ(shots::get_screen_cache_stats().value(), (shots::ScreenCacheStats{path, 0, 0}));
    EXPECT_FALSE(fs::exists(h.folder));

    EXPECT_EQ(shots::clear_screen_cache().value(), (shots::ScreenCacheStats{path, 0, 0}));
    EXPECT_TRUE(fs::is_directory(h.folder));
    EXPECT_EQ(mode_of(h.folder), 0700u);

    fs::remove_all(h.home.path() / ".tarnwick");
    ASSERT_TRUE(shots::open_screenshots_folder().ok());
    EXPECT_EQ(mode_of(h.folder), 0700u);
    EXPECT_EQ(h.open_calls(1), (std::vector<std::vector<std::string>>{{path}}));

    // Through the dispatcher: the text as JSON, the statistics with their keys in order.
    EXPECT_EQ(run_command("get_screenshots_dir").value(), util::json::dump_compact(util::json::Value(path)));
    EXPECT_EQ(run_command("get_screen_cache_stats").value(), R"({"path":")" + path + R"(","bytes":0,"file_count":0})");
    EXPECT_EQ(run_command("open_screenshots_folder").value(), "null");
}

TEST(ScreenshotsFolder, MeasuresEveryFileBelowAndEmptiesTheFolderWithoutFollowingLinks) {
    Home h;
    h.write(h.folder / "day" / "a.jpg", 10);
    h.write(h.folder / "day" / "b.jpg", 20);
    h.write(h.folder / "c.png", 5);
    EXPECT_EQ(shots::dir_byte_size_and_count(h.folder), (shots::SizeAndCount{35, 3}));
    EXPECT_EQ(run_command("get_screen_cache_stats").value(),
              R"({"path":")" + h.folder.string() + R"(","bytes":35,"file_count":3})");

    // Links count as themselves, whatever they point to; one back to a
    // parent does not make the walk go round.
    test::TempDir outside;
    h.write(outside.path() / "big.bin", 4096);
    fs::create_directory_symlink(outside.path(), h.folder / "to-folder");
    fs::create_directory_symlink(h.folder, h.folder / "day" / "loop");
    const auto links = fs::path(outside.path()).native().size() + h.folder.native().size();
    EXPECT_EQ(shots::dir_byte_size_and_count(h.folder), (shots::SizeAndCount{35 + links, 5}));
    EXPECT_EQ(shots::dir_byte_size_and_count(h.folder / "missing"), (shots::SizeAndCount{0, 0}));
    EXPECT_EQ(shots::dir_byte_size_and_count(h.folder / "c.png"), (shots::SizeAndCount{0, 0}));

    EXPECT_EQ(shots::clear_screen_cache().value(), (shots::ScreenCacheStats{h.folder.string(), 0, 0}));
    EXPECT_TRUE(fs::is_empty(h.folder));
    EXPECT_TRUE(fs::exists(outside.path() / "big.bin"));  // a link's target stays
}

TEST(ScreenshotsFolder, MediaTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/s/shot.png", "image/png"},        {"/s/shot.PNG", "image/png"},
        {"/s/shot.jpg", "image/jpeg"},       {"/s/shot.JPG", "image/jpeg"},
        {"/s/shot.jpeg", "image/jpeg"},      {"/s/shot.gif", "image/gif"},
        {"/s/shot.WebP", "image/webp"},      {"/s/shot.jpe", "application/octet-stream"},
        {"/s/shot", "application/octet-stream"}, {"/s/.png", "application/octet-stream"},
        {"/s/a.b.png", "image/png"},         {"/s.d/shot", "application/octet-stream"},
        {"/s/shot.\xff", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shots::media_type_for(path), type) << path;
}

TEST(ScreenshotsFolder, DataUrlsOfStoredShots) {
    Home h;
    h.write(h.folder / "shot-1.jpg", 0);
    test::write_text(h.folder / "shot-1.jpg", "hello");
    h.write(h.folder / "empty.png", 0);

    EXPECT_EQ(shots::get_screenshot_data_url((h.folder / "shot-1.jpg").string()).value(),
              "data:image/jpeg;base64,aGVsbG8=");
    EXPECT_EQ(shots::get_screenshot_data_url((h.folder / "empty.png").string()).value(), "data:image/png;base64,");
    // Blanks around the path: the data URL reads the trimmed path.
    EXPECT_EQ(shots::get_screenshot_data_url("  " + (h.folder / "shot-1.jpg").string() + "\n").value(),
              "data:image/jpeg;base64,aGVsbG8=");
    EXPECT_EQ(run_command("get_screenshot_data_url", R"({"path":")" + (h.folder / "empty.png").string() + R"("})").value(),
              R"("data:image/png;base64,")");

    for (const std::string blank : {"", "   ", "\t\n"}) {
        EXPECT_EQ(shots::get_screenshot_data_url(blank).error(), "Screenshot path is empty");
        EXPECT_EQ(shots::open_screenshot(blank).error(), "Screenshot path is empty");
    }

    ASSERT_TRUE(shots::open_screenshot((h.folder / "shot-1.jpg").string()).ok());
    EXPECT_EQ(h.open_calls(1), (std::vector<std::vector<std::string>>{{(h.folder / "shot-1.jpg").string()}}));
    EXPECT_EQ(run_command("open_screenshot", R"({"path":")" + (h.folder / "empty.png").string() + R"("})").value(),
              "null");
    EXPECT_EQ(h.open_calls(2).size(), 2u);
}

TEST(ScreenshotsFolder, OnlyScreenshotsOfTheFolderAreOpenedOrRead) {
    Home h;
    h.write(h.folder / "shot.jpg", 3);
    h.write(h.home.path() / ".tarnwick" / "secret.txt", 3);
    h.write(h.home.path() / ".tarnwick" / "screenshots-old" / "shot.jpg", 3);
    fs::create_symlink("/etc/passwd", h.folder / "link-out.jpg");
    fs::create_symlink(h.folder / "shot.jpg", h.folder / "link-in.jpg");
    fs::create_directory(h.folder / "sub");
    ASSERT_EQ(::mkfifo((h.folder / "pipe.jpg").c_str(), 0600), 0);

    const std::string cases[] = {
        "/etc/passwd",
        (h.folder / ".." / "secret.txt").string(),           // a ".." escape
        (h.folder / "sub" / ".." / "shot.jpg").string(),     // ".." even when it stays inside
        (h.folder / "link-out.jpg").string(),                // a link inside pointing out
        (h.folder / "link-in.jpg").string(),                 // a final link, even to a shot
        (h.home.path() / ".tarnwick" / "screenshots-old" / "shot.jpg").string(),  // a sibling with the same start
        (h.folder / "pipe.jpg").string(),                    // a FIFO would hang the read
        (h.folder / "sub").string(),                         // a folder
        h.folder.string(),
        (h.folder / "missing.jpg").string(),
        "shot.jpg",                                          // relative
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(shots::get_screenshot_data_url(path).error(), kRefused);
        EXPECT_EQ(shots::open_screenshot(path).error(), kRefused);
        EXPECT_EQ(run_command("open_screenshot", util::json::dump_compact(util::json::Value::object({{"path", path}})))
                      .error(),
                  kRefused);
    }
    // open_screenshot passes the path as given: blanks around it name no file.
    EXPECT_EQ(shots::open_screenshot(" " + (h.folder / "shot.jpg").string()).error(), kRefused);
    EXPECT_TRUE(h.tools.calls("open").empty());

    // The folder itself reached through a link still serves its own shots.
    test::TempDir elsewhere;
    fs::rename(h.folder, elsewhere.path() / "shots");
    fs::create_directory_symlink(elsewhere.path() / "shots", h.folder);
    EXPECT_EQ(shots::get_screenshot_data_url((h.folder / "shot.jpg").string()).value(), "data:image/jpeg;base64,eHh4");
}

TEST(ScreenshotsFolder, OpenThatCannotStartAnswersTheSystemsText) {
    test::TempHome home;
    test::TempDir empty;
    test::EnvVar path("PATH", empty.path().string());  // no "open" anywhere
    EXPECT_EQ(shots::open_screenshots_folder().error(), "No such file or directory (os error 2)");
}

}  // namespace
