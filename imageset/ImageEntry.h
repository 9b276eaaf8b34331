#pragma once

#include <opencv2/core.hpp>

#include <vector>

// One picture of the set. Copies share the pixel buffers (cv::Mat headers);
// nothing that holds an entry may write into its pictures afterwards.
struct ImageEntry {
    cv::Mat picture;        // 8-bit BGR, as decoded or captured
    // The picture with its board drawn is made when it is shown
    // (cornerPicture in capture/Detection.h), not kept: a drawn copy of every
    // picture doubled the memory of a set, and making hundreds of them held
    // the detection back.
    std::vector<cv::Point2f> corners;  // refined inner corners, detector order
    bool found = false;     // the last detection found the whole board
    // The board, in squares, that corners were found for: corners belong to
    // one grid, and a calibration with another would pair them wrongly.
    int cornerGridRows = 0;
    int cornerGridCols = 0;
    // Of corners, how many were refined with a window scaled to the squares
    // (soft edges; capture/Detection.h); 0 when the picture was sharp.
    int widenedCorners = 0;
};
