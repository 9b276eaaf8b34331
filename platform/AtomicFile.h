#pragma once

#include <string>

// Writes bytes to a temporary file beside path, flushes it to disk and renames
// it over path. On any failure path is left as it was and false is returned.
bool writeFileAtomically(const std::string& path, const std::string& bytes);
