// The updater against a loopback feed, with keys and signatures made per run
// by Debian's minisign: which versions are offered, which signatures install,
// and that every refusal leaves the target as it was.
#include "app/updater.hpp"

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app::updater::Config;
using app::updater::FeedUpdater;
using test::FakeHttpServer;
using test::FakeReply;

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A minisign key pair in a folder of its own.
struct KeyPair {
    test::TempDir dir;
    fs::path pub = dir.path() / "key.pub";
    fs::path sec = dir.path() / "key.sec";
    KeyPair() { run(fmt::format("minisign -G -W -p '{}' -s '{}'", pub.string(), sec.string())); }
    // The setting's form: the Base64 text of the public-key file.
    std::string setting() const { return base64(test::read_text(pub)); }
    // The manifest's form of a signature of `file` (legacy: over the file itself).
    std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "pellmarsh 0.1.8") const {
        const fs::path sig = file.string() + ".minisig";
        fs::remove(sig);
        run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "", sec.string(), file.string(),
                        sig.string(), comment));
        return base64(test::read_text(sig));
    }
};

std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& notes = "- Faster charts") {
    return fmt::format(R"({{"version":"{}","notes":"{}","pub_date":"2026-05-01T10:00:00Z","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                       version, notes, url, signature);
}

struct UpdaterTest : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        keys = new KeyPair();
        other = new KeyPair();
    }
    static void TearDownTestSuite() {
        delete keys;
        delete other;
    }
    static inline KeyPair* keys = nullptr;
    static inline KeyPair* other = nullptr;

    test::TempDir dir;
    fs::path target = dir.path() / "pellmarsh";
    fs::path artifact = dir.path() / "artifact.bin";
    const std::string old_bytes = "#!/bin/sh\necho old\n";
    const std::string new_bytes = "#!/bin/sh\necho new > \"$(dirname \"$0\")/ran\"\n";
    std::unique_ptr<FakeHttpServer> server = std::make_unique<FakeHttpServer>();
    FakeHttpServer& feed() { return *server; }
    // A new feed with nothing queued, for the next case of a table.
    void fresh_feed() { server = std::make_unique<FakeHttpServer>(); }

    void SetUp() override {
        test::write_text(target, old_bytes);
        ::chmod(target.c_str(), 0755);
        test::write_text(artifact, new_bytes);
    }

    Config config(std::string pubkey) {
        Config c;
        c.feed_url = feed().url() + "/release/latest.json";
        c.pubkey = std::move(pubkey);
        c.target = target;
        c.current_version = "0.1.7";
        c.stall_timeout = std::chrono::seconds(1);
        return c;
    }

    // Offers `bytes` signed with `signature`, checks, and installs.
    util::Status offer_and_install(FeedUpdater& u, const std::string& signature, FakeReply body,
                                   std::vector<std::string>* events = nullptr) {
        feed().push(FakeReply::json(200, manifest("0.1.8", feed().url() + "/artifact", signature)));
        feed().push(std::move(body));
        auto offered = u.check(std::chrono::seconds(5));
        EXPECT_TRUE(offered.ok() && *offered) << (offered.ok() ? "nothing offered" : offered.error());
        return u.download_and_install([&](const util::json::Ordered& e) {
            if (events) events->push_back(util::json::dump_compact(e));
        });
    }

    // Nothing but the target (and the test's own files) in the folder.
    void expect_untouched() {
        EXPECT_EQ(test::read_text(target), old_bytes);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos) << entry.path();
        }
    }
};

TEST_F(UpdaterTest, OffersOnlyAHigherSemanticVersion) {
    struct Case {
        std::string version;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"0.1.7", false}, {"0.1.6", false}, {"0.0.99", false}, {"0.1.7-rc.1", false}, {"0.1.8", true},
        {"0.1.8-beta.2", true}, {"0.2.0", true}, {"v1.0.0", true}, {"0.1.7+build.5", false}, {"0.1.10", true},
    };
    for (const auto& c : cases) {
        fresh_feed();
        FeedUpdater u(config(keys->setting()));
        feed().push(FakeReply::json(200, manifest(c.version, feed().url() + "/a", "sig")));
        auto offered = u.check(std::chrono::seconds(5));
        ASSERT_TRUE(offered.ok()) << c.version << ": " << offered.error();
        EXPECT_EQ(offered->has_value(), c.offered) << c.version;
        if (c.offered) {
            EXPECT_EQ((**offered)["notes"], "- Faster charts");
            EXPECT_EQ((**offered)["date"], "2026-05-01T10:00:00Z");
        }
    }
    EXPECT_EQ(feed().requests().front().path, "/release/latest.json");
}

TEST_F(UpdaterTest, AMalformedManifestIsAnError) {
    const std::vector<std::string> bodies = {
        "not json",
        "[]",
        R"({"notes":"x","platforms":{}})",
        manifest("not a version", "u", "s"),
        manifest("0.1", "u", "s"),
        manifest("01.2.3", "u", "s"),
        R"({"version":"0.2.0","platforms":[]})",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
        R"({"version":2,"platforms":{}})",
    };
    for (const auto& body : bodies) {
        fresh_feed();
        FeedUpdater u(config(keys->setting()));
        feed().push(FakeReply::json(200, body));
        auto offered = u.check(std::chrono::seconds(5));
        EXPECT_FALSE(offered.ok()) << body;
    }
    fresh_feed();
    FeedUpdater u(config(keys->setting()));
    feed().push(FakeReply::json(404, "{}"));
    auto missing = u.check(std::chrono::seconds(5));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("404"), std::string::npos);
    EXPECT_FALSE(u.download_and_install(nullptr).ok()) << "nothing was offered";
}

TEST_F(UpdaterTest, WithoutAKeyTheFeedIsNeverAsked) {
    FeedUpdater u(config(""));
    feed().push(FakeReply::json(200, manifest("0.2.0", feed().url() + "/a", "sig")));
    auto offered = u.check(std::chrono::seconds(5));
    ASSERT_TRUE(offered.ok()) << offered.error();
    EXPECT_FALSE(offered->has_value());
    ::testing::internal::CaptureStderr();
    auto status = u.download_and_install(nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no update public key is configured");
    EXPECT_EQ(err, "[Tarnwick] update refused: no update public key is configured\n");
    EXPECT_TRUE(feed().requests().empty());
    expect_untouched();
}

TEST_F(UpdaterTest, RefusesAFeedThatIsNotHttpsUnlessLoopback) {
    Config c = config(keys->setting());
    c.feed_url = "http://releases.example/release/latest.json";
    FeedUpdater u(c);
    auto offered = u.check(std::chrono::seconds(5));
    ASSERT_FALSE(offered.ok());
    EXPECT_TRUE(feed().requests().empty());
}

TEST_F(UpdaterTest, InstallsBothSignatureFormsAtomicallyWithProgress) {
    for (bool legacy : {false, true}) {
        fresh_feed();
        test::write_text(target, old_bytes);
        FeedUpdater u(config(keys->setting()));
        std::vector<std::string> events;
        auto status = offer_and_install(u, keys->sign(artifact, legacy), FakeReply::with_type(200, "application/octet-stream", new_bytes),
                                        &events);
        ASSERT_TRUE(status.ok()) << (legacy ? "legacy: " : "prehashed: ") << status.error();
        EXPECT_EQ(test::read_text(target), new_bytes);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), fmt::format(R"({{"event":"Started","data":{{"contentLength":{}}}}})", new_bytes.size()));
        EXPECT_NE(events[1].find(R"("event":"Progress")"), std::string::npos);
        EXPECT_EQ(events.back(), R"({"event":"Finished"})");
    }
}

TEST_F(UpdaterTest, EveryBadSignatureIsRefusedAndTheTargetStays) {
    const std::string good = keys->sign(artifact);
    // The same signature file with its trusted comment edited.
    std::string sig_file;
    {
        std::string bytes(good.size(), '\0');
        std::size_t len = 0;
        ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), good.data(), good.size(),
                                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
                  0);
        bytes.resize(len);
        const auto at = bytes.find("pellmarsh 0.1.8");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 15, "pellmarsh 9.9.9");
        sig_file = base64(bytes);
    }
    std::string flipped = new_bytes;
    flipped[5] ^= 0x01;

    struct Case {
        std::string name;
        std::string pubkey;
        std::string signature;
        std::string served;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"other key", other->setting(), good, new_bytes, "another key"},
        {"flipped byte", keys->setting(), good, flipped, "does not match its content"},
        {"edited trusted comment", keys->setting(), sig_file, new_bytes, "trusted comment"},
        {"missing signature", keys->setting(), "", new_bytes, "no signature"},
        {"garbled signature", keys->setting(), "not!base64", new_bytes, "not Base64"},
        {"garbled file", keys->setting(), base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"), new_bytes,
         "garbled"},
    };
    for (const auto& c : cases) {
        fresh_feed();
        FeedUpdater u(config(c.pubkey));
        ::testing::internal::CaptureStderr();
        auto status = offer_and_install(u, c.signature, FakeReply::with_type(200, "application/octet-stream", c.served));
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_NE(status.error().find(c.cause), std::string::npos) << c.name << ": " << status.error();
        EXPECT_EQ(err, "[Tarnwick] update refused: " + status.error() + "\n") << c.name;
        expect_untouched();
    }
}

TEST_F(UpdaterTest, ABrokenOrOversizedDownloadLeavesTheTarget) {
    const std::string sig = keys->sign(artifact);
    {
        fresh_feed();
        FeedUpdater u(config(keys->setting()));
        auto reset = FakeReply::with_type(200, "application/octet-stream", new_bytes + std::string(4096, 'x'));
        reset.fault = FakeReply::Fault::ResetMidBody;
        EXPECT_FALSE(offer_and_install(u, sig, reset).ok());
        expect_untouched();
    }
    {
        fresh_feed();
        FeedUpdater u(config(keys->setting()));
        auto stall = FakeReply::with_type(200, "application/octet-stream", new_bytes + std::string(4096, 'x'));
        stall.fault = FakeReply::Fault::StallMidBody;
        EXPECT_FALSE(offer_and_install(u, sig, stall).ok()) << "a stall fails";
        expect_untouched();
    }
    {
        fresh_feed();
        Config c = config(keys->setting());
        c.max_download_bytes = 8;
        FeedUpdater u(c);
        auto status = offer_and_install(u, sig, FakeReply::with_type(200, "application/octet-stream", new_bytes));
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.error().find("larger than 8 bytes"), std::string::npos) << status.error();
        expect_untouched();
    }
    {
        fresh_feed();
        FeedUpdater u(config(keys->setting()));
        EXPECT_FALSE(offer_and_install(u, sig, FakeReply::json(404, "{}")).ok());
        expect_untouched();
    }
}

TEST_F(UpdaterTest, ADownloadWithoutLengthInstalls) {
    FeedUpdater u(config(keys->setting()));
    auto body = FakeReply::with_type(200, "application/octet-stream", new_bytes);
    body.add_content_length = false;
    std::vector<std::string> events;
    auto status = offer_and_install(u, keys->sign(artifact), body, &events);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(events.front(), R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(test::read_text(target), new_bytes);
}

TEST_F(UpdaterTest, AnUnwritableFolderIsRefused) {
    Config c = config(keys->setting());
    c.target = dir.path() / "missing-folder" / "pellmarsh";
    FeedUpdater u(c);
    auto status = offer_and_install(u, keys->sign(artifact), FakeReply::with_type(200, "application/octet-stream", new_bytes));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("cannot create the download file"), std::string::npos) << status.error();
    EXPECT_EQ(feed().requests().size(), 1u) << "nothing was downloaded";
}

TEST_F(UpdaterTest, TheRestartRunsTheReplacedFile) {
    FeedUpdater u(config(keys->setting()));
    ASSERT_TRUE(offer_and_install(u, keys->sign(artifact), FakeReply::with_type(200, "application/octet-stream", new_bytes)).ok());
    ASSERT_TRUE(platform::start_program(target).ok());
    const fs::path ran = dir.path() / "ran";
    for (int i = 0; i < 200 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(ran));
    EXPECT_EQ(test::read_text(ran), "new\n");
}

TEST(SemVer, OrdersPreReleasesByTheirIdentifiers) {
    using app::updater::compare_versions;
    using app::updater::parse_version;
    const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_versions(*b, *a), 0);
    }
    for (const char* bad : {"", "1", "1.2", "1.2.x", "1.2.3-", "1.2.3-01", "1..3", "-1.2.3", "1.2.3.4"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

}  // namespace
