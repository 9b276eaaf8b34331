#pragma once

#include <map>
#include <string>

// A JSON document as an independent reader sees it: python3's json module,
// strict (NaN and Infinity refused, UTF-8 required), flattened to one value
// per path ("", "/views/0/file", ...). kind is object, array, bool, null,
// string or number; value is the keys in order for an object, the length for
// an array, the UTF-8 bytes in hex for a string, repr() for a number.
struct JsonValue {
    std::string kind, value;
};
using JsonDocument = std::map<std::string, JsonValue>;

// False, with the reader's complaint in error, when python3 refuses the file.
bool readJsonBack(const std::string& path, JsonDocument& document, std::string& error);

// The lower-case hex of a string's bytes, as JsonValue holds strings.
std::string hexOf(const std::string& bytes);

// The number at path; NaN when there is none.
double jsonNumber(const JsonDocument& document, const std::string& path);
