# zoneview's argument parser, compiled on its own (no OpenCV needed).
groundcam_add_fuzzer(zoneview_args
    SOURCES zoneview_args.cpp ${PROJECT_SOURCE_DIR}/apps/zoneview/src/options.cpp
    LINKS groundcam_apps)
target_include_directories(fuzz_zoneview_args PRIVATE
    ${PROJECT_SOURCE_DIR}/apps/zoneview/src)
