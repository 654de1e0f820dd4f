#include "desktop/downloads.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "api/state.hpp"
#include "desktop/setup.hpp"
#include "downloads/file_name.hpp"
#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"

namespace desktop {
namespace {

// Set on a download once it failed: WebKit still emits "finished" after
// "failed", and a failed download is never shown.
constexpr const char* failed_key = "quelmar-download-failed";
// The file's name as it is saved (or was meant to be), for the page's notice.
constexpr const char* name_key = "quelmar-download-name";
// The empty file that holds the download's name until the web view writes it.
constexpr const char* reserved_key = "quelmar-download-reserved";

// Tells the page how a download ended: saved under its name in the folder, or not saved.
void tell_page(nlohmann::json event) {
  if (const std::shared_ptr<api::State> state = shared_state()) api::push_event(*state, std::move(event));
}

void set_name(WebKitDownload* download, const std::string& name) {
  g_object_set_data_full(G_OBJECT(download), name_key, g_strdup(name.c_str()), g_free);
}

std::string name_of(WebKitDownload* download) {
  const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), name_key));
  return name != nullptr ? name : "";
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string name = downloads::safe_file_name(suggested != nullptr ? suggested : "");
  set_name(download, name);
  const std::optional<std::filesystem::path> folder = downloads::download_folder();
  const std::optional<std::filesystem::path> path = folder ? downloads::reserve_path(*folder, name) : std::nullopt;
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), reserved_key, g_strdup(path->c_str()), g_free);
  platform::GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The name is this download's alone (a second download of the same name
  // at the same moment reserves the next one), so the web view replaces the
  // empty file that holds it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  set_name(download, path->filename().string());
  return TRUE;
}

// Also reached when the download was cancelled above for want of a folder or a free name.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
  // The name's empty file goes again; a file with content is no longer ours.
  if (const auto* reserved = static_cast<const char*>(g_object_get_data(G_OBJECT(download), reserved_key))) {
    struct stat info {};
    if (::lstat(reserved, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(reserved);
  }
  tell_page({{"kind", "download"}, {"name", name_of(download)}, {"ok", false}});
}

// Asks the file manager to show the file in its folder; nothing when there
// is none.
void reveal(const std::string& file_uri) {
  GError* raw = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  platform::GErrorPtr error(raw);
  if (!bus) return;
  const char* uris[] = {file_uri.c_str(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void open_folder(const std::filesystem::path& folder) {
  platform::GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  if (!uri) return;
  GError* raw = nullptr;
  g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw);
  platform::GErrorPtr error(raw);
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), failed_key) != nullptr) return;
  const char* destination = webkit_download_get_destination(download);
  platform::GCharPtr path(
      destination != nullptr && destination[0] != '\0' ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr);
  if (!path || path.get()[0] == '\0') {
    if (const auto folder = downloads::download_folder()) open_folder(*folder);
    return;
  }
  const std::filesystem::path saved(path.get());
  tell_page({{"folder", saved.parent_path().filename().string()},
             {"kind", "download"},
             {"name", saved.filename().string()},
             {"ok", true}});
  char* resolved = realpath(path.get(), nullptr);
  if (resolved == nullptr) return;
  platform::GCharPtr uri(g_filename_to_uri(resolved, nullptr, nullptr));
  std::free(resolved);
  if (uri) reveal(uri.get());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void attach_downloads(platform::App& app) {
  if (WebKitWebContext* context = app.web_context()) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  }
}

}  // namespace desktop
