// The documents the readers take, as one small tree: maps of named
// entries, sequences and scalars (text as written). YAML (and JSON, which
// is YAML's flow form) is parsed by yaml-cpp, the XML of cv::FileStorage by
// the small parser here; both refuse what a calibration file never holds
// (nesting deeper than kMaxDepth, more than kMaxNodes nodes, NUL bytes)
// before a parser sees it, so that no input takes the program down.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace groundcam::lensfiles_detail {

inline constexpr int kMaxDepth = 32;
inline constexpr std::size_t kMaxNodes = 100000;
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

// A refusal of the document: the reader adds the file's name.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Node {
  enum Kind { kScalar, kMap, kSeq, kNull } kind = kNull;
  std::string text;                                   // kScalar
  std::string tag;                                    // YAML tag or XML type_id
  std::vector<std::string> keys;  // kMap: the names, in order,
  std::vector<Node> items;        // and their values; kSeq: the items
  bool quoted = false;                                // a quoted YAML scalar

  // The entry named `key` of a map; nullptr when there is none (or this is
  // not a map).
  const Node* find(std::string_view key) const {
    if (kind != kMap) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &items[i];
    }
    return nullptr;
  }
};

// A piece of the user's text for a message: quoted, control bytes and
// bytes past ASCII escaped (\x01), at most 60 characters, then "...".
std::string shown(std::string_view s);

// The text of a file: a regular file of at most kMaxBytes, read whole.
// Throws Malformed naming the problem (no such file, not a regular file,
// too large, unreadable).
std::string read_file(const std::string& path);

// Refuses text with a NUL byte (Malformed naming its offset).
void require_text(std::string_view text);

// The document of YAML (or JSON) text: a `%YAML:1.0` (cv::FileStorage) or
// `%YAML 1.x` first line is dropped; flow brackets nested deeper than
// kMaxDepth, more than kMaxNodes nodes (aliases counted as often as they
// are used) and yaml-cpp's own refusals are Malformed, one line each.
Node parse_yaml(std::string_view text);

// The document of cv::FileStorage's XML: the elements under its root as a
// map (an element with elements inside is a map, with text only a scalar;
// an element of type_id "opencv-matrix" keeps it as its tag; the text of
// `data` is one scalar, split by the reader). Comments, the XML
// declaration and the five predefined entities are understood; anything
// else that is not plain elements and text (CDATA, doctype, processing
// instructions inside) is Malformed.
Node parse_xml(std::string_view text);

// The document by its content: XML when its first character past blanks
// (and a byte-order mark) is '<', YAML (or JSON) otherwise.
Node parse_document(std::string_view text);

}  // namespace groundcam::lensfiles_detail
