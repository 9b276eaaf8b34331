// What the pixel limit costs a load: reading a picture through readPicture
// (the header read first, then the decoder) against the image library's
// decoder alone, for the formats whose header is read, on a 640 x 480 board
// picture; and what a header-only bomb costs now that it is refused from
// its header. Compare the pairs within one run: the machines are shared.

#include "imageset/ImageSet.h"
#include "imageset/PictureHeader.h"
#include "tests/support/ChessboardRender.h"
#include "tests/support/PictureFiles.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <string>

namespace {

const char* const kExtensions[] = {".png", ".jpg", ".bmp", ".tif"};

// One rendered board per format, written once for the program.
const TempDir& boardFiles()
{
    static TempDir* dir = [] {
        auto* made = new TempDir();
        ChessboardTarget target;
        RenderOptions options;
        options.blurSigma = 1.0;
        const cv::Affine3d pose = boardViewingPoses(target, 1, 600.0, options.size, 3)[0];
        const cv::Mat picture = renderChessboard(target, pinholeLens(600, 600, 319.5, 239.5), pose, options).picture;
        for (const char* extension : kExtensions)
            cv::imwrite(made->file(std::string("board") + extension), picture);
        writeBytes(made->file("bomb.png"), pictureClaimingSize(".png", 16384, 16384));
        return made;
    }();
    return *dir;
}

void BM_ReadPicture(benchmark::State& state)
{
    const std::string path = boardFiles().file(std::string("board") + kExtensions[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(readPicture(path));
    state.SetLabel(kExtensions[state.range(0)]);
}
BENCHMARK(BM_ReadPicture)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_LibraryDecoderAlone(benchmark::State& state)
{
    const std::string path = boardFiles().file(std::string("board") + kExtensions[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::imread(path, cv::IMREAD_COLOR));
    state.SetLabel(kExtensions[state.range(0)]);
}
BENCHMARK(BM_LibraryDecoderAlone)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_HeaderOnly(benchmark::State& state)
{
    const std::string path = boardFiles().file(std::string("board") + kExtensions[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(readPictureDimensions(path));
    state.SetLabel(kExtensions[state.range(0)]);
}
BENCHMARK(BM_HeaderOnly)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_RefuseBomb(benchmark::State& state)
{
    const std::string path = boardFiles().file("bomb.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(readPicture(path));
}
BENCHMARK(BM_RefuseBomb)->Unit(benchmark::kMicrosecond);

}  // namespace
