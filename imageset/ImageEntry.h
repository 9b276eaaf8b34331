#pragma once

#include <opencv2/core.hpp>

#include <vector>

// One picture of the set. Copies share the pixel buffers (cv::Mat headers);
// nothing that holds an entry may write into its pictures afterwards.
struct ImageEntry {
    cv::Mat picture;        // 8-bit BGR, as decoded or captured
    cv::Mat cornerPicture;  // picture with the found chessboard drawn on it
    std::vector<cv::Point2f> corners;  // refined inner corners, detector order
    bool found = false;     // the last detection found the whole board
};
