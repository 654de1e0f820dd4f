#pragma once
// libcurl's functions, owning handles of its objects.
//
// The library is opened on first use instead of being linked: loading and
// relocating it, with the TLS, LDAP, SASL, SSH and RTMP libraries beneath it,
// would add about 10 ms before `main` to every start. A client's first
// transfer opens it (link checks of the page use it directly), so a start
// that sends nothing, as one without a saved session, never holds it.

#include <curl/curl.h>

#include "util/handle.hpp"

namespace net {

// The libcurl functions in use, by their names without the "curl_" prefix.
// clang-format off
#define QUELMAR_CURL_FUNCTIONS(X) \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror) X(easy_pause) \
  X(slist_append) X(slist_free_all) \
  X(multi_init) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_info_read) \
  X(multi_poll) X(multi_wakeup) \
  X(share_init) X(share_setopt) X(share_cleanup) \
  X(url) X(url_cleanup) X(url_set) X(url_get) X(free)
// clang-format on

struct Curl {
#define QUELMAR_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  QUELMAR_CURL_FUNCTIONS(QUELMAR_CURL_MEMBER)
#undef QUELMAR_CURL_MEMBER
};

// The library's functions, loaded on the first call; ends the process with
// "HTTP-Client" when libcurl is not installed.
const Curl& curl();

template <class Object, auto Release>
using CurlOwned = util::OwnedThrough<Object, &curl, Release>;

using Easy = CurlOwned<CURL, &Curl::easy_cleanup>;
using Slist = CurlOwned<curl_slist, &Curl::slist_free_all>;
using Url = CurlOwned<CURLU, &Curl::url_cleanup>;
using CurlText = CurlOwned<char, &Curl::free>;

}  // namespace net
