# Live capture: the machine-vision camera through the platform camera layer,
# with the image library's capture device as the fallback.
add_library(orvelle_live STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PgrCamera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveCapture.cpp)
target_include_directories(orvelle_live PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(orvelle_live PUBLIC orvelle_camera_sdk opencv_core opencv_videoio)
