/*
 * Moves the cookies a web view holds for the current server into the app's own session, then sends
 * the window to the mail view. WebKit's cookie calls are started on the main thread and answer
 * through callbacks, while the handover thread blocks until they are done. A promise carries the
 * result of the read, a counter under a mutex the end of the deletions. The main loop must keep
 * running meanwhile, or the callbacks that release the waiting thread would not come.
 */
#include "desktop/session_handover.hpp"

#include "api/scheme.hpp"
#include "session/session_handover.hpp"
#include "gate/gate.hpp"
#include "desktop/web_view.hpp"
#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "server/url.hpp"

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/handle.hpp"

namespace desktop {
namespace {

using CookiePtr = util::Owned<SoupCookie, soup_cookie_free>;
using Cookies = std::vector<CookiePtr>;

// What the main thread found: no window, or its cookie store with the
// cookies it holds for the server (none when they could not be read).
struct WebViewCookies {
  bool window = false;
  platform::GObjectPtr<WebKitCookieManager> manager;
  // An empty list is a successful read and still goes to the take-over; only nullopt skips it.
  std::optional<Cookies> cookies;
};

// Lives on the heap because it must outlast the main-thread task that starts the read; freed by
// on_cookies_read, or by that task when there is no window.
struct CookieRead {
  std::promise<WebViewCookies> done;
  WebViewCookies found;
};

void on_cookies_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieRead> read(static_cast<CookieRead*>(data));
  GError* raw_error = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw_error);
  const platform::GErrorPtr error(raw_error);
  if (!error) {
    Cookies cookies;
    for (GList* item = list; item != nullptr; item = item->next) {
      cookies.emplace_back(static_cast<SoupCookie*>(item->data));
    }
    // Frees only the list's nodes: each cookie already belongs to a CookiePtr.
    g_list_free(list);
    read->found.cookies = std::move(cookies);
  }
  // Set after a failed read too, since a promise destroyed unset would make get() throw in the
  // waiting thread.
  read->done.set_value(std::move(read->found));
}

WebViewCookies read_web_view_cookies(platform::App& app, const std::string& label, const std::string& uri) {
  auto read = std::make_unique<CookieRead>();
  std::future<WebViewCookies> answer = read->done.get_future();
  platform::on_main_thread([&app, label, uri, read = read.release()]() mutable {
    WebKitWebView* view = app.web_view(label);
    if (view == nullptr) {
      read->done.set_value(WebViewCookies{});
      delete read;
      return;
    }
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
    read->found.window = true;
    read->found.manager = platform::retain(manager);
    webkit_cookie_manager_get_cookies(manager, uri.c_str(), nullptr, on_cookies_read, read);
  });
  return answer.get();
}

// Shared by the waiting thread and every deletion's callback.
struct CookieRemoval {
  std::mutex lock;
  std::condition_variable finished;
  std::size_t left = 0;
};

void on_cookie_deleted(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<CookieRemoval>> removal(static_cast<std::shared_ptr<CookieRemoval>*>(data));
  GError* raw_error = nullptr;
  webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &raw_error);
  const platform::GErrorPtr ignored(raw_error);
  // Declared after `removal`, so it unlocks before this callback's share is dropped, which may
  // destroy the mutex.
  const std::lock_guard guard((*removal)->lock);
  if (--(*removal)->left == 0) (*removal)->finished.notify_all();
}

// Deletes the cookies one by one on the main thread and waits until the
// cookie store has answered for each; failures are ignored.
void delete_web_view_cookies(WebKitCookieManager* manager, const Cookies& cookies) {
  if (cookies.empty()) return;
  auto removal = std::make_shared<CookieRemoval>();
  // The full count stands before the first deletion starts: three cookies go 3, 2, 1, 0, and only
  // the last answer wakes the waiter.
  removal->left = cookies.size();
  // The bare manager pointer and the reference to the cookies hold because the caller stays in
  // this function until the last answer.
  platform::on_main_thread([manager, &cookies, removal] {
    for (const CookiePtr& cookie : cookies) {
      webkit_cookie_manager_delete_cookie(manager, cookie.get(), nullptr, on_cookie_deleted,
                                          new std::shared_ptr<CookieRemoval>(removal));
    }
  });
  std::unique_lock guard(removal->lock);
  // The condition is tested before sleeping, so answers that all came earlier are not missed.
  removal->finished.wait(guard, [&removal] { return removal->left == 0; });
}

}  // namespace

void startup_session_handover(platform::App& app, std::shared_ptr<api::State> state, const std::string& label) {
  const std::string server = server::url_text(gate::server_url(*state->gate));
  WebViewCookies found = read_web_view_cookies(app, label, server);
  if (!found.window) return;
  if (found.cookies) {
    gate::CookieList held;
    for (const CookiePtr& cookie : *found.cookies) {
      const char* name = soup_cookie_get_name(cookie.get());
      const char* value = soup_cookie_get_value(cookie.get());
      held.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
    }
    // The deletion is handed over as a function that refers to `found`, so it can be run only
    // until this function returns.
    session::take_over_session(*state, held,
                               [&found] { delete_web_view_cookies(found.manager.get(), *found.cookies); });
  }
  session::post_app_session(*state, session::device_name_now());
  request_navigation(app, label, api::app_url("/mail"));
}

}  // namespace desktop
