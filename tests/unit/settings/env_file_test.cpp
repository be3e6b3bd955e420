#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "settings/env_file.hpp"
#include "support/test_support.hpp"

namespace env = settings::env_file;
namespace stdfs = std::filesystem;

namespace {

std::optional<std::string> getenv_opt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Clears the variables a test's files set, before and after the test.
class EnvFileTest : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"PM_ENV_A", "PM_ENV_B", "PM_ENV_C", "PM_ENV_D", "PM_ENV_E",
                                             "PM_ENV_F", "PM_ENV_G", "PM_ENV_H", "PM_ENV_I", "PM_ENV_J"};
    void SetUp() override {
        for (const char* n : kNames) guards_.push_back(std::make_unique<test::EnvVar>(n, std::nullopt));
    }
    util::Status load_text(const std::string& text) {
        test::write_text(dir_ / "f.env", text);
        return env::load(dir_ / "f.env");
    }
    test::TempDir dir_;
    std::vector<std::unique_ptr<test::EnvVar>> guards_;
};

}  // namespace

TEST_F(EnvFileTest, ReadsTheCommonSyntax) {
    const std::string text =
        "\xEF\xBB\xBF# a comment\n"
        "\n"
        "PM_ENV_A=plain value   # trailing comment\n"
        "export PM_ENV_B = \"double \\\"quoted\\\" \\n\\t\\\\ \\$HOME \\q\"  # note\r\n"
        "  PM_ENV_C='single \\n $X #not a comment'\n"
        "PM_ENV_D=\n"
        "PM_ENV_E=a#b c\n"
        "PM_ENV_F=\"line one\n"
        "line two\"\n"
        "\t# indented comment\n"
        "PM_ENV_G= #only a comment\n"
        "PM_ENV_H=https://x.test/?a=1&b=2\r\n"
        "PM_ENV_I.x=1\n"
        "PM_ENV_J=last";
    ASSERT_TRUE(load_text(text).ok()) << load_text(text).error();
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "plain value");
    EXPECT_EQ(getenv_opt("PM_ENV_B"), "double \"quoted\" \n\t\\ $HOME \\q");
    EXPECT_EQ(getenv_opt("PM_ENV_C"), "single \\n $X #not a comment");
    EXPECT_EQ(getenv_opt("PM_ENV_D"), "");
    EXPECT_EQ(getenv_opt("PM_ENV_E"), "a#b c");
    EXPECT_EQ(getenv_opt("PM_ENV_F"), "line one\nline two");
    EXPECT_EQ(getenv_opt("PM_ENV_G"), "");
    EXPECT_EQ(getenv_opt("PM_ENV_H"), "https://x.test/?a=1&b=2");
    EXPECT_EQ(getenv_opt("PM_ENV_I.x"), "1");
    EXPECT_EQ(getenv_opt("PM_ENV_J"), "last");
    ::unsetenv("PM_ENV_I.x");
}

TEST_F(EnvFileTest, NeverOverridesAVariableAlreadySet) {
    test::EnvVar set("PM_ENV_A", "from the environment");
    ASSERT_TRUE(load_text("PM_ENV_A=from the file\nPM_ENV_B=1\nPM_ENV_B=2\n").ok());
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "from the environment");
    EXPECT_EQ(getenv_opt("PM_ENV_B"), "1");  // the first entry set it; the second leaves it
}

TEST_F(EnvFileTest, ABrokenFileAppliesNothingAndTheErrorHidesItsText) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"PM_ENV_A=1\nPM_ENV_B=2\nSECRET-KEY=sk-live-123\nPM_ENV_C=3\n", "line 3: invalid variable name"},
        {"PM_ENV_A=1\nsk-live-123\n", "line 2: invalid variable name"},
        {"PM_ENV_A=1\nPM_ENV_B sk-live-123\n", "line 2: expected \"=\" after the variable name"},
        {"PM_ENV_A=1\n\n# c\nPM_ENV_B=\"sk-live-123\n\nPM_ENV_C=3\n", "line 4: unterminated quoted value"},
        {"PM_ENV_A='sk-live-123'x\n", "line 1: unexpected text after the closing quote"},
        {"PM_ENV_A=\"a\nb\"\nPM_ENV_B='sk-live-123' y\n", "line 3: unexpected text after the closing quote"},
        {std::string("PM_ENV_A=1\nPM_ENV_B=sk") + '\0' + "live\n", "line 2: the value holds a NUL character"},
        {"export\n", "line 1: expected \"=\" after the variable name"},
    };
    for (const auto& c : cases) {
        for (const char* n : kNames) ::unsetenv(n);
        auto st = load_text(c.text);
        ASSERT_FALSE(st.ok()) << c.text;
        EXPECT_EQ(st.error(), c.error) << c.text;
        EXPECT_EQ(st.error().find("sk"), std::string::npos);
        for (const char* n : kNames) EXPECT_EQ(getenv_opt(n), std::nullopt) << n << " in " << c.text;
    }
}

TEST_F(EnvFileTest, AMissingFileGivesTheSystemText) {
    EXPECT_EQ(env::load(dir_ / "absent").error(), "No such file or directory (os error 2)");
}

TEST_F(EnvFileTest, AFifoIsRefusedAtOnce) {
    test::make_fifo(dir_ / "fifo.env");
    util::Status loaded;
    ASSERT_TRUE(test::finishes_beside_fifo(dir_ / "fifo.env", [&] { loaded = env::load(dir_ / "fifo.env"); }))
        << "loading a FIFO waited for a writer";
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "not a regular file");
}

TEST(EnvFileCandidates, SixPlacesInOrder) {
    using P = stdfs::path;
    EXPECT_EQ(env::candidates(P("/repo/src"), P("/opt/app/bin/pellmarsh")),
              (std::vector<P>{"/repo/.env.production", "/repo/.env", "/opt/app/bin/.env.production",
                              "/opt/app/bin/.env", "/opt/app/Resources/.env.production", "/opt/app/Resources/.env"}));
    EXPECT_EQ(env::candidates(P("/repo/src/"), std::nullopt), (std::vector<P>{"/repo/.env.production", "/repo/.env"}));
    // A source folder without a parent leaves out the first two; an
    // executable at the root has no folder above for "Resources".
    EXPECT_EQ(env::candidates(P("/"), P("/pellmarsh")), (std::vector<P>{"/.env.production", "/.env"}));
    EXPECT_EQ(env::candidates(std::nullopt, P("/bin/pellmarsh")),
              (std::vector<P>{"/bin/.env.production", "/bin/.env", "/Resources/.env.production", "/Resources/.env"}));
    EXPECT_TRUE(env::candidates(P(""), P("/")).empty());
}

namespace {

// Three candidate folders laid out like a build: <root>/src recorded at
// build time, <root>/app/bin holding the executable, <root>/app/Resources.
class EnvSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"PM_ENV_A", "PM_ENV_B", "PM_ENV_C"}) {
            guards_.push_back(std::make_unique<test::EnvVar>(n, std::nullopt));
        }
        stdfs::create_directories(root() / "src");
        stdfs::create_directories(bin());
        stdfs::create_directories(resources());
    }
    stdfs::path root() const { return dir_.path(); }
    stdfs::path bin() const { return root() / "app" / "bin"; }
    stdfs::path resources() const { return root() / "app" / "Resources"; }
    std::optional<stdfs::path> search() {
        out_.str("");
        err_.str("");
        return env::load_first(env::candidates(root() / "src", bin() / "pellmarsh"), "/recorded/src", out_, err_);
    }
    static std::string quoted(const stdfs::path& p) { return "\"" + p.string() + "\""; }

    test::TempDir dir_;
    std::vector<std::unique_ptr<test::EnvVar>> guards_;
    std::ostringstream out_, err_;
};

}  // namespace

TEST_F(EnvSearchTest, ProductionFileWinsOverPlainFileInTheSameFolder) {
    test::write_text(root() / ".env.production", "PM_ENV_A=production\n");
    test::write_text(root() / ".env", "PM_ENV_A=plain\nPM_ENV_B=plain\n");
    EXPECT_EQ(search(), root() / ".env.production");
    EXPECT_EQ(out_.str(), "[Tarnwick] Loaded env file " + quoted(root() / ".env.production") + "\n");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "production");
    EXPECT_EQ(getenv_opt("PM_ENV_B"), std::nullopt);
}

TEST_F(EnvSearchTest, ABrokenFileIsReportedAndTheSearchGoesOnWithNothingOfItApplied) {
    // The broken file's secret must not end up beside the other file's address.
    test::write_text(root() / ".env.production", "PM_ENV_C=production-secret\nPM_ENV_A \"sk-secret\"\n");
    test::write_text(root() / ".env", "PM_ENV_A=plain\nPM_ENV_C=plain-secret\n");
    EXPECT_EQ(search(), root() / ".env");
    EXPECT_EQ(err_.str(), "[Tarnwick] Could not load " + quoted(root() / ".env.production") +
                              ": line 2: expected \"=\" after the variable name\n");
    EXPECT_EQ(out_.str(), "[Tarnwick] Loaded env file " + quoted(root() / ".env") + "\n");
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "plain");
    EXPECT_EQ(getenv_opt("PM_ENV_C"), "plain-secret");
}

TEST_F(EnvSearchTest, FoldersNamedLikeTheFilesArePassedOverSilently) {
    stdfs::create_directory(root() / ".env.production");
    stdfs::create_directory(root() / ".env");
    stdfs::create_directory(bin() / ".env.production");
    test::write_text(bin() / ".env", "PM_ENV_A=beside the executable\n");
    test::write_text(resources() / ".env.production", "PM_ENV_A=resources\n");
    EXPECT_EQ(search(), bin() / ".env");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "beside the executable");
}

TEST_F(EnvSearchTest, FifosNamedLikeTheFilesArePassedOverSilently) {
    test::make_fifo(root() / ".env.production");
    test::make_fifo(bin() / ".env.production");
    test::write_text(bin() / ".env", "PM_ENV_A=beside the executable\n");
    std::optional<stdfs::path> found;
    ASSERT_TRUE(test::finishes_beside_fifo(root() / ".env.production", [&] { found = search(); }));
    EXPECT_EQ(found, bin() / ".env");
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "beside the executable");
}

TEST_F(EnvSearchTest, ResourcesFolderIsTheLastPlace) {
    test::write_text(resources() / ".env", "PM_ENV_B=res\n");
    EXPECT_EQ(search(), resources() / ".env");
    EXPECT_EQ(getenv_opt("PM_ENV_B"), "res");
}

TEST_F(EnvSearchTest, AVariableAlreadySetKeepsItsValue) {
    test::EnvVar set("PM_ENV_A", "already");
    test::write_text(root() / ".env", "PM_ENV_A=file\nPM_ENV_B=file\n");
    EXPECT_EQ(search(), root() / ".env");
    EXPECT_EQ(getenv_opt("PM_ENV_A"), "already");
    EXPECT_EQ(getenv_opt("PM_ENV_B"), "file");
}

TEST_F(EnvSearchTest, NothingFoundGivesExactlyOneLine) {
    EXPECT_EQ(search(), std::nullopt);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(),
              "[Tarnwick] No env file found (tried .env / .env.production beside /recorded/src, executable, and "
              "macOS Resources)\n");
}

TEST_F(EnvSearchTest, AllFilesBrokenGivesOneLineEachThenTheSummary) {
    test::write_text(root() / ".env", "=\n");
    test::write_text(resources() / ".env", "PM_ENV_A='x\n");
    EXPECT_EQ(search(), std::nullopt);
    EXPECT_EQ(err_.str(), "[Tarnwick] Could not load " + quoted(root() / ".env") + ": line 1: invalid variable name\n" +
                              "[Tarnwick] Could not load " + quoted(resources() / ".env") +
                              ": line 1: unterminated quoted value\n" +
                              "[Tarnwick] No env file found (tried .env / .env.production beside /recorded/src, "
                              "executable, and macOS Resources)\n");
}

TEST(EnvFilePathQuoting, PathsAreQuotedWithEscapes) {
    test::TempDir dir;
    const auto odd = dir / "we\"ird\\dir";
    stdfs::create_directories(odd / "bin");
    test::EnvVar guard("PM_ENV_Q", std::nullopt);
    test::write_text(odd / ".env", "PM_ENV_Q=1\n");
    std::ostringstream out, err;
    env::load_first(env::candidates(odd / "src", odd / "bin" / "x"), "src", out, err);
    EXPECT_EQ(out.str(), "[Tarnwick] Loaded env file \"" + dir.path().string() + "/we\\\"ird\\\\dir/.env\"\n");
}
