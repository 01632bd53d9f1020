// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whole-file replacement that a crash cannot tear: the data go to a temporary file in the same
// directory, are flushed to disk, and the temporary file is renamed over the target.
#include <string>
#include <string_view>

// Writes data as the new content of path (mode 0600). Returns 0, or the errno of the step that
// failed; on failure the old file is left as it was. An existing file that the caller may not
// write is refused (EACCES and the like), as an in-place write would be, although the rename
// alone would replace it. A symbolic link stays a link: its target gets the new content, in
// the target's folder; a link whose target is missing gives ENOENT. Temporary files left
// behind by an earlier killed save (ours, unlocked, untouched for a minute) are removed.
int WriteFileAtomically(const std::string& path, std::string_view data);

// Reads a whole file. Returns 0, or the errno of the failure (ENOENT for a missing file).
int ReadWholeFile(const std::string& path, std::string& out);

// Creates a directory and the missing ones above it, each new one with the given mode.
// Returns 0 or an errno.
int MakeDirectories(const std::string& path, unsigned mode);
