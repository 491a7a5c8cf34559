#include "importers/level_name.h"

namespace kavro {

std::string level_name_from_base(const std::string& base) {
  size_t slash = base.rfind('/');
  std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);  // ".cave" is a name, not a suffix
  return name;
}

}  // namespace kavro
