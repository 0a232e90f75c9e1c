/*
 * Works out the name under which JavaScript sees an exported method, and the printable name of
 * each method kind.
 */
#include "platform/react_native/method_record.h"

namespace rn {

std::optional<std::string> jsMethodName(const MethodRecord& record) {
  if (!record.jsName.empty()) return record.jsName;
  std::string_view name = record.nativeMethod;
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const std::size_t first = name.find_first_not_of(kBlanks);
  // Nothing but blanks before the colon means no name; " open :x" becomes " open " and then
  // "open", while a given jsName is returned untrimmed.
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = name.find_last_not_of(kBlanks);
  return std::string(name.substr(first, last - first + 1));
}

std::string_view methodKindName(MethodKind kind) {
  switch (kind) {
    case MethodKind::async:
      return "async";
    case MethodKind::promise:
      return "promise";
    case MethodKind::sync:
      return "sync";
  }
  return "async";
}

}  // namespace rn
