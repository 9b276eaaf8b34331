#pragma once

#include <string>

// Writes bytes to a temporary file beside path, flushes it to disk and renames
// it over path. On any failure path is left as it was and false is returned;
// reason, when given, then says why in the system's words, naming the step
// where the bare error would not ("cannot create a temporary file in '/x':
// Permission denied", "No space left on device").
bool writeFileAtomically(const std::string& path, const std::string& bytes,
                         std::string* reason = nullptr);
