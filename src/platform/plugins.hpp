#pragma once
// The plugins the program registers: single instance, autostart, updater and
// the URL opener.
#include "platform/app.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Keeps one instance per user session. A later start hands its argument list
// and working folder to the running instance over the session bus and ends
// with exit code 0 before it does anything else; the running instance gets
// them through the callback.
class SingleInstance : public Plugin {
 public:
  using Callback = std::function<void(App&, std::vector<std::string>, std::string)>;
  explicit SingleInstance(Callback callback) : callback_(std::move(callback)) {}
  std::string name() const override { return "single-instance"; }
  void attach(App&, WebKitWebContext*) override {}
  void hand_over(App& app, std::vector<std::string> args, std::string cwd) const {
    callback_(app, std::move(args), std::move(cwd));
  }

 private:
  Callback callback_;
};

// The desktop session's autostart entry for this program, started with the
// given arguments.
class Autostart : public Plugin {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "autostart"; }
  void attach(App&, WebKitWebContext*) override {}

  bool is_enabled() const;
  // Writes or removes the entry; false when the file system refused.
  bool enable() const;
  bool disable() const;
  std::filesystem::path entry_path() const;

 private:
  std::vector<std::string> args_;
};

// Holds the update configuration of the context (signing key and settings);
// checking, downloading and installing are built on it by the self-updater.
class Updater : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  void attach(App& app, WebKitWebContext*) override;
  const std::string& public_key() const { return public_key_; }

 private:
  std::string public_key_;
};

// Opens addresses with the desktop's default program, within the opener's
// permission table, and lets the page's links with a new-window target reach
// it through a script added to the pages of the given origin only.
class Opener : public Plugin {
 public:
  explicit Opener(std::string page_origin) : page_origin_(std::move(page_origin)) {}
  std::string name() const override { return "opener"; }
  void attach(App& app, WebKitWebContext* context) override;
  void prepare_view(App& app, WebKitUserContentManager* content) override;
  // Asks the desktop to open the address; false when the permission table
  // does not allow it or the desktop refused.
  bool open_url(const std::string& url) const;

 private:
  App* app_ = nullptr;
  std::string page_origin_;
};

// The script the opener adds to every page.
extern const char* const opener_script;

}  // namespace platform
