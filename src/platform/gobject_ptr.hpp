#pragma once
// RAII holders for GLib/GObject handles.
#include <glib-object.h>

#include <memory>
#include <utility>

#include "util/handle.hpp"

namespace platform {

template <typename T>
using GObjectPtr = util::Owned<T, g_object_unref>;

// Takes a new reference.
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GCharPtr = util::Owned<gchar, g_free>;
using GErrorPtr = util::Owned<GError, g_error_free>;
using GStrvPtr = util::Owned<gchar*, g_strfreev>;

}  // namespace platform
