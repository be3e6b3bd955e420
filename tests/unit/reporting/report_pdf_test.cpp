// Saving a report's PDF: the file name, the Base64 data, the folder, the free
// name that never follows or overwrites what is there, and the reveal.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "reporting/report_commands.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"
#include "util/base64.hpp"

namespace {

namespace fs = std::filesystem;
using report_commands::pdf_file_name;
using report_commands::pdf_stem;
using report_commands::save_report_pdf;

struct NameCase {
    std::string offered;
    std::string saved;
};

class PdfFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PdfFileName, SeparatorsBecomeDashesAndTheExtensionIsAddedUnlessPresent) {
    EXPECT_EQ(pdf_file_name(GetParam().offered), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Offered, PdfFileName,
    ::testing::Values(NameCase{"a/b:c\\d.pdf", "a-b-c-d.pdf"}, NameCase{"   ", "pellmarsh-report.pdf"},
                      NameCase{"", "pellmarsh-report.pdf"}, NameCase{"Weekly", "Weekly.pdf"},
                      NameCase{"Weekly.PDF", "Weekly.PDF"}, NameCase{" \tx.Pdf\n", "x.Pdf"},
                      NameCase{"pellmarsh-daily-report-2026-03-09.pdf", "pellmarsh-daily-report-2026-03-09.pdf"},
                      NameCase{std::string("a\0b.pdf", 7), "a-b.pdf"}, NameCase{"\u3000Bericht\u00a0", "Bericht.pdf"},
                      NameCase{"../../etc/x", "..-..-etc-x.pdf"}, NameCase{"..", "...pdf"}, NameCase{"/", "-.pdf"},
                      NameCase{"a.pdf.pdf", "a.pdf.pdf"}, NameCase{"Ünïcödé.pdf", "Ünïcödé.pdf"}));

TEST(PdfStem, DropsEveryTrailingLowerCaseExtension) {
    EXPECT_EQ(pdf_stem("report.pdf"), "report");
    EXPECT_EQ(pdf_stem("a.pdf.pdf"), "a");
    EXPECT_EQ(pdf_stem("X.PDF"), "X.PDF");
    EXPECT_EQ(pdf_stem("x.PDF.pdf"), "x.PDF");
    EXPECT_EQ(pdf_stem(".pdf"), "");
}

// A temporary home whose user-dirs setting names "Downloads", and a recording "open".
class PdfSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        tools_.add("open");
        fs::create_directories(home_ / ".config");
        test::write_text(home_ / ".config" / "user-dirs.dirs",
                         "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    }

    fs::path downloads() const { return home_ / "Downloads"; }

    std::string save(const std::string& name, const std::string& bytes = kPdf) {
        auto saved = save_report_pdf(name, util::base64::encode(bytes));
        EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error());
        return saved.ok() ? *saved : "";
    }

    std::string failure(const std::string& name, const std::string& data) {
        auto saved = save_report_pdf(name, data);
        EXPECT_FALSE(saved.ok()) << data;
        return saved.ok() ? "" : saved.error();
    }

    // The recorded calls of "open", waited for (it is not waited for by the
    // program, so its record may be half written when first read).
    std::vector<std::vector<std::string>> open_calls(std::size_t expected) {
        std::vector<std::vector<std::string>> seen;
        test::wait_until([&] {
            try {
                seen = tools_.calls("open");
            } catch (const std::runtime_error&) {
                return false;
            }
            return seen.size() >= expected;
        });
        return seen;
    }

    static std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static inline const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

    test::TempHome home_;
    test::EnvVar xdg_config_{"XDG_CONFIG_HOME", std::nullopt};
    test::StandInTools tools_;
};

TEST_F(PdfSaveTest, WritesTheBytesIntoDownloadsCreatingItAndRevealsTheFile) {
    const std::string path = save("pellmarsh-daily-report-2026-03-09.pdf");
    const fs::path expected = downloads() / "pellmarsh-daily-report-2026-03-09.pdf";
    EXPECT_EQ(path, expected.string());
    EXPECT_EQ(test::read_text(expected), kPdf);
    EXPECT_TRUE(fs::is_directory(downloads()));
    EXPECT_EQ(open_calls(1), (std::vector<std::vector<std::string>>{{"-R", expected.string()}}));
}

TEST_F(PdfSaveTest, TakenNamesGetTheNextFreeCounter) {
    EXPECT_EQ(save("report.pdf", "one"), (downloads() / "report.pdf").string());
    EXPECT_EQ(save("report.pdf", "two"), (downloads() / "report (1).pdf").string());
    EXPECT_EQ(save("report", "three"), (downloads() / "report (2).pdf").string());
    EXPECT_EQ(test::read_text(downloads() / "report.pdf"), "one");
    EXPECT_EQ(test::read_text(downloads() / "report (1).pdf"), "two");
    EXPECT_EQ(test::read_text(downloads() / "report (2).pdf"), "three");

    EXPECT_EQ(save("Weekly.PDF"), (downloads() / "Weekly.PDF").string());
    EXPECT_EQ(save("Weekly.PDF"), (downloads() / "Weekly.PDF (1).pdf").string());
    EXPECT_EQ(save("a.pdf.pdf"), (downloads() / "a.pdf.pdf").string());
    EXPECT_EQ(save("a.pdf.pdf"), (downloads() / "a (1).pdf").string());

    // Every save starts again from the plain name: a freed candidate is taken again.
    fs::remove(downloads() / "report (1).pdf");
    EXPECT_EQ(save("report.pdf"), (downloads() / "report (1).pdf").string());
}

TEST_F(PdfSaveTest, ALinkAtTheNameIsNeitherFollowedNorOverwritten) {
    fs::create_directories(downloads());
    const fs::path outside = home_ / "outside.txt";
    test::write_text(outside, "keep me");
    fs::create_symlink(outside, downloads() / "report.pdf");
    fs::create_symlink(home_ / "nowhere.pdf", downloads() / "report (1).pdf");  // dangling

    EXPECT_EQ(save("report.pdf", "new"), (downloads() / "report (2).pdf").string());
    EXPECT_EQ(test::read_text(outside), "keep me");
    EXPECT_FALSE(fs::exists(home_ / "nowhere.pdf"));
    EXPECT_TRUE(fs::is_symlink(downloads() / "report.pdf"));
    EXPECT_TRUE(fs::is_symlink(downloads() / "report (1).pdf"));
    EXPECT_EQ(test::read_text(downloads() / "report (2).pdf"), "new");
}

TEST_F(PdfSaveTest, WithoutADownloadsSettingTheHomeFolderIsUsed) {
    fs::remove(home_ / ".config" / "user-dirs.dirs");
    EXPECT_EQ(save("report.pdf"), (home_ / "report.pdf").string());
    EXPECT_EQ(save("report.pdf"), (home_ / "report (1).pdf").string());
    EXPECT_FALSE(fs::exists(downloads()));
}

struct DataCase {
    std::string data;
    std::string error;
};

class PdfData : public PdfSaveTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(PdfData, IsDecodedStrictlyBeforeAnythingIsCreated) {
    EXPECT_EQ(failure("report.pdf", GetParam().data), GetParam().error);
    EXPECT_FALSE(fs::exists(downloads()));
    EXPECT_TRUE(tools_.calls("open").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PdfData,
    ::testing::Values(DataCase{"", "PDF data is empty"}, DataCase{" \r\n\t", "PDF data is empty"},
                      DataCase{"JVBE\nRi0x", "Invalid PDF data: Invalid symbol 10, offset 4."},
                      DataCase{"JVBERi0", "Invalid PDF data: Invalid padding"},
                      DataCase{"JVBERi0x=", "Invalid PDF data: Invalid symbol 61, offset 8."},
                      DataCase{"JVBERi0xL", "Invalid PDF data: Invalid input length: 9"},
                      DataCase{"JVBERi1=", "Invalid PDF data: Invalid last symbol 49, offset 6."},
                      DataCase{"JVBE-i0x", "Invalid PDF data: Invalid symbol 45, offset 4."},
                      DataCase{"JV=ERi0x", "Invalid PDF data: Invalid symbol 61, offset 2."}));

TEST_F(PdfSaveTest, LineBreaksAroundTheDataAreAccepted) {
    auto saved = save_report_pdf("report.pdf", "\r\n" + util::base64::encode(kPdf) + "\n\n");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(test::read_text(*saved), kPdf);
}

TEST_F(PdfSaveTest, AFolderThatCannotBeCreatedGivesTheSystemText) {
    test::write_text(downloads(), "a file where the folder should be");
    const std::string error = failure("report.pdf", util::base64::encode(kPdf));
    EXPECT_NE(error.find("(os error"), std::string::npos) << error;
    EXPECT_EQ(test::read_text(downloads()), "a file where the folder should be");
}

TEST_F(PdfSaveTest, AFailedWriteLeavesNoPartialFile) {
    // A file-size limit makes the write fail part-way (EFBIG instead of the signal).
    struct sigaction ignore {};
    struct sigaction old_action {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    fs::create_directories(downloads());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_report_pdf("big.pdf", util::base64::encode(std::string(64 * 1024, 'x')));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("(os error 27)"), std::string::npos) << saved.error();
    EXPECT_TRUE(names_in(downloads()).empty());
    EXPECT_TRUE(tools_.calls("open").empty());
}

TEST_F(PdfSaveTest, ANewFolderAndFileFollowTheProcessCreationMask) {
    const mode_t old_mask = ::umask(022);
    const std::string path = save("report.pdf");
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(downloads().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
