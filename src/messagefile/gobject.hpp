#pragma once
// One owned reference to a GObject (GMime and libgsf objects), dropped when
// the holder ends.

#include <glib-object.h>

#include "util/handle.hpp"

namespace messagefile {

template <class T>
using Owned = util::Owned<T, g_object_unref>;

}  // namespace messagefile
