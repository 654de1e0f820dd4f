/*
 * Resolves the listed libcurl functions by name into one static table that all callers share.
 */
#include "net/curl.hpp"

#include "util/shared_library.hpp"

namespace net {

const Curl& curl() {
  // The ABI the header above describes.
  static const Curl functions =
      util::load_for_process<Curl>("libcurl.so.4", "HTTP-Client", [](const util::SharedLibrary& library, Curl& table) {
        bool complete = true;
// For easy_init this looks up "curl_easy_init"; after one failure, && skips the remaining names.
#define QUELMAR_CURL_RESOLVE(name) complete = complete && library.resolve("curl_" #name, table.name);
        QUELMAR_CURL_FUNCTIONS(QUELMAR_CURL_RESOLVE)
#undef QUELMAR_CURL_RESOLVE
        return complete;
      });
  return functions;
}

}  // namespace net
