/*
 * Turns a flat list of stream paths into a compound file. write_compound first builds a tree of
 * nodes in memory, because libgsf creates a child from its open parent, and write_children then
 * walks that tree and writes each level through libgsf. Children are closed before their parent,
 * and the output file last. A failure at any step makes the result false, but what was opened is
 * still closed and released.
 */
#include "compound_writer.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

#include <map>
#include <memory>

namespace testing_support {
namespace {

struct Node {
  bool storage = false;
  std::string bytes;
  std::map<std::string, std::unique_ptr<Node>> children;
};

bool write_children(GsfOutfile* parent, const Node& node) {
  for (const auto& [name, child] : node.children) {
    GsfOutput* out = gsf_outfile_new_child(parent, name.c_str(), child->storage ? TRUE : FALSE);
    if (out == nullptr) return false;
    bool ok = true;
    if (child->storage) {
      ok = write_children(GSF_OUTFILE(out), *child);
    } else if (!child->bytes.empty()) {
      // An empty stream is created and closed without a write, so it exists with length 0.
      ok = gsf_output_write(out, child->bytes.size(), reinterpret_cast<const guint8*>(child->bytes.data()));
    }
    // The close stands first so that it also runs after a failed write.
    ok = gsf_output_close(out) && ok;
    g_object_unref(out);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool write_compound(const std::string& file, const std::vector<StreamEntry>& streams) {
  Node root;
  root.storage = true;
  for (const auto& entry : streams) {
    Node* node = &root;
    // Drops the leading slash, so a path must not be empty. "/a/b" then makes a storage a that
    // holds a stream b.
    std::string rest = entry.path.substr(1);
    while (true) {
      const auto slash = rest.find('/');
      const std::string name = rest.substr(0, slash);
      auto& child = node->children[name];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
      if (slash == std::string::npos) break;
      node->storage = true;
      rest = rest.substr(slash + 1);
    }
    node->bytes = entry.bytes;
  }
  GError* error = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(file.c_str(), &error);
  if (sink == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GsfOutfile* outfile = gsf_outfile_msole_new(sink);
  bool ok = outfile != nullptr && write_children(outfile, root);
  if (outfile != nullptr) {
    ok = gsf_output_close(GSF_OUTPUT(outfile)) && ok;
    g_object_unref(outfile);
  }
  if (!gsf_output_is_closed(sink)) ok = gsf_output_close(sink) && ok;
  g_object_unref(sink);
  return ok;
}

std::string utf16le(const std::string& utf8, bool terminated) {
  glong count = 0;
  gunichar2* units = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, &count, nullptr);
  std::string out;
  for (glong i = 0; i < count; ++i) {
    out += static_cast<char>(units[i] & 0xFF);
    out += static_cast<char>(units[i] >> 8);
  }
  g_free(units);
  // count leaves out the terminator that GLib appends, so U+0000 is added here as two bytes.
  if (terminated) out.append(2, '\0');
  return out;
}

}  // namespace testing_support
