// Url: an immutable parsed URL (absolute, or a relative reference), on Boost.URL.
// A value type; safe to copy and to read from any thread.
#pragma once

#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Url {
 public:
  // Parses an absolute URL or a relative reference; none when the text is not a URL (for example
  // when it holds blanks or non-ASCII characters, which a URL must carry percent-escaped).
  static std::optional<Url> parse(std::string_view text);
  // Parses `text` and resolves it against `base` when it is a relative reference.
  static std::optional<Url> parse(std::string_view text, const Url& base);
  // The file URL of an absolute file-system path.
  static Url fileUrl(std::string_view absolutePath);

  // The full text of the URL.
  std::string absoluteString() const { return std::string(url_.buffer()); }
  std::string scheme() const { return std::string(url_.scheme()); }
  std::string host() const { return std::string(url_.encoded_host()); }
  bool isFileUrl() const { return url_.scheme_id() == boost::urls::scheme::file; }
  // The path with its percent escapes decoded (as UTF-8).
  std::string path() const;
  // The query as it stands in the URL (still percent-encoded); none when the URL has no "?".
  std::optional<std::string> query() const;

  // This URL with one more path component: "/" is added when the path does not end in one, and
  // the component is percent-encoded as path text: "%" and every character that may not stand in
  // a URL path (among them "?", "#", blanks and every non-ASCII byte) becomes %XX; "/" stays.
  Url appendingPathComponent(std::string_view component) const;

  friend bool operator==(const Url& a, const Url& b) { return a.url_.buffer() == b.url_.buffer(); }

 private:
  explicit Url(boost::urls::url url) : url_(std::move(url)) {}
  boost::urls::url url_;
};

// Percent-encodes `text` for a URL path: every byte outside the path's allowed characters
// (letters, digits and "!$&'()*+,-./:;=@_~") becomes %XX with upper-case hexadecimal digits.
std::string percentEncodePath(std::string_view text);

}  // namespace foundation
