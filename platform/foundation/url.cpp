/*
 * Builds URLs by parsing, resolving, or encoding a path, and reads their parts. Functions that
 * take URL text return none on bad syntax; those that take plain path text escape it first with
 * percentEncodePath.
 */
#include "platform/foundation/url.h"

#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/parse.hpp>

#include "platform/foundation/text.h"

namespace foundation {

namespace {

// What a path may hold as it is (RFC 3986 pchar and "/").
constexpr text::CharSet kPathAllowed =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "!$&'()*+,-./:;=@_~";

}  // namespace

std::string percentEncodePath(std::string_view text) {
  return text::percentEncode(text, kPathAllowed);
}

std::optional<Url> Url::parse(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return Url(boost::urls::url(*parsed));
}

std::optional<Url> Url::parse(std::string_view text, const Url& base) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  // A base without a scheme cannot resolve anything, so the reference is returned as it stands.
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
  // Starts from the encoded path, so that existing escapes are not encoded twice.
  std::string path(url_.encoded_path());
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += percentEncodePath(component);
  boost::urls::url result = url_;
  result.set_encoded_path(path);
  return Url(std::move(result));
}

}  // namespace foundation
