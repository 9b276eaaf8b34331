#include "app/Settings.h"

#include "platform/AtomicFile.h"
#include "platform/CFormat.h"

#include <cstdio>
#include <cstring>

const char* const kSettingsFileName = "params.txt";

std::string formatSettings(const GridSettings& settings)
{
    return formatCLocale("%d,%d,%lf,%d", settings.gridRows, settings.gridCols, settings.cellSizeMm,
                         settings.zeroDistortion != 0 ? 1 : 0);
}

void parseSettingsToken(const std::string& token, GridSettings& settings)
{
    // c_str stops at an embedded NUL byte, as the C library would.
    const char* cursor = token.c_str();
    int fourth = 0;
    [&] {
        if (!scanIntCLocale(cursor, settings.gridRows) || *cursor++ != ',')
            return;
        if (!scanIntCLocale(cursor, settings.gridCols) || *cursor++ != ',')
            return;
        if (!scanDoubleCLocale(cursor, settings.cellSizeMm) || *cursor++ != ',')
            return;
        scanIntCLocale(cursor, fourth);
    }();
    settings.zeroDistortion = fourth == 1 ? 1 : 0;
}

bool readFirstToken(const std::string& path, std::string& token)
{
    FILE* file = std::fopen(path.c_str(), "rt");
    if (!file)
        return false;
    char buffer[1024];
    buffer[0] = '\0';
    // The width keeps a long first token inside the buffer: it is cut at 1023
    // bytes and the rest of it is never read.
    if (std::fscanf(file, "%1023s", buffer) != 1)
        buffer[0] = '\0';
    std::fclose(file);
    token.assign(buffer, std::strlen(buffer));
    return true;
}

bool saveSettingsFile(const std::string& path, const GridSettings& settings, std::string* reason)
{
    return writeFileAtomically(path, formatSettings(settings), reason);
}
