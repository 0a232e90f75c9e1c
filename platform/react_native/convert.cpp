/*
 * Converts JavaScript values to native parameter types by asking each value for the type wanted,
 * so a mismatch ends as an empty optional. Integers are clamped instead of refused, and booleans
 * accept everything but null and undefined. URLs take the longest route: the text is parsed as it
 * stands, then, if it holds "://", parsed again with each component escaped by its own character
 * set, and otherwise treated as a file path.
 */
#include "platform/react_native/convert.h"

#include <boost/url/grammar/alnum_chars.hpp>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/foundation/bundle.h"
#include "platform/foundation/text.h"

namespace rn {

namespace {

// Characters that may stand unescaped in each part of a URL (RFC 3986): unreserved and
// sub-delims everywhere, plus what each component adds.
constexpr foundation::text::CharSet kAnyComponentAllowed =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "-._~!$&'()*+,;=:@";
// Square brackets enclose IPv6 hosts such as [::1], so escaping them would break the host.
constexpr foundation::text::CharSet kAuthorityAllowed = kAnyComponentAllowed + "[]";
constexpr foundation::text::CharSet kPathAllowed = kAnyComponentAllowed + "/";
constexpr foundation::text::CharSet kQueryAllowed = kAnyComponentAllowed + "/?";
constexpr foundation::text::CharSet kFragmentAllowed = kQueryAllowed;

// Escapes what the component may not hold; escapes that are already well-formed ("%" and two
// hexadecimal digits) stay as they are.
void appendEscaped(std::string& out, std::string_view text,
                   const foundation::text::CharSet& allowed) {
  foundation::text::appendPercentEncoded(out, text, allowed,
                                         foundation::text::PercentSign::keepWellFormedEscapes);
}

// "SCHEME://AUTHORITY/PATH?QUERY#FRAGMENT" with each part escaped for its component.
std::string escapeUrlText(std::string_view text, std::size_t schemeEnd) {
  // The scheme and "://" are copied unescaped. The caller must pass the position where "://"
  // starts, which keeps schemeEnd + 3 within the text.
  std::string out(text.substr(0, schemeEnd + 3));
  std::string_view rest = text.substr(schemeEnd + 3);
  const std::size_t fragmentStart = rest.find('#');
  std::string_view fragment;
  bool hasFragment = false;
  if (fragmentStart != std::string_view::npos) {
    fragment = rest.substr(fragmentStart + 1);
    rest = rest.substr(0, fragmentStart);
    hasFragment = true;
  }
  const std::size_t queryStart = rest.find('?');
  std::string_view query;
  bool hasQuery = false;
  if (queryStart != std::string_view::npos) {
    query = rest.substr(queryStart + 1);
    rest = rest.substr(0, queryStart);
    hasQuery = true;
  }
  const std::size_t pathStart = rest.find('/');
  const std::string_view authority = rest.substr(0, pathStart);
  const std::string_view path =
      pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  appendEscaped(out, authority, kAuthorityAllowed);
  appendEscaped(out, path, kPathAllowed);
  if (hasQuery) {
    out.push_back('?');
    appendEscaped(out, query, kQueryAllowed);
  }
  if (hasFragment) {
    out.push_back('#');
    appendEscaped(out, fragment, kFragmentAllowed);
  }
  return out;
}

}  // namespace

std::optional<foundation::Url> toUrl(const Value& value) {
  return toUrl(value, foundation::Bundle::mainBundle()->resourcePath());
}

std::optional<foundation::Url> toUrl(const Value& value,
                                     const std::filesystem::path& resourceDirectory) {
  const std::string* text = value.asString();
  if (!text || text->empty()) return std::nullopt;
  // A result without a scheme is not accepted here, so relative text goes on to become a file
  // path.
  if (auto url = foundation::Url::parse(*text); url && !url->scheme().empty()) return url;
  if (const std::size_t schemeEnd = text->find("://"); schemeEnd != std::string::npos) {
    auto url = foundation::Url::parse(escapeUrlText(*text, schemeEnd));
    if (url && !url->scheme().empty()) return url;
    return std::nullopt;
  }
  std::filesystem::path path(*text);
  if (!path.is_absolute()) {
    std::error_code error;
    path = (resourceDirectory.empty() ? std::filesystem::current_path(error)
                                      : std::filesystem::absolute(resourceDirectory, error)) /
           path;
  }
  // Normalising works on the text alone: "/app" with "img/../a.js" gives "/app/a.js", and symbolic
  // links are not resolved.
  return foundation::Url::fileUrl(path.lexically_normal().string());
}

std::optional<double> toNumber(const Value& value) { return value.asNumber(); }

std::optional<std::int64_t> toInteger(const Value& value) {
  const auto number = value.asNumber();
  if (!number) return std::nullopt;
  // NaN compares false with both limits below, so it has to be caught before it reaches the cast,
  // which is undefined for it.
  if (std::isnan(*number)) return 0;
  constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63, just above the maximum
  // Casting a double outside the int64 range is undefined, so the limits are tested first; 1e19
  // gives 9223372036854775807.
  if (*number <= kMin) return std::numeric_limits<std::int64_t>::min();
  if (*number >= kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(*number));
}

std::optional<bool> toBool(const Value& value) {
  if (value.isNullish()) return std::nullopt;
  return value.truthy();
}

std::optional<std::string> toText(const Value& value) {
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

std::optional<TextOrBytes> toTextOrBytes(const Value& value) {
  if (const std::string* text = value.asString()) return TextOrBytes(*text);
  if (const Bytes* bytes = value.asBytes()) return TextOrBytes(*bytes);
  return std::nullopt;
}

std::optional<Object> toDictionary(const Value& value) {
  if (const Object* object = value.asObject()) return *object;
  return std::nullopt;
}

std::optional<Array> toArray(const Value& value) {
  if (const Array* array = value.asArray()) return *array;
  return std::nullopt;
}

}  // namespace rn
