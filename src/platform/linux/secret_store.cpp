// The secret store on Linux: one item in the user's keyring, reached through
// the freedesktop Secret Service on the session bus (libsecret).
#include "platform/secret_store.hpp"

#include <string_view>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace platform {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";
constexpr const char* kItemAttribute = "item";
constexpr const char* kItemValue = "ai-provider-key";
constexpr const char* kItemLabel = "Pellmarsh AI provider key";
constexpr int kProbeTimeoutMs = 5000;

const SecretSchema* provider_key_schema() {
    static const SecretSchema schema = {
        "com.pellmarsh.app.ProviderKey",
        SECRET_SCHEMA_NONE,
        {
            {kItemAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

// Takes ownership of a GError and gives its text.
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

bool bus_says_true(GDBusConnection* bus, const char* method, GVariant* args, GError** error) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, error);
    if (!reply) return false;
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    g_variant_unref(reply);
    return value;
}

bool name_is_activatable(GDBusConnection* bus, GError** error) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs,
                                                  nullptr, error);
    if (!reply) return false;
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name)) {
        if (std::string_view(name) == kSecretsBusName) found = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

// Whether a secret service runs on the session bus or can be started by it.
// Nothing when it can; else why not.
std::optional<std::string> why_unavailable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fmt::format("no session bus: {}", take_message(error));
    std::optional<std::string> reason;
    if (!bus_says_true(bus, "NameHasOwner", g_variant_new("(s)", kSecretsBusName), &error)) {
        if (error) {
            reason = fmt::format("the session bus did not answer: {}", take_message(error));
        } else if (!name_is_activatable(bus, &error)) {
            reason = error ? fmt::format("the session bus did not answer: {}", take_message(error))
                           : std::string("no secret service such as GNOME Keyring runs on the session bus");
        }
    }
    g_object_unref(bus);
    return reason;
}

class LibsecretStore final : public SecretStore {
public:
    util::Result<std::optional<std::string>> read() override {
        // Without a secret service there is no stored key.
        if (why_unavailable()) return std::optional<std::string>{};
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(provider_key_schema(), nullptr, &error, kItemAttribute,
                                                    kItemValue, nullptr);
        if (error) {
            return util::Error{fmt::format("Could not read the API key from the secret store: {}", take_message(error))};
        }
        if (!secret) return std::optional<std::string>{};
        std::optional<std::string> value(secret);
        secret_password_free(secret);
        return value;
    }

    util::Status write(const std::string& secret) override {
        if (auto reason = why_unavailable()) {
            return util::Error{fmt::format("Could not save the API key: no secret store is available ({})", *reason)};
        }
        GError* error = nullptr;
        secret_password_store_sync(provider_key_schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, secret.c_str(),
                                   nullptr, &error, kItemAttribute, kItemValue, nullptr);
        if (error) {
            return util::Error{fmt::format("Could not save the API key in the secret store: {}", take_message(error))};
        }
        return {};
    }

    util::Status remove() override {
        // Without a secret service there is no item to delete.
        if (why_unavailable()) return {};
        GError* error = nullptr;
        secret_password_clear_sync(provider_key_schema(), nullptr, &error, kItemAttribute, kItemValue, nullptr);
        if (error) {
            return util::Error{
                fmt::format("Could not delete the API key from the secret store: {}", take_message(error))};
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store() {
    static const auto store = std::make_shared<LibsecretStore>();
    return store;
}

}  // namespace platform
