// The tray of the real program as a desktop's tray area sees it: a
// StatusNotifierWatcher on the private session bus takes the item's
// registration, the menu is read and clicked over com.canonical.dbusmenu.
#include "bus_peer.hpp"
#include "pages/app_shell.hpp"
#include "webdriver.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;

constexpr const char* app_name = "com.quelmar.mail";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// A reply of a bus call, released at the end of its scope.
class Reply {
 public:
  explicit Reply(GVariant* value) : value_(value) {}
  ~Reply() {
    if (value_ != nullptr) g_variant_unref(value_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_;
};

GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
               const char* reply_type) {
  return g_dbus_connection_call_sync(bus_test::session_bus(), name, path, interface, method, args,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// The unique name that owns the well-known name now, or "".
std::string owner_of(const char* name) {
  Reply reply(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                   g_variant_new("(s)", name), "(s)"));
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

struct Item {
  std::string service;
  std::string path;
};

// The item the watcher holds for the bus connection, if it registered one.
std::optional<Item> registered_item(const std::string& service) {
  Reply reply(call(watcher_name, "/test", "com.quelmar.Test", "Items", nullptr, "(a(so))"));
  if (!reply) return std::nullopt;
  GVariantIter* items = nullptr;
  g_variant_get(reply.get(), "(a(so))", &items);
  std::optional<Item> found;
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(items, "(&s&o)", &name, &path)) {
    if (service == name) found = Item{name, path};
  }
  g_variant_iter_free(items);
  return found;
}

// Waits for the program's tray item: the name's owner registered at the
// watcher.
std::optional<Item> wait_for_item() {
  std::optional<Item> item;
  bus_test::wait_until(
      [&] {
        const std::string owner = owner_of(app_name);
        if (!owner.empty()) item = registered_item(owner);
        return item.has_value();
      },
      std::chrono::seconds(60));
  return item;
}

// The item's menu object (its "Menu" property).
std::string menu_path(const Item& item) {
  Reply reply(call(item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)"));
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  std::string path;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return path;
}

struct MenuItem {
  int id;
  std::string label;
};

// The top level of the menu through dbusmenu's GetLayout.
std::vector<MenuItem> menu_layout(const Item& item, const std::string& menu) {
  Reply reply(call(item.service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))"));
  std::vector<MenuItem> items;
  if (!reply) return items;
  GVariant* root = g_variant_get_child_value(reply.get(), 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    MenuItem entry{id, {}};
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    items.push_back(std::move(entry));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return items;
}

// Clicks a menu entry as the tray area does.
bool click(const Item& item, const std::string& menu, int id) {
  Reply reply(call(item.service.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()"));
  return static_cast<bool>(reply);
}

int id_of(const std::vector<MenuItem>& items, const std::string& label) {
  for (const MenuItem& item : items) {
    if (item.label == label) return item.id;
  }
  return -1;
}

// The desktop's tray area, started before the program.
class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    watcher_ = std::make_unique<bus_test::Peer>(
        std::vector<std::string>{bus_test::system_python, QUELMAR_SOURCE_DIR "/tests/gui/status_notifier_watcher.py"},
        watcher_name);
    watcher_ready_ = watcher_->ready();
  }
  static void TearDownTestSuite() { watcher_.reset(); }
  void SetUp() override { ASSERT_TRUE(watcher_ready_) << "the watcher did not start"; }

  static inline std::unique_ptr<bus_test::Peer> watcher_;
  static inline bool watcher_ready_ = false;
};

TEST_F(TrayTest, MenuShowsItsEntriesAndNewMailReachesThePage) {
  gui_test::WebDriver driver;
  driver.start_app(gui_test::app_binary());
  // A notice, or the start page the sign-in route leads to without a chosen
  // server.
  ASSERT_TRUE(gui_test::wait_for_element(driver, gui_test::app_shell::settled_without_server, 60000))
      << "the page did not settle";

  const std::optional<Item> item = wait_for_item();
  ASSERT_TRUE(item) << "the tray item did not register";
  const std::string menu = menu_path(*item);
  ASSERT_FALSE(menu.empty());
  const std::vector<MenuItem> entries = menu_layout(*item, menu);
  std::vector<std::string> labels;
  for (const MenuItem& entry : entries) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Quelmar Mail öffnen", "Neue Mail", "Beenden"}));

  driver.execute(R"JS(
    window.__trayEvents = 0;
    addEventListener('qm:app-events', () => { window.__trayEvents += 1; });
  )JS");
  const int compose = id_of(entries, "Neue Mail");
  ASSERT_GE(compose, 0);
  ASSERT_TRUE(click(*item, menu, compose));
  EXPECT_TRUE(driver.wait_for("return window.__trayEvents >= 1", 10000));

  // With a tray the program may outlive its window: "Beenden" ends it, so the
  // next test starts its own instance.
  const int quit = id_of(entries, "Beenden");
  ASSERT_GE(quit, 0);
  ASSERT_TRUE(click(*item, menu, quit));
  EXPECT_TRUE(bus_test::wait_until([] { return !bus_test::name_owned(app_name); }, std::chrono::seconds(30)));
}

// An environment without the automation switch: the program runs as a user
// starts it.
class Environment {
 public:
  Environment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "QUELMAR_TEST_AUTOMATION=", 24) != 0) entries_.emplace_back(*entry);
    }
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// The program started by the test; killed when it outlives the test.
class Program {
 public:
  explicit Program(const std::string& binary) {
    Environment environment;
    const char* argv[] = {binary.c_str(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, const_cast<char**>(argv), environment.get()) != 0) {
      pid_ = -1;
    }
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return pid_ > 0; }

  // The wait status once the program ended within the limit.
  std::optional<int> wait_end(std::chrono::seconds limit) {
    int status = 0;
    const bool ended =
        bus_test::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::milliseconds(limit));
    if (!ended) return std::nullopt;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(TrayTest, QuitEndsTheProgramWithCodeZero) {
  // An instance left by an earlier test is gone first.
  ASSERT_TRUE(bus_test::wait_until([] { return !bus_test::name_owned(app_name); }, std::chrono::seconds(30)));
  Program program(gui_test::app_binary());
  ASSERT_TRUE(program.started());
  const std::optional<Item> item = wait_for_item();
  ASSERT_TRUE(item) << "the tray item did not register";
  const std::string menu = menu_path(*item);
  ASSERT_FALSE(menu.empty());
  const int quit = id_of(menu_layout(*item, menu), "Beenden");
  ASSERT_GE(quit, 0);
  ASSERT_TRUE(click(*item, menu, quit));
  const std::optional<int> status = program.wait_end(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
