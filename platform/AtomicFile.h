#pragma once

#include <string>

// Writes bytes to path whole or not at all, keeping what path is:
// - a regular file (or a new name) gets a temporary file beside it, flushed
//   to disk and renamed over it, with the old file's mode (and, for root, its
//   owner); a new file gets the permissions any file the user saves gets;
// - a symbolic link stays a link: the file it leads to (through any chain
//   of links, also one not there yet) is the one replaced;
// - anything else that exists (a device, a FIFO, a socket) is written in
//   place, never replaced: /dev/null takes the bytes, /dev/full says it is
//   full, a FIFO without a reader is refused rather than waited on.
// On any failure path is left as it was and false is returned; reason, when
// given, then says why in the system's words, naming the step where the bare
// error would not ("cannot create a temporary file in '/x': Permission
// denied", "No space left on device").
bool writeFileAtomically(const std::string& path, const std::string& bytes,
                         std::string* reason = nullptr);

// Removes every temporary file a write has open at this moment. Only
// async-signal-safe calls: for a signal handler that ends the program, so
// that no half-named leftover stays beside the target.
void removeTemporaryFilesFromSignal();
