#include "platform/foundation/url.h"

#include <array>
#include <boost/url/parse.hpp>

namespace foundation {

namespace {

constexpr std::array<bool, 256> makePathAllowed() {
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  for (char c : std::string_view("!$&'()*+,-./:;=@_~")) allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}

constexpr auto kPathAllowed = makePathAllowed();

}  // namespace

std::string percentEncodePath(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (kPathAllowed[byte]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return Url(boost::urls::url(*parsed));
}

std::optional<Url> Url::parse(std::string_view text, const Url& base) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  if (parsed->has_scheme() || !base.url_.has_scheme()) return Url(boost::urls::url(*parsed));
  boost::urls::url resolved;
  if (!boost::urls::resolve(base.url_, *parsed, resolved)) return std::nullopt;
  return Url(std::move(resolved));
}

Url Url::fileUrl(std::string_view absolutePath) {
  const std::string text = "file://" + percentEncodePath(absolutePath);
  return Url(boost::urls::url(*boost::urls::parse_uri(text)));
}

std::string Url::path() const { return std::string(url_.path()); }

std::optional<std::string> Url::query() const {
  if (!url_.has_query()) return std::nullopt;
  return std::string(url_.encoded_query());
}

Url Url::appendingPathComponent(std::string_view component) const {
  std::string path(url_.encoded_path());
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += percentEncodePath(component);
  boost::urls::url result = url_;
  result.set_encoded_path(path);
  return Url(std::move(result));
}

}  // namespace foundation
