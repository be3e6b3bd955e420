// The real secret store against a private session bus: first without any
// secret service, then with a keyring daemon of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "platform/secret_store.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(pos, end - pos)) / tool;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        pos = end + 1;
    }
    return false;
}

// Starts a bus daemon with no service files, so nothing is started on demand.
// Gives its address and process id, or nothing.
std::optional<std::pair<std::string, pid_t>> start_bus(const std::filesystem::path& dir) {
    auto config = dir / "bus.conf";
    test::write_text(config, "<busconfig><type>session</type><listen>unix:dir=" + dir.string() +
                                 "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    std::string command = "dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return std::nullopt;
    char address[512] = {}, pid[64] = {};
    bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    int status = ::pclose(out);
    if (!read || status != 0) return std::nullopt;
    std::string a = address;
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
    return std::make_pair(a, static_cast<pid_t>(std::atoi(pid)));
}

// Starts a keyring daemon serving only secrets, its login keyring unlocked
// with a password given on its standard input.
pid_t start_keyring() {
    int in[2];
    if (::pipe(in) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char a0[] = "gnome-keyring-daemon", a1[] = "--foreground", a2[] = "--unlock", a3[] = "--components=secrets";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, a0, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (::write(in[1], "test-password", 13) < 0) { /* the daemon then fails to unlock; the test notices */ }
    ::close(in[1]);
    return pid;
}

// Waits for a name to appear on the bus, at most `seconds`.
bool await_name(GDBusConnection* bus, const char* name, unsigned seconds) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct State {
        bool appeared = false;
        bool timed_out = false;
    } state;
    guint watch = g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<State*>(data)->appeared = true; },
        nullptr, &state, nullptr);
    GSource* timeout = g_timeout_source_new_seconds(seconds);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            static_cast<State*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(timeout, context);
    while (!state.appeared && !state.timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_bus_unwatch_name(watch);
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return state.appeared;
}

// Ends the daemons the test started, by their ids, however the test ends.
struct Daemons {
    pid_t bus = -1;
    pid_t keyring = -1;
    Daemons() = default;
    Daemons(const Daemons&) = delete;
    Daemons& operator=(const Daemons&) = delete;
    ~Daemons() {
        if (keyring > 0) {
            ::kill(keyring, SIGTERM);
            ::waitpid(keyring, nullptr, 0);
        }
        if (bus > 0) ::kill(bus, SIGTERM);
    }
};

TEST(SystemSecretStore, KeepsTheKeyInAKeyringAndRefusesWithoutOne) {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) {
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    }
    test::TempDir dir;
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    Daemons daemons;
    auto bus_process = start_bus(dir.path());
    if (!bus_process) GTEST_SKIP() << "could not start a private session bus";
    daemons.bus = bus_process->second;

    test::EnvVar address("DBUS_SESSION_BUS_ADDRESS", bus_process->first);
    test::EnvVar home("HOME", (dir / "home").string());
    test::EnvVar runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = error->message;
        g_error_free(error);
        GTEST_SKIP() << "could not connect to the private session bus: " << why;
    }
    // The bus goes away at the end of the test; the process must not.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus_ref(bus, &g_object_unref);

    auto store = platform::system_secret_store();
    // No secret service: nothing stored, nothing to delete, and a key
    // cannot be saved.
    auto read = store->read();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(store->remove().ok());
    auto written = store->write("sk-test");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(),
              "Could not save the API key: no secret store is available (no secret service such as GNOME "
              "Keyring runs on the session bus)");

    daemons.keyring = start_keyring();
    ASSERT_GT(daemons.keyring, 0);
    ASSERT_TRUE(await_name(bus, "org.freedesktop.secrets", 20)) << "the keyring daemon did not start";

    read = store->read();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_FALSE(read->has_value());
    ASSERT_TRUE(store->write("sk-first ").ok());
    read = store->read();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "sk-first ");
    ASSERT_TRUE(store->write("sk-second").ok());  // replaces the one item
    read = store->read();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, "sk-second");
    EXPECT_TRUE(store->remove().ok());
    read = store->read();
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(store->remove().ok());  // no item is not an error
}

}  // namespace
