/*
 * Turns a JSON file into a flat map from path to kind and text, leaving the parsing to python3. An
 * embedded script prints one line per value; readJsonBack runs it through a pipe and splits its
 * lines into the map, where jsonNumber then looks numbers up. hexOf gives the form strings take in
 * the map, so an expected text is compared as its hex.
 */
#include "tests/support/JsonReadBack.h"

#include "tests/support/TempDir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

const char* const kFlattener = R"(
import json, sys
def refuse(name):
    raise ValueError('not JSON: ' + name)
with open(sys.argv[1], encoding='utf-8', errors='strict') as f:
    document = json.load(f, parse_constant=refuse)
def walk(path, value):
    if isinstance(value, dict):
        print(path + '\tobject\t' + ','.join(value.keys()))
        for key, item in value.items():
            walk(path + '/' + key, item)
    elif isinstance(value, list):
        print(path + '\tarray\t' + str(len(value)))
        for index, item in enumerate(value):
            walk(path + '/' + str(index), item)
    elif isinstance(value, bool):
        print(path + '\tbool\t' + ('true' if value else 'false'))
    elif value is None:
        print(path + '\tnull\t')
    elif isinstance(value, str):
        print(path + '\tstring\t' + value.encode('utf-8').hex())
    else:
        print(path + '\tnumber\t' + repr(value))
walk('', document)
)";

}  // namespace

bool readJsonBack(const std::string& path, JsonDocument& document, std::string& error)
{
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 starts.
    std::ofstream(dir.file("flatten.py")) << kFlattener;
    // Standard error joins the pipe so that a failed run leaves its complaint in output.
    const std::string command = "python3 '" + dir.file("flatten.py") + "' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot run python3";
        return false;
    }
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    if (pclose(pipe) != 0) {
        error = output;
        return false;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find('\t'), second = line.find('\t', first + 1);
        // "/views\tarray\t2" has its tabs at 6 and 12, giving path "/views", kind "array" and
        // value "2". A null leaves the value empty.
        document[line.substr(0, first)] = {line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    }
    return true;
}

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, or a byte above 127 could give a negative index; 0xE9 becomes "e9".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

double jsonNumber(const JsonDocument& document, const std::string& path)
{
    const auto it = document.find(path);
    if (it == document.end() || it->second.kind != "number")
        return std::nan("");
    return std::strtod(it->second.value.c_str(), nullptr);
}
