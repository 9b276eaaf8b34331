// The corner fit on a small grey picture: a drawn X-junction (or raw pixels)
// and starting parameters that may be near it, far off, or not finite.

#include "CornerInput.h"

#include "fov/CornerPatch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool sameBits(const CornerParams& a, const CornerParams& b)
{
    return std::memcmp(&a, &b, sizeof(CornerParams)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CornerInput input = decodeCornerInput(data, size);
    const ImageBuffer<std::uint8_t> grey = renderCornerPicture(input);
    const CornerParams start = input.parameters();

    CornerPatch fresh(input.side());
    CornerParams fitted = start;
    const bool accepted = fresh.refine(fitted, grey);
    static const bool trace = std::getenv("ORVELLE_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "fuzz_corner: side %d, %dx%d, accepted %d at (%g, %g) gain %g\n",
                     input.side(), grey.width(), grey.height(), int(accepted), fitted.x,
                     fitted.y, fitted.gain);
    if (!accepted)
        FUZZ_CHECK(sameBits(fitted, start), "a rejected fit changed the parameters");
    else
        FUZZ_CHECK(std::isfinite(fitted.x) && std::isfinite(fitted.y) &&
                       std::isfinite(fitted.edgeAngles[0]) && std::isfinite(fitted.edgeAngles[1]) &&
                       std::isfinite(fitted.mean) && std::isfinite(fitted.gain),
                   "an accepted fit has non-finite parameters");

    // The grid fits corner after corner with patches that keep their scratch
    // images, and copies share them until the first render: a fit must not
    // depend on what the patch did before, nor on being a copy. A stale or
    // uninitialised scratch pixel shows up here as a different result.
    CornerPatch used(input.side());
    CornerParams other = start;
    other.gain = -other.gain;
    other.edgeAngles[0] += 0.3;
    used.refine(other, grey);
    CornerPatch copy = used;
    CornerParams again = start;
    const bool acceptedAgain = copy.refine(again, grey);
    FUZZ_CHECK(acceptedAgain == accepted && sameBits(again, fitted),
               "a used, copied patch fits differently from a fresh one: %d (%.17g, %.17g) "
               "against %d (%.17g, %.17g)",
               int(acceptedAgain), again.x, again.y, int(accepted), fitted.x, fitted.y);
    return 0;
}
