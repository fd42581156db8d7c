/*
 * Turns calibration text in YAML, JSON or XML into one tree of Node values, throwing Malformed for
 * input it refuses. read_file loads the bytes under a size cap, and parse_document picks a parser
 * by the first character that is not blank. YAML goes through yaml-cpp and is then copied by
 * convert; XML is read by a forward-only cursor that builds Nodes directly. Both routes reject NUL
 * bytes, skip a byte-order mark, and count values and levels while building. The finished tree
 * owns its strings and does not refer to the input text.
 */
#include "tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <yaml-cpp/yaml.h>

namespace groundcam::lensfiles_detail {

std::string shown(std::string_view s) {
  constexpr std::size_t kLimit = 60;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  std::size_t width = 0;
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    std::string piece;
    if (u < 0x20 || u >= 0x7f) {
      piece = {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
    } else {
      piece = std::string(1, ch);
    }
    // The check takes a whole piece, so an escape is never cut in half: after 58 letters, a 0x01
    // byte needs 4 more (62 > 60) and the result ends there. Exactly 60 characters pass without
    // the dots.
    if (width + piece.size() > kLimit) return out + "'...";
    out += piece;
    width += piece.size();
  }
  return out + "'";
}

namespace {

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    // The descriptor is wrapped before open's result is checked, so a failed open arrives here as
    // -1. Copying the struct would close the same descriptor twice.
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw Malformed(errno == ENOENT ? "no such file"
                                    : std::string("cannot be read (") + std::strerror(errno) + ")");
  }
  // Checked before open, because opening a FIFO for reading would block until a writer appears.
  if (!S_ISREG(st.st_mode)) throw Malformed("is not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxBytes)) {
    throw Malformed("is larger than 1 MiB (" + std::to_string(st.st_size) +
                    " bytes): not a calibration file");
  }
  const Descriptor d{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (d.fd < 0) throw Malformed(std::string("cannot be opened (") + std::strerror(errno) + ")");
  std::string text;
  char buf[65536];
  // The size from stat is not relied on here: a file that grows meanwhile stops the loop once the
  // text passes kMaxBytes, at most one buffer over, and is refused below.
  while (text.size() <= kMaxBytes) {
    const ssize_t n = ::read(d.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      throw Malformed(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() > kMaxBytes) throw Malformed("is larger than 1 MiB: not a calibration file");
  return text;
}

// The offset counts from the start of the view passed in. parse_document calls this before
// removing a byte-order mark, so a NUL right after the mark is reported at offset 3.
void require_text(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    throw Malformed("has a NUL byte at offset " + std::to_string(nul) + ": not a text file");
  }
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

// ---- YAML --------------------------------------------------------------------

[[noreturn]] void too_deep() {
  throw Malformed("nests deeper than " + std::to_string(kMaxDepth) +
                  " levels: not a calibration file");
}

[[noreturn]] void too_many() {
  throw Malformed("has more than " + std::to_string(kMaxNodes) +
                  " values (aliases counted each time they are used): not a calibration file");
}

// Copies depth first. The root has depth 0, so depth 32 is accepted and 33 refused. count is one
// total shared by the whole walk: an alias is walked again at each use, so a short text that
// expands hugely stops at kMaxNodes, and an alias to its own container stops at kMaxDepth.
Node convert(const YAML::Node& y, int depth, std::size_t& count) {
  if (depth > kMaxDepth) too_deep();
  if (++count > kMaxNodes) too_many();
  Node n;
  n.tag = y.Tag();
  switch (y.Type()) {
    case YAML::NodeType::Scalar:
      n.kind = Node::kScalar;
      n.text = y.Scalar();
      // yaml-cpp gives the tag "!" to an untagged scalar that is not plain, which lets a reader
      // tell "12" in quotes from a bare 12.
      n.quoted = y.Tag() == "!";
      break;
    case YAML::NodeType::Sequence:
      n.kind = Node::kSeq;
      for (const YAML::Node& item : y) n.items.push_back(convert(item, depth + 1, count));
      break;
    case YAML::NodeType::Map:
      n.kind = Node::kMap;
      for (const auto& entry : y) {
        if (!entry.first.IsScalar()) throw Malformed("has a map key that is not a name");
        // keys and items grow together, so equal indexes belong to one entry; Node::find depends
        // on it. Repeated names are not merged here, and find returns the first.
        n.keys.push_back(entry.first.Scalar());
        n.items.push_back(convert(entry.second, depth + 1, count));
      }
      break;
    default:
      // Reached for a key with no value, and for an empty document.
      n.kind = Node::kNull;
      break;
  }
  return n;
}

// One line of yaml-cpp's message: "yaml-cpp: error at line 3, column 5: ...".
std::string yaml_message(const YAML::Exception& e) {
  std::string m = e.what();
  for (char& c : m) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // rfind with position 0 tests only the start of the message; the prefix is 10 characters long.
  if (m.rfind("yaml-cpp: ", 0) == 0) m.erase(0, 10);
  return m;
}

}  // namespace

Node parse_yaml(std::string_view text) {
  require_text(text);
  text = without_mark(text);
  // cv::FileStorage opens its YAML with "%YAML:1.0", which is not a YAML
  // directive; a "%YAML 1.x" line is one, which yaml-cpp takes only for 1.x
  // it knows. Either is dropped: the document is read as YAML 1.2.
  if (text.substr(0, 5) == "%YAML") {
    // A directive line with no newline after it leaves an empty document, which becomes a kNull
    // root.
    const std::size_t eol = text.find('\n');
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
  }
  // Flow brackets nested past the limit are refused before the parser
  // recurses into them (brackets inside quoted text count too: a
  // calibration file holds none that deep).
  int depth = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) too_deep();
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stopping at 0 keeps stray closing brackets from building up credit: without it, "]]]"
      // would let three more opening brackets through than the limit allows.
      --depth;
    }
  }
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    std::size_t count = 0;
    // Malformed thrown by convert is not a YAML::Exception, so it passes the handler below with
    // its own message.
    return convert(root, 0, count);
  } catch (const YAML::Exception& e) {
    throw Malformed("is not YAML that can be read: " + yaml_message(e));
  }
}

// ---- XML ---------------------------------------------------------------------

namespace {

// A cursor over the text: pos_ only moves forward and never passes the end, which at() needs
// because substr throws beyond it. Use an object for one document() call, since nothing resets
// pos_.
class Xml {
 public:
  explicit Xml(std::string_view text) : s_(text) {}

  Node document() {
    skip_prolog();
    if (!at("<")) fail("does not open with an element");
    Node root = element(0);
    skip_misc();
    if (pos_ != s_.size()) fail("has text after its root element");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw Malformed("is not XML that can be read: " + what + " (at byte " +
                    std::to_string(pos_) + ")");
  }

  // Near the end substr yields a shorter piece, so the comparison is simply false and callers need
  // no bounds check.
  bool at(std::string_view w) const { return s_.substr(pos_, w.size()) == w; }

  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  void skip_past(std::string_view end, const char* what) {
    // On failure pos_ stays just after the opening mark, so the message points at what was left
    // unclosed.
    const std::size_t e = s_.find(end, pos_);
    if (e == std::string_view::npos) fail(std::string("an unclosed ") + what);
    pos_ = e + end.size();
  }

  // Blanks and comments.
  void skip_misc() {
    for (;;) {
      skip_blanks();
      if (!at("<!--")) return;
      pos_ += 4;
      skip_past("-->", "comment");
    }
  }

  void skip_prolog() {
    skip_misc();
    if (at("<?xml")) {
      pos_ += 5;
      skip_past("?>", "XML declaration");
    }
    skip_misc();
  }

  static bool name_char(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'));
  }

  std::string name() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && name_char(s_[pos_], pos_ == start)) ++pos_;
    if (pos_ == start) fail("an element without a name");
    return std::string(s_.substr(start, pos_ - start));
  }

  // Text with the five predefined entities decoded, up to the next '<'.
  void text_into(std::string& out) {
    while (pos_ < s_.size() && s_[pos_] != '<') {
      if (s_[pos_] != '&') {
        out += s_[pos_++];
        continue;
      }
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool known = false;
      for (const auto& [e, c] : kEntities) {
        if (at(e)) {
          out += c;
          // Skipping the whole entity means its result is not decoded again: "&amp;lt;" gives the
          // text "&lt;", not "<".
          pos_ += e.size();
          known = true;
          break;
        }
      }
      if (!known) fail("an entity other than &lt; &gt; &amp; &quot; &apos;");
    }
  }

  // The element at '<', iteratively: an explicit stack of open elements.
  Node element(int) {
    // An element still waiting for its closing tag. text gathers the pieces between child elements
    // and comments; children turns true with the first child.
    struct Open {
      std::string name;
      Node node;
      std::string text;
      bool children = false;
    };
    std::vector<Open> stack;
    std::size_t count = 0;
    for (;;) {
      // The order of these tests matters: comments also match "<!", and every tag matches the
      // plain "<" tested last.
      if (at("<!--")) {
        pos_ += 4;
        skip_past("-->", "comment");
      } else if (at("</")) {
        pos_ += 2;
        const std::string n = name();
        skip_blanks();
        if (!at(">")) fail("a closing tag without '>'");
        ++pos_;
        if (stack.empty() || stack.back().name != n) fail("a closing tag </" + n + "> out of place");
        Open done = std::move(stack.back());
        stack.pop_back();
        finish(done.node, done.text, done.children);
        // Closing the root ends the walk; what follows it is left for document() to check.
        if (stack.empty()) return std::move(done.node);
        add(stack.back(), std::move(done.name), std::move(done.node));
      } else if (at("<!") || at("<?")) {
        fail("a declaration or instruction inside the document");
      } else if (at("<")) {
        ++pos_;
        // Tested before the push, so at most kMaxDepth elements are open at once, the root
        // included. An empty element meets the same test although it is never pushed.
        if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) too_deep();
        if (++count > kMaxNodes) too_many();
        Open o{name(), {}, {}, false};
        bool empty = false;
        for (;;) {
          skip_blanks();
          if (at("/>")) {
            pos_ += 2;
            empty = true;
            break;
          }
          if (at(">")) {
            ++pos_;
            break;
          }
          const std::string attr = name();
          skip_blanks();
          if (!at("=")) fail("an attribute without a value");
          ++pos_;
          skip_blanks();
          if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
            fail("an attribute value without quotes");
          }
          const char q = s_[pos_++];
          const std::size_t end = s_.find(q, pos_);
          if (end == std::string_view::npos) fail("an unclosed attribute value");
          // Other attributes are checked for form and dropped. The value is kept as written, with
          // entities not decoded.
          if (attr == "type_id") o.node.tag = std::string(s_.substr(pos_, end - pos_));
          pos_ = end + 1;
        }
        if (empty) {
          // <a/> becomes kNull, whereas <a></a> goes through finish and becomes a scalar with
          // empty text.
          o.node.kind = Node::kNull;
          if (stack.empty()) return std::move(o.node);
          add(stack.back(), std::move(o.name), std::move(o.node));
        } else {
          stack.push_back(std::move(o));
        }
      } else {
        // At the end of the text every at() test fails, so control lands here; without this check
        // the loop would never finish.
        if (pos_ >= s_.size()) fail("the document ends inside an element");
        if (stack.empty()) fail("text outside the root element");
        text_into(stack.back().text);
      }
    }
  }

  static bool blank(const std::string& t) {
    return t.find_first_not_of(" \t\r\n") == std::string::npos;
  }

  // An element of elements is a map (of items "_" a sequence); of text, a
  // scalar.
  void finish(Node& n, const std::string& text, bool children) {
    // add has already set the kind and stored the children, so only stray text remains to be
    // refused; the blanks of indentation are allowed.
    if (children) {
      if (!blank(text)) fail("an element with both text and elements inside");
      return;
    }
    n.kind = Node::kScalar;
    const std::size_t a = text.find_first_not_of(" \t\r\n");
    const std::size_t b = text.find_last_not_of(" \t\r\n");
    // Only the ends are trimmed: "\n 1 2\n" has a = 2 and b = 4, giving "1 2". Inner blanks stay
    // for the reader to split on.
    n.text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  }

  // A template because Open is local to element() and cannot be named here.
  template <class O>
  static void add(O& parent, std::string n, Node child) {
    if (!parent.children) {
      parent.children = true;
      // The first child decides the kind: <d><_>1</_><_>2</_></d> becomes a sequence of two items,
      // without keys.
      parent.node.kind = n == "_" ? Node::kSeq : Node::kMap;
    }
    if (parent.node.kind == Node::kMap) parent.node.keys.push_back(std::move(n));
    parent.node.items.push_back(std::move(child));
  }

  // A view, not a copy: the caller's text must outlive this object.
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Node parse_xml(std::string_view text) {
  require_text(text);
  return Xml(without_mark(text)).document();
}

Node parse_document(std::string_view text) {
  require_text(text);
  const std::string_view body = without_mark(text);
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  // Blank or empty text has no first character and goes to the YAML parser, as does JSON, which
  // opens with a bracket or brace.
  if (first != std::string_view::npos && body[first] == '<') return parse_xml(body);
  return parse_yaml(body);
}

}  // namespace groundcam::lensfiles_detail
