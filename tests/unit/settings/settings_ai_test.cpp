// The AI settings: model allow-list, file, provider key and save command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/fake/fake_secret_store.hpp"
#include "settings/ai_settings.hpp"
#include "support/test_support.hpp"

namespace {

using platform::fake::FakeSecretStore;
using settings::AiSettings;

constexpr const char* kFile = ".tarnwick_settings.json";

constexpr const char* kDefaultsAnswer =
    R"({"mode":"internal","provider":"grok","self_api_key":"","self_models":{"grok":"grok-4-1-fast-non-reasoning",)"
    R"("openai":"gpt-4o-mini","anthropic":"claude-haiku-4-5"}})";

AiSettings settings(std::string mode, std::string provider, std::string grok = "grok-4-1-fast-non-reasoning",
                    std::string openai = "gpt-4o-mini", std::string anthropic = "claude-haiku-4-5") {
    AiSettings s;
    s.mode = std::move(mode);
    s.provider = std::move(provider);
    s.self_models = {std::move(grok), std::move(openai), std::move(anthropic)};
    return s;
}

TEST(AiModels, ClampHoldsEachProviderToItsTwoIds) {
    struct Case {
        const char* provider;
        const char* model;
        const char* expected;
    } cases[] = {
        {"grok", "grok-3-mini", "grok-3-mini"},
        {"grok", "grok-4-1-fast-non-reasoning", "grok-4-1-fast-non-reasoning"},
        {"grok", "gpt-4o", "grok-4-1-fast-non-reasoning"},
        {"openai", " gpt-4o\n", "gpt-4o"},
        {"openai", "\u3000gpt-4o\u00a0", "gpt-4o"},
        {"openai", "GPT-4o", "gpt-4o-mini"},
        {"openai", "gpt-4", "gpt-4o-mini"},
        {"anthropic", "claude-sonnet-4-20250514", "claude-sonnet-4-20250514"},
        {"anthropic", "", "claude-haiku-4-5"},
        {"OpenAI", "gpt-4o", "grok-4-1-fast-non-reasoning"},  // provider matched exactly
        {"mistral", "grok-3-mini", "grok-3-mini"},             // any other provider: the grok row
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::clamp_self_model(c.provider, c.model), c.expected) << c.provider << " / " << c.model;
    }
    EXPECT_EQ(settings::default_self_model_anthropic(), "claude-haiku-4-5");
}

TEST(AiModels, SanitizeClampsEveryEntryAndLeavesTheRestAlone) {
    AiSettings s = settings("Self", "OpenAI", " grok-3-mini ", "gpt-5", "claude-sonnet-4-20250514");
    s.self_api_key = " key ";
    settings::sanitize_self_models(s);
    AiSettings expected = settings("Self", "OpenAI", "grok-3-mini", "gpt-4o-mini", "claude-sonnet-4-20250514");
    expected.self_api_key = " key ";
    EXPECT_EQ(s, expected);
}

TEST(AiModels, ResolvedModelTable) {
    struct Case {
        AiSettings s;
        const char* expected;
    } cases[] = {
        {settings("internal", "grok"), "grok-4-1-fast-non-reasoning"},
        {settings("internal", "OpenAI", "x", "gpt-4o"), "gpt-4o-mini"},
        {settings("internal", "anthropic", "x", "y", "claude-sonnet-4-20250514"), "claude-haiku-4-5"},
        {settings("internal", "mistral"), "grok-4-1-fast-non-reasoning"},
        {settings("self", "openai", "x", "gpt-4o"), "gpt-4o"},
        {settings("self", "OPENAI", "x", " gpt-4o "), "gpt-4o"},
        {settings("self", "anthropic", "x", "y", "claude-sonnet-4-20250514"), "claude-sonnet-4-20250514"},
        {settings("self", "anthropic", "x", "y", "CLAUDE-SONNET-4-20250514"), "claude-haiku-4-5"},
        {settings("self", "mistral", "grok-3-mini", "gpt-4o"), "grok-3-mini"},
        {settings("self", "mistral", "gpt-4o"), "grok-4-1-fast-non-reasoning"},
        {settings("Self", "openai", "x", "gpt-4o"), "gpt-4o-mini"},  // mode matched exactly
        {settings("self", "Anthropic", "x", "y", "claude-sonnet-4-20250514"), "claude-sonnet-4-20250514"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::resolved_llm_model(c.s), c.expected) << c.s.mode << " / " << c.s.provider;
    }
}

TEST(AiSettingsLoad, NoFileAndNoStoredKeyGiveTheDefaults) {
    test::TempHome home;
    FakeSecretStore store;
    EXPECT_EQ(settings::load_ai_settings(store), AiSettings{});
    EXPECT_EQ(settings::get_ai_settings_json(store), kDefaultsAnswer);
}

TEST(AiSettingsLoad, AFileWithoutModelsReadsTheDefaultIds) {
    test::TempHome home;
    FakeSecretStore store;
    test::write_text(home / kFile, R"({"mode":"self","provider":"openai","self_api_key":""})");
    auto s = settings::load_ai_settings(store);
    EXPECT_EQ(s, settings("self", "openai"));
    EXPECT_EQ(settings::resolved_llm_model(s), "gpt-4o-mini");
}

TEST(AiSettingsLoad, AnUnreadableFileReadsAsTheDefaultsRecordAsAWhole) {
    test::TempHome home;
    FakeSecretStore store;
    for (const char* text : {
             R"({"mode":"self","provider":"openai"})",
             R"({"provider":"openai","self_api_key":""})",
             R"({"mode":"self","self_api_key":""})",
             R"({"mode":"self","provider":"openai","self_api_key":"","self_models":"gpt-4o"})",
             R"({"mode":"self","provider":"openai","self_api_key":"","self_models":{"openai":null}})",
             R"({"mode":"self","provider":"openai","self_api_key":""} [])",
         }) {
        test::write_text(home / kFile, text);
        EXPECT_EQ(settings::load_ai_settings(store), AiSettings{}) << text;
    }
}

TEST(AiSettingsLoad, AFifoInPlaceOfTheFileReadsAsTheDefaultsAtOnce) {
    test::TempHome home;
    FakeSecretStore store;
    test::make_fifo(home / kFile);
    AiSettings read = settings("self", "openai");
    ASSERT_TRUE(test::finishes_beside_fifo(home / kFile, [&] { read = settings::load_ai_settings(store); }))
        << "reading the AI settings waited on the FIFO";
    EXPECT_EQ(read, AiSettings{});
}

TEST(AiSettingsLoad, GetAnswersTheModelsHeldToTheAllowListWithoutTouchingTheFile) {
    test::TempHome home;
    FakeSecretStore store;
    const std::string text =
        R"({"mode":"self","provider":"openai","self_api_key":"","self_models":{"openai":" gpt-4o ","anthropic":"claude-3"}})";
    test::write_text(home / kFile, text);
    EXPECT_EQ(settings::load_ai_settings(store).self_models.openai, " gpt-4o ");  // loading does not normalise
    EXPECT_EQ(
        settings::get_ai_settings_json(store),
        R"({"mode":"self","provider":"openai","self_api_key":"","self_models":{"grok":"grok-4-1-fast-non-reasoning",)"
        R"("openai":"gpt-4o","anthropic":"claude-haiku-4-5"}})");
    EXPECT_EQ(test::read_text(home / kFile), text);

    test::write_text(home / kFile, R"({"mode":"self","provider":"openai","self_api_key":"","self_models":{"openai":"o3"}})");
    EXPECT_NE(settings::get_ai_settings_json(store).find(R"("openai":"gpt-4o-mini")"), std::string::npos);
}

TEST(AiSettingsLoad, TheStoredKeyWinsOverTheFile) {
    test::TempHome home;
    test::write_text(home / kFile, R"({"mode":"self","provider":"grok","self_api_key":"old-file-key"})");

    FakeSecretStore with_item(std::string("stored-key"));
    EXPECT_EQ(settings::load_ai_settings(with_item).self_api_key, "stored-key");

    // An older file's key is used while the store holds none or cannot be read.
    FakeSecretStore empty;
    EXPECT_EQ(settings::load_ai_settings(empty).self_api_key, "old-file-key");
    FakeSecretStore broken(std::string("stored-key"));
    broken.fail_reads("locked");
    EXPECT_EQ(settings::load_ai_settings(broken).self_api_key, "old-file-key");

    // A stored key also comes with an unusable file.
    test::write_text(home / kFile, "{");
    EXPECT_EQ(settings::load_ai_settings(with_item).self_api_key, "stored-key");
    EXPECT_EQ(settings::load_ai_settings(with_item).mode, "internal");
}

TEST(AiSettingsSave, NormalisesStoresTheKeyApartAndWritesTheFileByteForByte) {
    test::TempHome home;
    FakeSecretStore store;
    util::Guarded<AiSettings> shared{AiSettings{}};
    AiSettings received = settings("self", "openai", "grok-3-mini", " gpt-4o ", "claude-3-opus");
    received.self_api_key = " sk-secret ";
    ASSERT_TRUE(settings::save_ai_settings(received, shared, store).ok());

    EXPECT_EQ(test::read_text(home / kFile), R"({
  "mode": "self",
  "provider": "openai",
  "self_api_key": "",
  "self_models": {
    "grok": "grok-3-mini",
    "openai": "gpt-4o",
    "anthropic": "claude-haiku-4-5"
  }
})");
    struct stat st {};
    ASSERT_EQ(::stat((home / kFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(store.item(), " sk-secret ");  // not trimmed
    AiSettings expected = settings("self", "openai", "grok-3-mini", "gpt-4o", "claude-haiku-4-5");
    expected.self_api_key = " sk-secret ";
    EXPECT_EQ(shared.get(), expected);
    EXPECT_EQ(settings::load_ai_settings(store), expected);
}

TEST(AiSettingsSave, ModeAndProviderAreKeptOnlyWhenExact) {
    struct Case {
        const char* mode;
        const char* provider;
        const char* stored_mode;
        const char* stored_provider;
    } cases[] = {
        {"self", "anthropic", "self", "anthropic"}, {"internal", "openai", "internal", "openai"},
        {"Self", "grok", "internal", "grok"},       {"self", "OpenAI", "self", "grok"},
        {"", "", "internal", "grok"},               {" self", "openai ", "internal", "grok"},
    };
    test::TempHome home;
    FakeSecretStore store;
    for (const auto& c : cases) {
        util::Guarded<AiSettings> shared;
        ASSERT_TRUE(settings::save_ai_settings(settings(c.mode, c.provider), shared, store).ok());
        auto read = settings::load_ai_settings(store);
        EXPECT_EQ(read.mode, c.stored_mode) << c.mode;
        EXPECT_EQ(read.provider, c.stored_provider) << c.provider;
        EXPECT_EQ(shared.get()->mode, c.stored_mode);
        EXPECT_EQ(shared.get()->provider, c.stored_provider);
    }
}

TEST(AiSettingsSave, AnEmptyKeyDeletesTheStoredOne) {
    test::TempHome home;
    FakeSecretStore store(std::string("sk-old"));
    util::Guarded<AiSettings> shared;
    ASSERT_TRUE(settings::save_ai_settings(settings("internal", "grok"), shared, store).ok());
    EXPECT_FALSE(store.item().has_value());
    EXPECT_EQ(store.writes(), 0);
    EXPECT_EQ(settings::get_ai_settings_json(store), kDefaultsAnswer);
}

TEST(AiSettingsSave, AnOlderFilesKeyMovesIntoTheStoreAtTheNextSave) {
    test::TempHome home;
    FakeSecretStore store;
    test::write_text(home / kFile, R"({"mode":"self","provider":"grok","self_api_key":"sk-legacy"})");
    auto loaded = settings::load_ai_settings(store);
    EXPECT_EQ(loaded.self_api_key, "sk-legacy");
    EXPECT_NE(settings::get_ai_settings_json(store).find(R"("self_api_key":"sk-legacy")"), std::string::npos);

    util::Guarded<AiSettings> shared{loaded};
    ASSERT_TRUE(settings::save_ai_settings(loaded, shared, store).ok());
    EXPECT_EQ(store.item(), "sk-legacy");
    const std::string file = test::read_text(home / kFile);
    EXPECT_NE(file.find(R"("self_api_key": "")"), std::string::npos);
    EXPECT_EQ(file.find("sk-legacy"), std::string::npos);
    EXPECT_EQ(settings::load_ai_settings(store).self_api_key, "sk-legacy");
}

TEST(AiSettingsSave, AStoreFailureIsRefusedAndTheKeyNeverReachesTheFile) {
    test::TempHome home;
    const std::string before = R"({"mode":"internal","provider":"grok","self_api_key":""})";
    test::write_text(home / kFile, before);
    FakeSecretStore store;
    store.fail_writes("no secret store is available");
    util::Guarded<AiSettings> shared{settings("internal", "grok")};
    AiSettings received = settings("self", "openai");
    received.self_api_key = "sk-new";

    auto saved = settings::save_ai_settings(received, shared, store);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "no secret store is available");
    EXPECT_EQ(test::read_text(home / kFile), before);
    EXPECT_EQ(shared.get(), settings("internal", "grok"));

    store.fail_removes("keyring locked");
    saved = settings::save_ai_settings(settings("self", "openai"), shared, store);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "keyring locked");
    EXPECT_EQ(test::read_text(home / kFile), before);
}

TEST(AiSettingsSave, AFailedFileWriteKeepsTheSharedValue) {
    test::TempHome home;
    std::filesystem::create_directory(home / kFile);  // the file's place is taken
    FakeSecretStore store;
    util::Guarded<AiSettings> shared{AiSettings{}};
    AiSettings received = settings("self", "anthropic");
    received.self_api_key = "sk-a";
    auto saved = settings::save_ai_settings(received, shared, store);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_EQ(shared.get(), AiSettings{});
    EXPECT_EQ(store.item(), "sk-a");  // the key was stored before the file was written
}

TEST(AiSettingsSave, ALockMarkedFailedIsSkippedAndTheSaveStillSucceeds) {
    test::TempHome home;
    FakeSecretStore store;
    util::Guarded<AiSettings> shared;
    shared.mark_failed();
    AiSettings received = settings("self", "grok");
    received.self_api_key = "sk-g";
    ASSERT_TRUE(settings::save_ai_settings(received, shared, store).ok());
    EXPECT_FALSE(shared.get().has_value());
    EXPECT_EQ(store.item(), "sk-g");
    EXPECT_EQ(settings::load_ai_settings(store), received);
}

}  // namespace
