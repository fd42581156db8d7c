# The cameras under which the numeric operations are fuzzed and replayed:
# the libraries read their camera when loaded, so each needs a process.
set(GROUNDCAM_FUZZ_NUMERIC_CAMERAS
    ${PROJECT_SOURCE_DIR}/data/reference-camera.cfg
    ${PROJECT_SOURCE_DIR}/tests/cameras/worked-example.cfg
    ${PROJECT_SOURCE_DIR}/tests/cameras/zero-focal.cfg
    ${PROJECT_SOURCE_DIR}/tests/cameras/zero-height.cfg
    ${PROJECT_SOURCE_DIR}/tests/cameras/horizon-row.cfg)
