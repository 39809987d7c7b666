// The window's entity CSV: a "kind,value" header, the label as it stands and the value quoted
// with its quotes doubled, lines ended by "\n"; each value on one line.
#pragma once

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

#include "core/extract.h"

namespace quorvel::desktop {

// A value as one line: a line break inside it becomes a space, or nothing after a hyphen that
// the line ended with (a phone number broken over two lines).
std::string oneLineValue(std::string_view value);

QByteArray entityCsv(const std::vector<extract::Entity>& entities);

}  // namespace quorvel::desktop
