#include "desktop/tools/EntityCsv.h"

namespace quorvel::desktop {

std::string oneLineValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\n' && c != '\r') {
      out.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    // A number broken after its hyphen reads on as one; words broken by a line end keep a space.
    if (!out.empty() && out.back() != '-' && out.back() != ' ') out.push_back(' ');
  }
  return out;
}

QByteArray entityCsv(const std::vector<extract::Entity>& entities) {
  QByteArray csv = "kind,value\n";
  for (const extract::Entity& e : entities) {
    std::string value = oneLineValue(e.value);
    for (size_t at = value.find('"'); at != std::string::npos; at = value.find('"', at + 2)) value.insert(at, 1, '"');
    csv += QByteArray::fromStdString(e.label + ",\"" + value + "\"\n");
  }
  return csv;
}

}  // namespace quorvel::desktop
