// Replacing a user's file without ever leaving it half-written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/engine.h"

namespace quorvel {

// Writes `bytes` to a new file in the target's folder, flushes and closes it, and only then
// renames it over `path` (a symlink is followed, so the link stays). Any failure removes the
// temporary file, leaves an existing target untouched and gives false. An existing target's
// permission bits carry over; a new file gets the usual 0666 less the umask. On failure
// `error`, when given, gets the errno of the step that failed (ENOSPC for a full disk).
bool write_file_atomically(const std::string& path, std::span<const uint8_t> bytes, int* error = nullptr);

// The cause an errno of a write gives: a full disk or quota is DiskFull, the rest Other with the
// system's text; none for 0.
Failure write_failure(int error);

}  // namespace quorvel
