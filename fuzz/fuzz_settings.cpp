// The settings parser on any token a params.txt could start with (embedded
// NUL bytes included), and the saved form read back.

#include "FuzzBytes.h"

#include "app/Settings.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A saved file read back gives the same grid and choice, a cell size within
// the six decimals "%lf" keeps, and the same text when saved again. Parsed
// from two different starting states, so that a field the parser skipped
// cannot pass by holding the right value already.
void checkRoundTrip(const GridSettings& original)
{
    const std::string saved = formatSettings(original);
    GridSettings fromA{-3, -4, -5.5, 1};
    GridSettings fromB{11, 12, 13.25, 0};
    parseSettingsToken(saved, fromA);
    parseSettingsToken(saved, fromB);
    for (const GridSettings& back : {fromA, fromB}) {
        FUZZ_CHECK(back.gridRows == original.gridRows && back.gridCols == original.gridCols,
                   "\"%s\" read back as %d,%d", saved.c_str(), back.gridRows, back.gridCols);
        FUZZ_CHECK(back.zeroDistortion == (original.zeroDistortion != 0 ? 1 : 0),
                   "\"%s\" read back with zero distortion %d", saved.c_str(), back.zeroDistortion);
        // Half a unit of the sixth decimal from the printing, half an ulp
        // from the reading.
        const double error = std::fabs(back.cellSizeMm - original.cellSizeMm);
        FUZZ_CHECK(error <= 5e-7 + 1e-15 * std::fabs(original.cellSizeMm),
                   "cell size %.17g saved as \"%s\" read back as %.17g", original.cellSizeMm,
                   saved.c_str(), back.cellSizeMm);
        FUZZ_CHECK(formatSettings(back) == saved, "\"%s\" saved again as \"%s\"", saved.c_str(),
                   formatSettings(back).c_str());
    }
}

#ifdef ORVELLE_FUZZ_SELFTEST
// One finding of each kind that run-fuzz.sh must fail on and keep the input
// of: ORVELLE_FUZZ_SELFTEST=<kind> scripts/run-fuzz.sh seeds the token, and
// only that kind is planted, so that the fuzzer cannot wander to another.
void plantFinding(const std::string& token)
{
    static const std::string kind =
        std::getenv("ORVELLE_FUZZ_SELFTEST") ? std::getenv("ORVELLE_FUZZ_SELFTEST") : "";
    if (token != "orvelle-selftest")
        return;
    static volatile char* sink;
    static volatile int largest = INT_MAX;
    // Kept only with its bits flipped, which no leak scan takes for a pointer.
    static volatile std::uintptr_t hidden;
    if (kind == "abort") {
        std::abort();
    } else if (kind == "heap") {
        std::vector<char> bytes(4);
        sink = bytes.data();
        sink[bytes.size()] = 1;
    } else if (kind == "ubsan") {
        sink = reinterpret_cast<volatile char*>(std::intptr_t(largest + 1));
    } else if (kind == "leak") {
        hidden = ~reinterpret_cast<std::uintptr_t>(new char[64]);
    } else if (kind == "hang") {
        for (;;)
            sleep(1);
    } else if (kind == "oom") {
        std::vector<char> huge(std::size_t(3) << 30, 1);
        sink = huge.data();
    }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string token(reinterpret_cast<const char*>(data), size);
#ifdef ORVELLE_FUZZ_SELFTEST
    plantFinding(token);
#endif
    GridSettings parsed;
    parseSettingsToken(token, parsed);
    FUZZ_CHECK(std::isfinite(parsed.cellSizeMm), "cell size %g", parsed.cellSizeMm);
    FUZZ_CHECK(parsed.zeroDistortion == 0 || parsed.zeroDistortion == 1, "zero distortion %d",
               parsed.zeroDistortion);
    checkRoundTrip(parsed);

    // The same bytes as values to save: any ints, any finite double
    // (denormals, negative zero, 1e308 with its 309 digits).
    if (size >= 20) {
        ByteReader in(data, size);
        GridSettings values;
        values.gridRows = int(in.u32());
        values.gridCols = int(in.u32());
        values.cellSizeMm = in.f64();
        values.zeroDistortion = int(in.u32());
        if (std::isfinite(values.cellSizeMm))
            checkRoundTrip(values);
    }
    return 0;
}
