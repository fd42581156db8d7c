# cmake -P script: install, configure and build the consumer, run it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/model/model.h include/groundcam/groundcam.h
             include/gradekit/gradekit.h share/groundcam/reference-camera.cfg
             include/groundcam/fit.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
     -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${CMAKE_COMMAND} -E env GROUNDCAM_CALIBRATION=${CAMERA}
     ${WORK_DIR}/build/consumer)
if(NOT step_output STREQUAL "0.3040651 -2.1925439 ok\n")
  message(FATAL_ERROR "unexpected output: '${step_output}'")
endif()
step(${WORK_DIR}/build/fit_consumer)
if(NOT step_output STREQUAL "fit ok\n")
  message(FATAL_ERROR "unexpected output of fit_consumer: '${step_output}'")
endif()
if(EXISTS ${BUILD_DIR}/bin/groundcam-calibrate)
  step(${prefix}/bin/groundcam-calibrate --help)
  if(NOT step_output MATCHES "Exit status")
    message(FATAL_ERROR "installed groundcam-calibrate --help: '${step_output}'")
  endif()
endif()
